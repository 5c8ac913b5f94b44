// Binary PGM (P5) and PPM (P6) input of motiontool: maxval 255, comments in
// the header, at most 16384 x 16384 pixels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads a file of `kind` '5' (1 byte a pixel) or '6' (3 bytes a pixel) into
// rows packed one after another; false with a reason in *why otherwise.
inline bool readPnm(const char* path, char kind, int32_t* width, int32_t* height,
                    std::vector<uint8_t>* px, std::string* why) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    *why = std::string("cannot open ") + path;
    return false;
  }
  auto token = [&](long* v) {
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == '#')
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      c = std::fgetc(f);
    }
    long n = 0;
    int digits = 0;
    while (c >= '0' && c <= '9' && digits < 9) n = n * 10 + (c - '0'), ++digits, c = std::fgetc(f);
    *v = n;
    return digits > 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  };
  long w, h, maxval;
  const bool head = std::fgetc(f) == 'P' && std::fgetc(f) == kind && token(&w) && token(&h) &&
                    token(&maxval) && maxval == 255 && w > 0 && h > 0 && w <= 16384 && h <= 16384;
  if (!head) {
    std::fclose(f);
    *why = std::string(path) + ": not a binary 8-bit " + (kind == '6' ? "PPM" : "PGM") +
           " of at most 16384 x 16384";
    return false;
  }
  const size_t n = size_t(w) * size_t(h) * (kind == '6' ? 3 : 1);
  px->resize(n);
  const bool ok = std::fread(px->data(), 1, n, f) == n;
  std::fclose(f);
  if (!ok) {
    *why = std::string(path) + ": truncated";
    return false;
  }
  *width = int32_t(w);
  *height = int32_t(h);
  return true;
}
