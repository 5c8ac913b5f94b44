// Runs the platform's UTF conversions over files, for a host-side driver
// that compares them with independent converters.
//   utfconv u16to8 IN OUT   MUnicodeToUTF8 (UTF-16LE units in, no terminator)
//   utfconv w2mb IN OUT     MWideCharToMultiByte
//   utfconv u8to16 IN OUT   MUTF8ToUnicode (bytes in, no terminator)
//   utfconv mb2w IN OUT     MMultiByteToWideChar
//   utfconv batch LIST      each line of LIST "MODE IN OUT", in one process;
//                           prints "[K] RESULT" or "[K] error: WHAT" a line
// Every buffer has the exact size asked for, so the sanitizer build sees any
// access beyond it. Prints the function's result; exits 1 on an internal
// inconsistency.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/mstring.h"

namespace {

std::vector<uint8_t> Load(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Save(const char* path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::vector<MWChar> Units(const std::vector<uint8_t>& b) {
  std::vector<MWChar> u(b.size() / 2);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<MWChar>(b[2 * i] | (b[2 * i + 1] << 8));
  return u;
}

std::vector<uint8_t> Bytes(const MWChar* u, size_t n) {
  std::vector<uint8_t> b(2 * n);
  for (size_t i = 0; i < n; ++i) {
    b[2 * i] = static_cast<uint8_t>(u[i]);
    b[2 * i + 1] = static_cast<uint8_t>(u[i] >> 8);
  }
  return b;
}

// The first inconsistency of a conversion (what Fail was given).
const char* g_failure = nullptr;

int Fail(const char* what) {
  g_failure = what;
  return 1;
}

// One conversion; prints nothing itself: *result gets the function's result.
int Convert(const std::string& mode, const char* inPath, const char* outPath, int32_t* result);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "batch")) {
    // Many conversions in one process (a process start costs more than
    // the conversions under the emulator).
    FILE* list = fopen(argv[2], "r");
    if (!list) {
      fprintf(stderr, "utfconv: cannot read %s\n", argv[2]);
      return 1;
    }
    char line[8192], mode[64], in[4000], out[4000];
    int k = 0;
    while (fgets(line, sizeof line, list)) {
      int32_t result = 0;
      g_failure = nullptr;
      if (sscanf(line, "%63s %3999s %3999s", mode, in, out) != 3)
        printf("[%d] error: not MODE IN OUT\n", k);
      else if (Convert(mode, in, out, &result))
        printf("[%d] error: %s\n", k, g_failure ? g_failure : "failed");
      else
        printf("[%d] %d\n", k, result);
      ++k;
    }
    fclose(list);
    return 0;
  }
  int32_t result = 0;
  const int rc = argc == 4 ? Convert(argv[1], argv[2], argv[3], &result) : Fail("usage: utfconv MODE IN OUT");
  if (rc) {
    fprintf(stderr, "utfconv: %s\n", g_failure);
    return rc;
  }
  printf("%d\n", result);
  return 0;
}

namespace {

int Convert(const std::string& mode, const char* inPath, const char* outPath, int32_t* result) {
  const std::vector<uint8_t> in = Load(inPath);

  if (mode == "u16to8") {
    std::vector<MWChar> src = Units(in);
    src.push_back(0);
    const int32_t need = MUnicodeToUTF8(src.data(), nullptr, 0);
    std::vector<char> tight(static_cast<size_t>(need));  // one byte short of the terminator
    if (need > 0 && MUnicodeToUTF8(src.data(), tight.data(), need) != 0) return Fail("accepted a short buffer");
    std::vector<char> out(static_cast<size_t>(need) + 1);
    const int32_t n = MUnicodeToUTF8(src.data(), out.data(), need + 1);
    if (n != need || out[n] != 0) return Fail("count and conversion disagree");
    Save(outPath, out.data(), static_cast<size_t>(n));
    *result = n;
  } else if (mode == "w2mb") {
    const std::vector<MWChar> src = Units(in);
    std::vector<char> out(3 * src.size() + 1);
    const int32_t n = MWideCharToMultiByte(0, src.data(), static_cast<int32_t>(src.size()), out.data(),
                                           static_cast<int32_t>(out.size()));
    if (n < 0 || out[static_cast<size_t>(n)] != 0) return Fail("no terminator");
    // The same with exactly the room needed: nothing may be dropped.
    std::vector<char> exact(static_cast<size_t>(n) + 1);
    if (MWideCharToMultiByte(0, src.data(), static_cast<int32_t>(src.size()), exact.data(), n + 1) != n ||
        memcmp(exact.data(), out.data(), static_cast<size_t>(n) + 1) != 0)
      return Fail("exact-size conversion differs");
    Save(outPath, out.data(), static_cast<size_t>(n));
    *result = n;
  } else if (mode == "u8to16") {
    std::vector<char> src(in.begin(), in.end());
    src.push_back(0);
    const int32_t need = MUTF8ToUnicode(src.data(), nullptr, 0);
    if (need <= 0) {
      // Refusal must not depend on the destination.
      std::vector<MWChar> roomy(src.size() + 1);
      if (MUTF8ToUnicode(src.data(), roomy.data(), static_cast<int32_t>(roomy.size())) != need)
        return Fail("counting and converting disagree");
      *result = need;
      Save(outPath, nullptr, 0);
      return 0;
    }
    std::vector<MWChar> tight(static_cast<size_t>(need));
    if (MUTF8ToUnicode(src.data(), tight.data(), need) != 0) return Fail("accepted a short buffer");
    std::vector<MWChar> out(static_cast<size_t>(need) + 1);
    const int32_t n = MUTF8ToUnicode(src.data(), out.data(), need + 1);
    if (n != need || out[static_cast<size_t>(n)] != 0) return Fail("count and conversion disagree");
    const auto bytes = Bytes(out.data(), static_cast<size_t>(n));
    Save(outPath, bytes.data(), bytes.size());
    *result = n;
  } else if (mode == "mb2w") {
    std::vector<char> src(in.begin(), in.end());  // no terminator: the count bounds it
    std::vector<MWChar> out(src.size() + 1);
    const int32_t n = MMultiByteToWideChar(0, src.empty() ? "" : src.data(), static_cast<int32_t>(src.size()),
                                           out.data(), static_cast<int32_t>(out.size()));
    const auto bytes = Bytes(out.data(), static_cast<size_t>(n));
    Save(outPath, bytes.data(), bytes.size());
    *result = n;
  } else {
    return Fail("unknown mode");
  }
  return 0;
}

}  // namespace
