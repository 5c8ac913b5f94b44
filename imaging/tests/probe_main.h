// The frame of the imaging probes: reads a file of little-endian cases, runs
// one command over it and writes what the command answers, for the host-side
// oracle scripts (probe_io.py).
#ifndef IMAGING_TESTS_PROBE_MAIN_H
#define IMAGING_TESTS_PROBE_MAIN_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Holds the whole input in memory, with p as the read position. The typed reads all go through
// take(), so p moves only past bytes that were really there, and a command can loop on more() to
// handle one case after another.
struct Reader {
  std::vector<uint8_t> d;
  size_t p = 0;
  bool more() const { return p < d.size(); }
  void take(void* out, size_t n) {
    // Checked before the copy and before p moves. The throw leaves the command and ends in
    // probeMain's catch, which returns 1.
    if (p + n > d.size()) throw std::runtime_error("input too short");
    std::memcpy(out, d.data() + p, n);
    p += n;
  }
  // The bytes are copied as they stand, so little-endian input reads correctly on a little-endian
  // host only.
  int32_t i32() { int32_t v; take(&v, 4); return v; }
  float f32() { float v; take(&v, 4); return v; }
  std::vector<uint8_t> bytes(size_t n) { std::vector<uint8_t> v(n); if (n) take(v.data(), n); return v; }
};

// Gathers the answer in memory. probeMain opens the output file after the command has returned, so
// a command that throws leaves an existing output file as it was.
struct Writer {
  std::vector<uint8_t> d;
  void put(const void* p, size_t n) { d.insert(d.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
  void i32(int32_t v) { put(&v, 4); }
  void f32(float v) { put(&v, 4); }
};

struct ProbeCommand {
  const char* name;
  void (*run)(Reader& in, Writer& out);
};

// PROGRAM COMMAND IN OUT: 0, 1 on any failure (message on stderr), 2 for bad
// usage.
template <size_t N>
int probeMain(int argc, char** argv, const char* program, const ProbeCommand (&commands)[N]) {
  if (argc != 4) {
    std::string names;
    for (const ProbeCommand& c : commands) names += (names.empty() ? "" : "|") + std::string(c.name);
    std::fprintf(stderr, "usage: %s %s IN OUT\n", program, names.c_str());
    return 2;
  }
  try {
    Reader in;
    if (FILE* f = std::fopen(argv[2], "rb")) {
      uint8_t chunk[65536];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) in.d.insert(in.d.end(), chunk, chunk + n);
      std::fclose(f);
    } else {
      throw std::runtime_error("cannot read input");
    }
    Writer out;
    const std::string cmd = argv[1];
    const ProbeCommand* found = nullptr;
    // The loop does not stop at a hit, so among equal names the last entry wins.
    for (const ProbeCommand& c : commands)
      if (cmd == c.name) found = &c;
    if (!found) throw std::runtime_error("unknown command " + cmd);
    found->run(in, out);
    FILE* f = std::fopen(argv[3], "wb");
    if (!f || (!out.d.empty() && std::fwrite(out.d.data(), 1, out.d.size(), f) != out.d.size()))
      throw std::runtime_error("cannot write output");
    std::fclose(f);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

#endif
