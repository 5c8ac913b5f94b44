// Frame, prologue and epilogue shared by the generated routines: the
// routine is called as (rectangle, destination pitches, source pitches,
// destination planes, source planes on the stack), keeps r3-r11 and lr, and
// holds its state in a frame whose slots the generator lays out first.
#pragma once

#include "postprocess/ezucompiler.h"
#include "postprocess/mppint.h"

// Registers every generated routine saves (r3-r11, lr) and restores (r3-r11,
// pc), and the bytes they take on the stack.
constexpr uint32_t MDYN_SAVED_REGS = 0x4FF8;
constexpr uint32_t MDYN_RESTORED_REGS = 0x8FF8;
constexpr int32_t MDYN_SAVED_BYTES = 40;

// log2 of 1, 2, 4 or 8; -1 for any other value.
inline int32_t MDynLog2(int32_t v) { return v == 1 ? 0 : v == 2 ? 1 : v == 4 ? 2 : v == 8 ? 3 : -1; }

// Lays out a routine's frame: each call takes the next `words` 32-bit
// slots and answers their byte offset from sp.
struct MDynFrameLayout {
  int32_t at = 0;
  int32_t take(int32_t words) {
    const int32_t o = at;
    at += 4 * words;
    return o;
  }
};

// Source flags.
constexpr int32_t MDYN_SRC_PTRS = 1, MDYN_SRC_PITCHES = 2, MDYN_SRC_ADVANCE = 4, MDYN_SRC_CORNER = 8,
                  MDYN_SRC_SCALED = 0x100;
// Destination flags.
constexpr int32_t MDYN_DST_PTRS = 1, MDYN_DST_PITCHES = 2, MDYN_DST_ADVANCE = 4, MDYN_DST_RECT = 0x200;
// Frame only: the slots of the row-pair walk with error diffusion.
constexpr int32_t MDYN_DST_PAIRS = 0x400;

// Byte offsets of the frame slots from sp (-1: absent); groups of three hold
// one word per plane. Kept in the context's frame words.
typedef struct _tagMDYN_FRAME {
  int32_t size;                                   // bytes
  int32_t curRow, curCol, xStart, spare, yPos, yFrac;  // scaled base (yFrac: two words)
  int32_t rowBytes, rowEnd, planeEnd;             // unscaled base
  int32_t srcBase, srcRow0, srcRow1;              // source pointers
  int32_t srcPitch, srcNext0, srcNext1;           // source pitches, next-row offsets / row advance
  int32_t dstPtr;                                 // destination row pointers
  int32_t dstPitch, dstAdvance;                   // destination pitches, row advance
  int32_t rect;                                   // left, top, right, bottom, right as passed
  // Row pairs with error diffusion: the three residuals, source row
  // pointers and destination pointers of the pair's two rows, the
  // horizontal position before the current column pair, the pair's first row.
  int32_t err, pairSrc, pairDst, pairPos, pairRow;
} MDYN_FRAME;

static_assert(sizeof(MDYN_FRAME) <= sizeof(int32_t) * 35, "frame layout fits the context");

// The generator's working record (fields of the shared emitters).
typedef struct _tagMDYN_GENSTATE {
  MDYN_EMITTER* em;
  int32_t srcComps, dstComps;  // 1 for packed RGB, palette and grey, else 3
  int32_t srcSwap, dstSwap;    // swapped-luma values
  int32_t rowsPerGroup;        // 1, 2 or 4
  int32_t srcTwoLuma, dstTwoLuma;  // packed Y0 Y1 U V: luma of column c at byte 2c - (c & 1)
} MDYN_GENSTATE;

inline MDYN_FRAME* MDynFrame(MPP_CONVERT_CONTEXT* ctx) { return reinterpret_cast<MDYN_FRAME*>(ctx->frame); }

// Records the slot offsets and the frame size in the context.
void MInitStackBilinear(MPP_CONVERT_CONTEXT* ctx, int32_t srcFlags, int32_t dstFlags);
// Prologue: saves registers, makes the frame, stores the rectangle, start
// positions, pointers, pitches and row advances the flags ask for; leaves
// r0-r2 = source planes (moved to the corner with MDYN_SRC_CORNER), r3-r5 =
// destination planes, lr = width.
void MInitPara(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, int32_t srcFlags, int32_t dstFlags);
void MInitSrc(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, uint32_t step, int32_t slot, int32_t dstOffset,
              int32_t srcOffset, int32_t coordReg);
void MInitPtrAndPitchY(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, int32_t flags, int32_t source);
void MDynEpilogue(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g);
// Reload or save registers first..first+count-1 (count 1 or 3) from or to a slot.
void MLoadM(int32_t first, int32_t slot, int32_t count, int32_t scratch, MDYN_EMITTER* em);
void MStoreM(int32_t first, int32_t slot, int32_t count, int32_t scratch, MDYN_EMITTER* em);
// Adds the frame words at slot to the registers (three, or the first only).
void MUpdatePtr(MPP_CONVERT_CONTEXT* ctx, MDYN_GENSTATE* g, int32_t count, int32_t slot, int32_t r0, int32_t r1,
                int32_t r2);
