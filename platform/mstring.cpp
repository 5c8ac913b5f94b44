/*
 * Wraps the C library's 8-bit string calls, gives 16-bit strings a basic set of their own, and
 * converts between the two as raw bytes or as UTF-8. Both UTF-8 writers size a unit with
 * s_Utf8Bytes and store it with s_PutUtf8. getWideChar and MMultiByteToWideChar decode through the
 * s_Loose helpers, which take any byte as a lead, while MUTF8ToUnicode sorts the leads itself and
 * can refuse the text. Nothing is kept between calls.
 */
#include "platform/mstring.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr MWChar kReplacement = 0xFFFD;

inline const uint8_t* s_Bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Length of the UTF-8 sequence a lead byte announces, as the decoder reads
// it: bit 5 clear means two bytes, set means three (a four-byte lead is read
// as a three-byte one). No validation.
inline int32_t s_LooseLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  return (lead & 0x20) ? 3 : 2;
}

inline MWChar s_LooseValue(const uint8_t* p, int32_t n) {
  if (n == 1) return p[0];
  if (n == 2) return static_cast<MWChar>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
  return static_cast<MWChar>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
}

inline int32_t s_Utf8Bytes(MWChar v) { return v < 0x80 ? 1 : v < 0x800 ? 2 : 3; }

// Writes v in n bytes (1 to 3), continuation bytes from the last backwards.
inline void s_PutUtf8(uint8_t* out, MWChar v, int32_t n) {
  if (n == 1) {
    out[0] = static_cast<uint8_t>(v);
    return;
  }
  // For 0x20AC and n = 3 the loop stores AC, then 82, and leaves 2 in rest, which makes the lead
  // byte E2. The caller passes n because 0 can also be written in two bytes.
  uint32_t rest = v;
  for (int32_t i = n - 1; i > 0; --i) {
    out[i] = static_cast<uint8_t>(0x80 | (rest & 0x3F));
    rest >>= 6;
  }
  out[0] = static_cast<uint8_t>((n == 2 ? 0xC0 : 0xE0) | rest);
}

// Both ends of the range are included. The ranges passed in lie within ASCII, so the bytes of
// multi-byte UTF-8 sequences, all 0x80 or above, pass unchanged.
template <typename Unit>
int32_t s_MapCase(Unit* s, Unit from, Unit to, int delta) {
  if (!s) return MRC_INVALID_PARAM;
  for (; *s; ++s)
    if (*s >= from && *s <= to) *s = static_cast<Unit>(*s + delta);
  return MRC_OK;
}

// Byte-wise copy between unit widths, stopping after a unit that becomes 0
// or after length - 1 units, then terminating.
template <typename From, typename To, typename Narrow>
int32_t s_CopyUnits(const From* src, To* dst, int32_t length, Narrow narrow) {
  if (length <= 0) return 1;
  if (!src || !dst) return 0;
  int32_t i = 0;
  // Stops one short of length to leave a slot for the terminator: "abc" with length 3 stores a, b,
  // 0 and returns 3.
  for (; i < length - 1; ++i) {
    dst[i] = narrow(src[i]);
    if (dst[i] == 0) return i + 1;
  }
  dst[i] = 0;
  return i + 1;
}

}  // namespace

int32_t MSCsLen(const char* s) { return static_cast<int32_t>(strlen(s)); }
char* MSCsCpy(char* dst, const char* src) { return strcpy(dst, src); }
char* MSCsNCpy(char* dst, const char* src, int32_t n) {
  // A negative n cast to size_t would become a huge count. strncpy adds no terminator when src has
  // n or more characters.
  return n > 0 ? strncpy(dst, src, static_cast<size_t>(n)) : dst;
}
char* MSCsCat(char* dst, const char* src) { return strcat(dst, src); }
int32_t MSCsCmp(const char* a, const char* b) { return strcmp(a, b); }
int32_t MSCsNCmp(const char* a, const char* b, int32_t n) {
  return n > 0 ? strncmp(a, b, static_cast<size_t>(n)) : 0;
}
int32_t MSCsICmp(const char* a, const char* b) { return strcasecmp(a, b); }
int32_t MSCsNICmp(const char* a, const char* b, int32_t n) {
  return n > 0 ? strncasecmp(a, b, static_cast<size_t>(n)) : 0;
}
char* MSCsChr(const char* s, int32_t c) { return const_cast<char*>(strchr(s, c)); }
char* MSCsRChr(const char* s, int32_t c) { return const_cast<char*>(strrchr(s, c)); }
char* MSCsStr(const char* s, const char* pattern) { return const_cast<char*>(strstr(s, pattern)); }
uint32_t MSCsToUL(const char* s, char** end, int32_t base) {
  return static_cast<uint32_t>(strtoul(s, end, base));
}
int32_t MStoi(const char* s) { return atoi(s); }
int32_t MStol(const char* s) { return static_cast<int32_t>(atol(s)); }
int64_t MStoi64(const char* s) { return atoll(s); }

