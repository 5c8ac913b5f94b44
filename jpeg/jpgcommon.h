// What the JPEG decoder and encoder share: result codes, the memory and
// stream glue, and the constant tables.
#pragma once

#include <stdint.h>

// The decoder's inner loops (block decoders, inverse DCT kernels, MCU and
// coefficient-row loops) each start on a page of their own. The emulator
// the tests run under links a jump straight to its target only within one
// 4 KB page: a loop whose branch crosses a page boundary looks its target up
// in a table on every pass, and where the boundaries fell moved with any
// change elsewhere in the library (a 12-megapixel baseline decode swung by
// a fifth in emulated work from one build to the next). Each of these is
// under 4 KB but the two widest kernels, so none straddles a boundary; the
// padding costs some tens of kilobytes of code and nothing on the phone's
// core.
#define JPG_PAGE_ALIGNED __attribute__((aligned(4096)))

// Result codes of the JPEG library (0 = success).
constexpr int32_t JPG_OK = 0;
constexpr int32_t JPG_ERR_INVALID_PARAM = 0x8001;
constexpr int32_t JPG_ERR_NO_MEMORY = 0x8002;
constexpr int32_t JPG_ERR_VALUE_RANGE = 0x8004;
constexpr int32_t JPG_ERR_UNSUPPORTED = 0x8008;
constexpr int32_t JPG_ERR_BAD_DATA = 0x8010;
constexpr int32_t JPG_ERR_STREAM = 0x8020;
constexpr int32_t JPG_ERR_NO_INDEX = 0x8040;
constexpr int32_t JPG_ERR_UNKNOWN = 0x8FFF;

// Stream glue: a caller function may stand in for the platform stream.
enum {
  JPG_STREAM_OP_READ = 0,
  JPG_STREAM_OP_WRITE = 1,
  JPG_STREAM_OP_FLUSH = 2,
  JPG_STREAM_OP_SEEK = 3,
  JPG_STREAM_OP_TELL = 4,
};

// Argument of JPG_STREAM_OP_READ and JPG_STREAM_OP_WRITE.
typedef struct _tagJPG_STREAM_IO {
  void* buffer;
  int32_t count;
} JPG_STREAM_IO;

// Argument of JPG_STREAM_OP_SEEK; origin 0 = begin, 1 = end, 2 = current.
typedef struct _tagJPG_STREAM_SEEK {
  int32_t origin;
  int32_t offset;
} JPG_STREAM_SEEK;

typedef int32_t (*JPG_STREAM_CALLBACK)(int32_t op, void* stream, void* arg);
typedef void* (*JPG_ALLOC_CALLBACK)(uint32_t size, void* user);
typedef void (*JPG_FREE_CALLBACK)(void* block, void* user);

// Blocks currently owned by the caller's allocator.
constexpr int JPG_MEM_SLOT_COUNT = 18;
typedef struct _tagJPG_MEM_SLOTS {
  void* slot[JPG_MEM_SLOT_COUNT];
} JPG_MEM_SLOTS;

// 16-byte aligned blocks; the distance to the raw start sits in the word
// just before the returned pointer.
void* JpgMemAlloc(uint32_t size, JPG_ALLOC_CALLBACK alloc, JPG_MEM_SLOTS* slots,
                  void* user);
void JpgMemFree(void* block, JPG_FREE_CALLBACK release, JPG_MEM_SLOTS* slots,
                void* user);
void JpgMemCopy(void* dst, const void* src, uint32_t length);
void* JpgMemSet(void* block, int32_t value, uint32_t length);

// A null stream reads and writes nothing; without a callback the platform
// stream functions are used.
int32_t JpgStreamRead(void* stream, void* buffer, int32_t count,
                      JPG_STREAM_CALLBACK cb);
int32_t JpgStreamWrite(void* stream, const void* data, int32_t count,
                       JPG_STREAM_CALLBACK cb);
int32_t JpgStreamFlush(void* stream, JPG_STREAM_CALLBACK cb);
int32_t JpgStreamSeek(void* stream, int32_t origin, int32_t offset,
                      JPG_STREAM_CALLBACK cb);
int32_t JpgStreamTell(void* stream, JPG_STREAM_CALLBACK cb);

