/*
 * Holds stateless helpers for pixel sizes, fitting one rectangle into another, taking file paths
 * apart and writing version texts. Path parsing scans from the end, so the last dot and the last
 * separator decide the split. Version formatting builds on the number-to-text function and uses
 * its cut output to detect a short buffer.
 */
#include <string.h>

#include <initializer_list>

#include "platform/mcolor.h"
#include "platform/mmem.h"
#include "platform/nuvk.h"

namespace {

bool s_IsSeparator(char c) { return c == '/' || c == '\\'; }

// Unlike NUVK_GetRectWidth this cannot wrap: edges -2147483648 and 2147483647 give 4294967295.
int64_t s_Width(const MRECT& r) { return static_cast<int64_t>(r.right) - r.left; }
int64_t s_Height(const MRECT& r) { return static_cast<int64_t>(r.bottom) - r.top; }

}  // namespace

// Only the two 16-bit RGB layouts are told apart; every other ID counts as
// 24-bit.
int32_t NUVK_GetColorDepth(uint32_t oldColorID) { return oldColorID == 5 || oldColorID == 6 ? 16 : 24; }

int32_t NUVK_GetPixelBytes(uint32_t oldColorID) { return NUVK_GetColorDepth(oldColorID) / 8; }

MRESULT NUVK_GetFitinSize(const MRECT* outer, MRECT* rc, int32_t* pScale) {
  if (!outer || !rc || NUVK_IsRectEmpty(outer) || NUVK_IsRectEmpty(rc)) return MRC_INVALID_PARAM;
  // 64-bit throughout: widths of extreme rectangles and the products with
  // 1000 do not fit in 32 bits.
  const int64_t w = s_Width(*rc), h = s_Height(*rc);
  const int64_t ow = s_Width(*outer), oh = s_Height(*outer);
  int64_t left, top, right, bottom, scale;
  if (w <= ow && h <= oh) {
    left = outer->left + ((ow - w) >> 1);
    right = left + w;
    top = outer->top + ((oh - h) >> 1);
    bottom = top + h;
    scale = 1000;
  } else {
    // The smaller ratio decides, so both sides fit. A 200 x 100 rectangle in {0, 0, 100, 100} has
    // sx 500 and sy 1000: it takes the full width, t is 50000, top is (100 - 50 + 1) >> 1 = 25 and
    // bottom 25 + 50 = 75. The + 1 rounds an odd margin up.
    const int64_t sx = ow * 1000 / w, sy = oh * 1000 / h;
    if (sx > sy) {
      top = outer->top;
      bottom = outer->bottom;
      const int64_t t = w * sy;
      left = outer->left + ((ow - t / 1000 + 1) >> 1);
      right = left + ((t / 500) >> 1);
      scale = sy;
    } else {
      left = outer->left;
      right = outer->right;
      const int64_t t = h * sx;
      top = outer->top + ((oh - t / 1000 + 1) >> 1);
      bottom = top + ((t / 500) >> 1);
      scale = sx;
    }
  }
  *rc = MRECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
              static_cast<int32_t>(bottom)};
  if (pScale) *pScale = static_cast<int32_t>(scale);
  return MRC_OK;
}

const char* NUVK_GetFileExt(const char* path) {
  if (!path || !*path) return nullptr;
  const size_t len = strlen(path);
  const char last = path[len - 1];
  if (last == '.') return path + len - 1;
  if (s_IsSeparator(last)) return nullptr;
  // Starts before the last character, already tested above. Meeting a separator first means that
  // any dot belongs to a directory, as in "a.b/c".
  for (size_t i = len - 1; i-- > 0;) {
    if (path[i] == '.') return path + i;
    if (s_IsSeparator(path[i])) return nullptr;
  }
  return nullptr;
}

