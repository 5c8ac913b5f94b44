// 8-bit and 16-bit NUL-terminated strings and UTF-8 <-> UTF-16 conversion
// (Basic Multilingual Plane, at most three bytes per character).
#pragma once

#include <stdarg.h>

#include "platform/mtypes.h"

// Thin wrappers over the system library; no null checks.
int32_t MSCsLen(const char* s);
char* MSCsCpy(char* dst, const char* src);
char* MSCsNCpy(char* dst, const char* src, int32_t n);
char* MSCsCat(char* dst, const char* src);
int32_t MSCsCmp(const char* a, const char* b);
int32_t MSCsNCmp(const char* a, const char* b, int32_t n);
int32_t MSCsICmp(const char* a, const char* b);
int32_t MSCsNICmp(const char* a, const char* b, int32_t n);
char* MSCsChr(const char* s, int32_t c);
char* MSCsRChr(const char* s, int32_t c);
char* MSCsStr(const char* s, const char* pattern);
uint32_t MSCsToUL(const char* s, char** end, int32_t base);
int32_t MStoi(const char* s);
int32_t MStol(const char* s);
int64_t MStoi64(const char* s);

// Bounded formatting: writes at most size bytes including the terminator
// and always terminates when size > 0. Returns the length written, or -1
// when the text did not fit (the buffer then holds the cut text) or the
// arguments are bad.
int32_t MSSnprintf(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t MSVsnprintf(char* buffer, int32_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
// Unbounded: the caller must size the buffer. Kept for old callers only.
[[deprecated("unbounded; use MSSnprintf")]]
int32_t MSSprintf(char* buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// 16-bit strings.
int32_t MWCsLen(const MWChar* s);                      // 0 for null
MWChar* MWCsCpy(MWChar* dst, const MWChar* src);       // null on null args
MWChar* MWCsCat(MWChar* dst, const MWChar* src);       // null on null args
MWChar* MWCsStr(const MWChar* s, const MWChar* pattern);

// Byte-wise widening and narrowing; length counts units (bytes) of the
// destination; returns the units written including the terminator.
int32_t MCharToWChar(const char* src, MWChar* dst, int32_t length);
int32_t MWCharToChar(const MWChar* src, char* dst, int32_t length);

// UTF-16 -> UTF-8: bytes (terminator not counted), 0 when dst is too small;
// a null dst only counts.
int32_t MUnicodeToUTF8(const MWChar* src, char* dst, int32_t length);
// UTF-8 -> UTF-16: units (terminator not counted), 0 when dst is too small,
// -1 for an invalid lead byte or a sequence cut off by the terminator; a
// null dst only counts.
int32_t MUTF8ToUnicode(const char* src, MWChar* dst, int32_t length);
// The code page is ignored: always UTF-8. No terminator is written.
int32_t MMultiByteToWideChar(uint32_t codePage, const char* src, int32_t count,
                             MWChar* dst, int32_t dstUnits);
// Writes a terminator after the bytes; returns the bytes without it. A unit
// 0 becomes 0xC0 0x80.
int32_t MWideCharToMultiByte(uint32_t codePage, const MWChar* src, int32_t count,
                             char* dst, int32_t dstBytes);
// Decodes one UTF-8 sequence at *cursor and advances it; a sequence cut off
// by a 0 byte stops before that byte and gives 0xFFFD.
MWChar getWideChar(const char** cursor, int32_t* used);

// ASCII case mapping in place: 0, or 2 for a null string.
int32_t MSCsMakeLower(char* s);
int32_t MSCsMakeUpper(char* s);
int32_t MWCsMakeLower(MWChar* s);
int32_t MWCsMakeUpper(MWChar* s);