// Natural (row-major) index -> zigzag position.
inline constexpr uint8_t jpg_zigzag_tbl[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// Zigzag position -> natural index; 16 guard entries keep a position pushed
// past 63 by a corrupt run inside the block.
inline constexpr uint8_t jpg_natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// 1 - 2^s: added to an s-bit magnitude whose top bit is 0.
inline constexpr int32_t jpg_extend_tbl[16] = {
    0,    -1,    -3,    -7,    -15,   -31,    -63,    -127,
    -255, -511, -1023, -2047, -4095, -8191, -16383, -32767};

// Multipliers folded into the dequantisation tables per output scale 1/1,
// 1/2, 1/4, 1/8 (Q14). Scale 1/1: AAN factors a(u)a(v), a(0) = 1,
// a(k) = sqrt2 cos(k pi/16). The smaller scales fold a box average into the
// reduced transform; entries outside their window are never read.
inline constexpr int16_t jpg_idct_scale_tbl[4][64] = {
    {16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,
     22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
     21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,
     19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
     16384, 22725, 21407, 19266, 16384, 12873, 8867,  4520,
     12873, 17855, 16819, 15137, 12873, 10114, 6967,  3552,
     8867,  12299, 11585, 10426, 8867,  6967,  4799,  2446,
     4520,  6270,  5906,  5315,  4520,  3552,  2446,  1247},
    {16384, 20995, 15137, 7373, 0, 0, 0, 0,
     20995, 26905, 19397, 9448, 0, 0, 0, 0,
     15137, 19397, 13985, 6811, 0, 0, 0, 0,
     7373,  9448,  6811,  3318, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0},
    {16384, 14846, 0, 0, 0, 0, 0, 0,
     14846, 13452, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0},
    {64, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0}};

// Last zigzag position decoded at scale 1/1, 1/2, 1/4, 1/8.
inline constexpr int32_t jpg_scalese_tbl[4] = {63, 24, 4, 0};

// Sampling kind by largest h + 3 * largest v (0 4:2:0, 1 4:2:2, 2 4:4:0,
// 3 4:4:4, 4 grey, 5 other).
inline constexpr int32_t jpg_yuvsample_tbl[9] = {6, 6, 6, 6, 3, 1, 6, 2, 0};

// Edge treatment by horizontal class + 3 * vertical class (class 0 inside,
// 1 partial, 2 outside): 0 full, 1 partial width, 2 partial height,
// 3 partial both, 4 skip.
inline constexpr int32_t jpg_mcumode_tbl[9] = {0, 1, 4, 2, 3, 4, 4, 4, 4};

// Byte step between horizontally adjacent samples of components 0, 1, 2 for
// each pixel-layout index 0-23.
inline constexpr uint8_t jpg_yccrun_tbl[24][3] = {
    {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1},
    {8, 8, 8}, {2, 4, 4}, {2, 4, 4}, {2, 4, 4}, {2, 4, 4}, {2, 2, 2},
    {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, {3, 3, 3}, {1, 1, 1}, {8, 8, 8},
    {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 2, 2}, {1, 2, 2}, {1, 1, 1}};

// Standard tables (natural order for the quantisation tables): luminance
// and chrominance quantisation at quality 50, and the four typical Huffman
// tables as code counts for lengths 1-16 followed by their symbols.
inline constexpr uint8_t jpg_std_luma_quant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline constexpr uint8_t jpg_std_chroma_quant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

inline constexpr uint8_t jpg_std_dc_luma_bits[16] = {0, 1, 5, 1, 1, 1, 1, 1,
                                                     1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr uint8_t jpg_std_dc_luma_vals[12] = {0, 1, 2, 3, 4,  5,
                                                     6, 7, 8, 9, 10, 11};
inline constexpr uint8_t jpg_std_dc_chroma_bits[16] = {0, 3, 1, 1, 1, 1, 1, 1,
                                                       1, 1, 1, 0, 0, 0, 0, 0};
inline constexpr uint8_t jpg_std_dc_chroma_vals[12] = {0, 1, 2, 3, 4,  5,
                                                       6, 7, 8, 9, 10, 11};
inline constexpr uint8_t jpg_std_ac_luma_bits[16] = {0, 2, 1, 3, 3, 2, 4, 3,
                                                     5, 5, 4, 4, 0, 0, 1, 0x7d};
inline constexpr uint8_t jpg_std_ac_luma_vals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
    0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08,
    0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9,
    0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4,
    0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
inline constexpr uint8_t jpg_std_ac_chroma_bits[16] = {
    0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
inline constexpr uint8_t jpg_std_ac_chroma_vals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
    0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91,
    0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
    0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4,
    0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Dequantise-and-inverse-DCT kernels (one per output scale). Arguments:
// output (top-left sample), coefficients (64, natural order; those read are
// cleared), step between adjacent samples, pitch between rows (bytes),
// dequantisation table (quant * jpg_idct_scale_tbl), row doubling (each row
// is also written pitch / 2 further on), last zigzag position, scratch
// (64 signed 32-bit).
typedef void (*JPG_IDCT_FN)(uint8_t* out, int16_t* coef, int32_t step,
                            int32_t pitch, const int32_t* dq, int32_t dbl,
                            int32_t last, int32_t* scratch);
void JpgDQIDCT8_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                      const int32_t* dq, int32_t dbl, int32_t last,
                      int32_t* scratch);
void JpgDQIDCT4_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                      const int32_t* dq, int32_t dbl, int32_t last,
                      int32_t* scratch);
void JpgDQIDCT2_ARMV6(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                      const int32_t* dq, int32_t dbl, int32_t last,
                      int32_t* scratch);
void JpgDQIDCT1(uint8_t* out, int16_t* coef, int32_t step, int32_t pitch,
                const int32_t* dq, int32_t dbl, int32_t last, int32_t* scratch);