MRESULT NUVK_SplitFullPath(MHandle memContext, const char* path, char* dir, char* name, char* ext) {
  for (char* out : {dir, name, ext})
    if (out) out[0] = '\0';
  if (!path || !*path) return MRC_INVALID_PARAM;
  const size_t len = strnlen(path, NUVK_MAX_PATH);
  if (len >= static_cast<size_t>(NUVK_MAX_PATH)) return MRC_INVALID_PARAM;
  char* scratch = static_cast<char*>(MMemAlloc(memContext, NUVK_MAX_PATH));
  if (!scratch) return MRC_NO_MEMORY;
  memcpy(scratch, path, len + 1);
  bool haveExt = false, haveSep = false;
  // For "/a/b.tar.gz" the last dot gives ext ".gz" and is overwritten with a terminator, so name
  // becomes "b.tar"; the separator then gives dir "/a/" and ends the scan. The cut needs the
  // scratch copy because path is const.
  for (size_t i = len; i-- > 0;) {
    const char c = scratch[i];
    if (c == '.' && !haveExt) {
      haveExt = true;
      if (ext) memcpy(ext, scratch + i, strlen(scratch + i) + 1);
      scratch[i] = '\0';
    } else if (s_IsSeparator(c)) {
      haveSep = true;
      if (name && scratch[i + 1]) memcpy(name, scratch + i + 1, strlen(scratch + i + 1) + 1);
      if (dir) {
        memcpy(dir, scratch, i + 1);
        dir[i + 1] = '\0';
      }
      break;
    }
  }
  // Without a separator the rest is the name; for ".txt" nothing is left and name stays empty.
  if (!haveSep && scratch[0] && name && !name[0]) memcpy(name, scratch, strlen(scratch) + 1);
  MMemFree(memContext, scratch);
  return MRC_OK;
}

int32_t NUVK_U2Str(uint32_t value, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  char digits[20];
  int32_t t = 0;
  do {
    digits[t++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // A short buffer keeps the leading digits: 12345 with length 4 gives "123".
  const int32_t n = t < length ? t : length - 1;
  for (int32_t i = 0; i < n; ++i) buffer[i] = digits[t - 1 - i];
  buffer[n] = '\0';
  return n;
}

MRESULT NUVK_FormatVersionInfo(uint32_t major, uint32_t minor, uint32_t build, const char* text,
                               char* buffer, int32_t length) {
  if (!text || !buffer || length <= 0) return MRC_INVALID_PARAM;
  buffer[0] = '\0';
  int32_t pos = 0, room = length;
  const uint32_t numbers[3] = {major, minor, build};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t n = NUVK_U2Str(numbers[i], buffer + pos, room);
    // A number that was cut fills room - 1 characters, so this test catches it, and it also
    // guarantees space for the dot written below.
    if (room <= n + 1) {
      buffer[0] = '\0';
      return MRC_BUFFER_TOO_SMALL;
    }
    pos += n;
    room -= n;
    if (i < 2 || *text) {
      buffer[pos++] = '.';
      room -= 1;
    }
  }
  if (!*text) return MRC_OK;
  // room >= 1 here: the text is cut to room - 1 characters.
  const size_t textLen = strlen(text);
  // With "1.2.0." written into 10 bytes, room is 4, so "01302007" is cut to "013" plus the
  // terminator.
  const size_t n = textLen < static_cast<size_t>(room) ? textLen : static_cast<size_t>(room - 1);
  memcpy(buffer + pos, text, n);
  buffer[pos + n] = '\0';
  return MRC_OK;
}

MRESULT NUVKUTILS_GetVersionInfo(int32_t* pMajor, int32_t* pMinor, int32_t* pBuild, char* buffer,
                                 int32_t length) {
  // The numbers are stored before the buffer is looked at, so they are set even when formatting
  // fails.
  if (pMajor) *pMajor = 1;
  if (pMinor) *pMinor = 2;
  if (pBuild) *pBuild = 0;
  if (!buffer) return MRC_OK;
  return NUVK_FormatVersionInfo(1, 2, 0, "01302007", buffer, length);
}