int32_t MSVsnprintf(char* buffer, int32_t size, const char* format, va_list args) {
  if (!buffer || size <= 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  const int r = vsnprintf(buffer, static_cast<size_t>(size), format, args);
  if (r < 0) {
    buffer[0] = 0;
    return -1;
  }
  // vsnprintf returns the length the full text needs, so r equal to size already means a cut:
  // "abcd" with size 4 leaves "abc" and gives -1.
  return r < size ? r : -1;
}

int32_t MSSnprintf(char* buffer, int32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t r = MSVsnprintf(buffer, size, format, args);
  va_end(args);
  return r;
}

int32_t MSSprintf(char* buffer, const char* format, ...) {
  if (!buffer || !format) return -1;
  va_list args;
  va_start(args, format);
  const int r = vsprintf(buffer, format, args);
  va_end(args);
  return r;
}

int32_t MWCsLen(const MWChar* s) {
  if (!s) return 0;
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

MWChar* MWCsCpy(MWChar* dst, const MWChar* src) {
  if (!dst || !src) return nullptr;
  if (dst == src) return dst;
  int32_t i = 0;
  // Tests each unit after copying it, so the terminator goes across too. The copy runs forward: a
  // dst inside src's text would overwrite the terminator before it is read.
  do {
    dst[i] = src[i];
  } while (src[i++]);
  return dst;
}

MWChar* MWCsCat(MWChar* dst, const MWChar* src) {
  if (!dst || !src) return nullptr;
  MWCsCpy(dst + MWCsLen(dst), src);
  return dst;
}

MWChar* MWCsStr(const MWChar* s, const MWChar* pattern) {
  if (!s || !pattern) return nullptr;
  // Last start at which the whole pattern fits: 5 units and a pattern of 3 give 2. A longer
  // pattern makes it negative, so the loop is skipped; an empty one matches at 0.
  const int32_t last = MWCsLen(s) - MWCsLen(pattern);
  for (int32_t start = 0; start <= last; ++start) {
    int32_t k = 0;
    while (pattern[k] && s[start + k] == pattern[k]) ++k;
    if (!pattern[k]) return const_cast<MWChar*>(s + start);
  }
  return nullptr;
}

int32_t MCharToWChar(const char* src, MWChar* dst, int32_t length) {
  return s_CopyUnits(s_Bytes(src), dst, length, [](uint8_t c) { return static_cast<MWChar>(c); });
}

int32_t MWCharToChar(const MWChar* src, char* dst, int32_t length) {
  return s_CopyUnits(src, dst, length, [](MWChar u) { return static_cast<char>(u & 0xFF); });
}

MWChar getWideChar(const char** cursor, int32_t* used) {
  if (!cursor || !*cursor) {
    if (used) *used = 0;
    return 0;
  }
  const uint8_t* p = s_Bytes(*cursor);
  // A 0 byte has length 1, so at the end of the text the cursor moves past the terminator; a
  // caller that loops must stop on the returned 0.
  const int32_t n = s_LooseLength(p[0]);
  // A 0 byte inside the sequence ends the text: stop in front of it.
  for (int32_t k = 1; k < n; ++k) {
    if (p[k] == 0) {
      *cursor += k;
      if (used) *used = k;
      return kReplacement;
    }
  }
  *cursor += n;
  if (used) *used = n;
  return s_LooseValue(p, n);
}

int32_t MMultiByteToWideChar(uint32_t /*codePage*/, const char* src, int32_t count, MWChar* dst,
                             int32_t dstUnits) {
  if (!src || !dst || count <= 0 || dstUnits <= 0) return 0;
  const uint8_t* p = s_Bytes(src);
  int32_t stored = 0;
  // Only the two counts end the loop; a 0 byte is converted like any other.
  while (stored < dstUnits && count > 0) {
    const int32_t n = s_LooseLength(p[0]);
    if (n > count) break;  // cut off by the end of the bytes: leave it
    dst[stored++] = s_LooseValue(p, n);
    p += n;
    count -= n;
  }
  return stored;
}

int32_t MWideCharToMultiByte(uint32_t /*codePage*/, const MWChar* src, int32_t count, char* dst,
                             int32_t dstBytes) {
  if (!src || !dst || count <= 0 || dstBytes <= 0) return 0;
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  int32_t written = 0;
  for (int32_t i = 0; i < count; ++i) {
    const MWChar v = src[i];
    // The two-byte form keeps a 0 unit from ending the output early, and the decoders here turn it
    // back into 0.
    const int32_t n = v == 0 ? 2 : s_Utf8Bytes(v);  // 0 becomes C0 80
    // With dstBytes 4, an "a" followed by 0x20AC stops after one byte, since 1 + 3 + 1 is 5; a
    // sequence is never split.
    if (written + n + 1 > dstBytes) break;           // the sequence and the terminator
    s_PutUtf8(out + written, v, n);
    written += n;
  }
  out[written] = 0;
  return written;
}

int32_t MUnicodeToUTF8(const MWChar* src, char* dst, int32_t length) {
  if (!src) return 0;
  if (dst && length <= 0) return 0;
  uint8_t* out = reinterpret_cast<uint8_t*>(dst);
  int32_t total = 0;
  for (; *src; ++src) {
    const int32_t n = s_Utf8Bytes(*src);
    if (dst) {
      if (total + n >= length) return 0;  // keeps room for the terminator
      s_PutUtf8(out + total, *src, n);
    } else if (total > INT32_MAX - n) {
      return 0;
    }
    total += n;
  }
  if (dst) out[total] = 0;
  return total;
}

int32_t MUTF8ToUnicode(const char* src, MWChar* dst, int32_t length) {
  if (!src) return 0;
  const uint8_t* p = s_Bytes(src);
  // Comes before the length check because an empty text needs just one unit, for its terminator.
  if (!p[0]) {
    if (dst && length > 0) dst[0] = 0;
    return 0;
  }
  if (dst && length <= 1) return 0;
  int32_t count = 0;
  while (*p) {
    const uint8_t lead = p[0];
    int32_t n;
    uint32_t value;
    if (lead < 0x80) {
      n = 1;
      value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2;
      value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3;
      value = lead & 0x0F;
    } else {
      // Reached by the continuation bytes 80 to BF and by leads from F0 up.
      return -1;
    }
    for (int32_t k = 1; k < n; ++k) {
      if (p[k] == 0) return -1;  // cut off by the terminator
      value = (value << 6) | (p[k] & 0x3F);
    }
    if (dst) dst[count] = static_cast<MWChar>(value);
    ++count;
    p += n;
    // Fails only while text remains, so an exact fit succeeds: with length 3, "ab" gives 2 and
    // "abc" gives 0.
    if (*p && dst && count >= length - 1) return 0;
  }
  if (dst) dst[count] = 0;
  return count;
}

int32_t MSCsMakeLower(char* s) { return s_MapCase<char>(s, 'A', 'Z', 0x20); }
int32_t MSCsMakeUpper(char* s) { return s_MapCase<char>(s, 'a', 'z', -0x20); }
int32_t MWCsMakeLower(MWChar* s) { return s_MapCase<MWChar>(s, 0x41, 0x5A, 0x20); }
int32_t MWCsMakeUpper(MWChar* s) { return s_MapCase<MWChar>(s, 0x61, 0x7A, -0x20); }
