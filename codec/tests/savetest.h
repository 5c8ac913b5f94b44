// Helpers of the save and encoder tests: a manager with the encoder
// registered, test pictures in any layout, in-memory saves and a reader of
// the JPEG markers the tests look at.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codec/mdbitmapsave.h"
#include "platform/mcolor.h"

namespace savetest {

// Builds synthetic pictures, encodes them as JPEG into an in-memory stream and picks the resulting
// bytes apart. A test keeps a Manager for its saves, passes an Image's bitmap to a save helper,
// and gives the returned vector to the marker readers. Those readers work on plain bytes and need
// no manager.
struct Manager {
  KOMG_HMGR mgr = nullptr;
  explicit Manager(bool withEncoder = true) {
    KOMG_Create(nullptr, &mgr);
    if (withEncoder) MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
  }
  ~Manager() { KOMG_Destroy(mgr); }
};

// A smooth picture with some texture, planes tightly packed in one vector;
// semi-planar planes 1 and 2 at the first U and V bytes.
struct Image {
  std::vector<uint8_t> bytes;
  // The plane pointers borrow from bytes, so they hold only while that buffer lives and is not
  // reallocated.
  MBITMAP bmp = {};
  Image(MCOLORID id, int32_t w, int32_t h) {
    int32_t hs = 1, vs = 1, bits = 8, planes = 1, cb = 1;
    EXPECT_EQ(MdUtilsFormatColorIDEx(id, &hs, &vs, &bits, &planes, &cb), 0);
    bmp.colorID = id;
    bmp.width = w;
    bmp.height = h;
    // Packed 4:2:2 rows hold whole pixel pairs.
    int32_t pw = (id >> 28) == 5 && bits == 16 ? (w + 1) & ~1 : w;
    bmp.pitch[0] = (pw * bits + 7) / 8;
    size_t s0 = (size_t)bmp.pitch[0] * h, crows = (size_t)((h + vs - 1) / vs);
    // Chroma sizes round up so odd edges keep their samples: 5x3 with hs = vs = 2 gives 2 rows of
    // 3 samples, or 6 bytes a row when cb is 2.
    int32_t cp = (w + hs - 1) / hs * cb;
    int n = planes == 3 ? (cb == 2 ? 2 : 3) : 1;
    bytes.resize(s0 + (size_t)(n - 1) * cp * crows);
    for (size_t i = 0; i < bytes.size(); ++i) {
      size_t x = i % 97, y = i / 97;
      bytes[i] = (uint8_t)(x * 2 + y + ((x * y) >> 4) % 7);
    }
    bmp.plane[0] = bytes.data();
    if (n == 3) {
      bmp.pitch[1] = bmp.pitch[2] = cp;
      bmp.plane[1] = bytes.data() + s0;
      bmp.plane[2] = bmp.plane[1] + (size_t)cp * crows;
    } else if (n == 2) {
      bool vFirst = (id & 0xF) == 2;
      bmp.pitch[1] = bmp.pitch[2] = cp;
      bmp.plane[1] = bytes.data() + s0 + (vFirst ? 1 : 0);
      bmp.plane[2] = bytes.data() + s0 + (vFirst ? 0 : 1);
    }
  }
};

// Rewinds first, so the copy starts at byte 0 wherever the save left the position; the caller
// still closes the stream.
inline std::vector<uint8_t> drain(MSTREAM* s) {
  std::vector<uint8_t> v((size_t)MStreamGetSize(s));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  if (!v.empty()) MStreamRead(s, v.data(), (int32_t)v.size());
  return v;
}

// EXPECT_EQ does not stop the test, so after a failed save the caller still gets whatever the
// stream holds.
inline std::vector<uint8_t> saveEx(KOMG_HMGR mgr, MBITMAP bmp, int32_t quality) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSaveEx(mgr, s, MFILEFORMAT_JPEG, &bmp, quality, bmp.colorID), 0);
  std::vector<uint8_t> v = drain(s);
  MStreamClose(s);
  return v;
}

inline std::vector<uint8_t> save(KOMG_HMGR mgr, MBITMAP bmp) {
  MSTREAM* s = MStreamOpenFromMemoryBlock(nullptr, 0);
  EXPECT_EQ(MdBitmapSave(mgr, s, MFILEFORMAT_JPEG, &bmp), 0);
  std::vector<uint8_t> v = drain(s);
  MStreamClose(s);
  return v;
}

struct Frame {
  bool ok = false;
  int width = 0, height = 0, components = 0, sampling = 0;
};

// Walks the marker segments up to SOS.
inline Frame frame(const std::vector<uint8_t>& j) {
  Frame f;
  size_t p = 2;
  if (j.size() < 4 || j[0] != 0xFF || j[1] != 0xD8) return f;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    uint8_t m = j[p + 1];
    size_t len = (size_t)j[p + 2] << 8 | j[p + 3];
    // The length counts its own two bytes but not the marker, so this asks that the segment end
    // inside the data: p = 2 and len = 17 need 21 bytes.
    if (m == 0xC0 && p + 4 + len <= j.size() + 2) {
      f.height = j[p + 5] << 8 | j[p + 6];
      f.width = j[p + 7] << 8 | j[p + 8];
      f.components = j[p + 9];
      // First component's factors as stored, horizontal in the high four bits: 0x22 means 2x2.
      f.sampling = j[p + 11];
      f.ok = true;
    }
    if (m == 0xDA) break;
    p += 2 + len;
  }
  return f;
}

// First entry of the first quantisation table (8-bit precision).
inline int firstLumaQuant(const std::vector<uint8_t>& j) {
  for (size_t p = 2; p + 5 < j.size() && j[p] == 0xFF;) {
    size_t len = (size_t)j[p + 2] << 8 | j[p + 3];
    // The low four bits at p + 4 are the table id; only the first table of each segment is
    // checked.
    if (j[p + 1] == 0xDB && (j[p + 4] & 0x0F) == 0) return j[p + 5];
    if (j[p + 1] == 0xDA) break;
    p += 2 + len;
  }
  return -1;
}

inline bool endsWithEoi(const std::vector<uint8_t>& j) {
  return j.size() >= 2 && j[j.size() - 2] == 0xFF && j.back() == 0xD9;
}

inline std::string tempPath(const char* name) {
  static std::string dir;
  // The directory is made once and shared by later calls; mkdtemp fills in t in place.
  if (dir.empty()) {
    char t[] = "/tmp/tarvex-save-XXXXXX";
    dir = mkdtemp(t) ? t : "/tmp";
  }
  return dir + "/" + name;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) v.insert(v.end(), b, b + n);
  fclose(f);
  return v;
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& v) {
  FILE* f = fopen(path.c_str(), "wb");
  // ASSERT_NE returns from this function only, so the calling test carries on.
  ASSERT_NE(f, nullptr);
  fwrite(v.data(), 1, v.size(), f);
  fclose(f);
}

}  // namespace savetest
