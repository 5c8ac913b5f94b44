// Basic types, platform result codes and the records shared by every
// subsystem (rectangles, points, bitmap descriptors).
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int8_t MInt8;
typedef uint8_t MUInt8;
typedef int16_t MInt16;
typedef uint16_t MUInt16;
typedef int32_t MInt32;
typedef uint32_t MUInt32;
typedef int64_t MInt64;
typedef uint64_t MUInt64;
typedef uint8_t MByte;
typedef uint16_t MWord;
typedef uint32_t MDWord;
typedef int32_t MLong;
typedef uint16_t MWChar;  // one UTF-16 code unit
typedef void MVoid;
typedef void* MPVoid;
typedef void* MHandle;

typedef int32_t MBool;
constexpr MBool MTrue = 1;
constexpr MBool MFalse = 0;

// Result code: 0 success, a platform code below otherwise.
typedef int32_t MRESULT;
typedef int32_t MRC;

constexpr MRC MRC_OK = 0;
constexpr MRC MRC_FAILED = 1;              // general failure or item absent
constexpr MRC MRC_INVALID_PARAM = 2;
constexpr MRC MRC_UNSUPPORTED = 3;
constexpr MRC MRC_NO_MEMORY = 4;
constexpr MRC MRC_ALREADY_EXISTS = 5;      // already present or wrong state
constexpr MRC MRC_BUFFER_TOO_SMALL = 9;
constexpr MRC MRC_SEEK_FAILED = 0x1005;
constexpr MRC MRC_READ_FAILED = 0x1006;
constexpr MRC MRC_WRITE_FAILED = 0x1007;
constexpr MRC MRC_OPEN_FAILED = 0x1008;

// Rectangle; right and bottom are exclusive.
typedef struct __tag_rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} MRECT, *PMRECT;

typedef struct __tag_point {
  int32_t x;
  int32_t y;
} MPOINT, *PMPOINT;

// 32-bit colour identifier of a pixel layout.
typedef uint32_t MCOLORID;

// Bitmap descriptor. Pitches are bytes per line, 0 for a plane the layout
// lacks. When the platform allocated the pixels, all planes lie in one block
// owned by plane[0].
typedef struct __tag_MBITMAP {
  MCOLORID colorID;
  int32_t width;
  int32_t height;
  int32_t pitch[3];
  uint8_t* plane[3];
} MBITMAP, *PMBITMAP;
