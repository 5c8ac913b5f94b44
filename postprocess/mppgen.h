// The code generators the routine choice calls. Each takes the conversion
// context, stores its code memory in ctx->r.code and the entry in
// ctx->r.entry, and returns 0 or its error code. Generators this build does
// not have answer MRC_UNSUPPORTED and leave the context as it was.
#pragma once

#include "postprocess/mppint.h"

enum class MppGen : int32_t {
  AnyToAny,             // mode 1, per pixel
  AnyToAnyStretch,      // mode 2, scaled
  AnyToAny_2x2,         // 2x2 blocks without scaling, or exactly twice
  AnyToRGB_2x2Stretch,  // scaled into RGB by 2x2 blocks
  AnyToYUV_4x4Stretch,  // scaled into YUV by 4x4 blocks
  AnyToAnyFix,          // unscaled
  Count
};

typedef MRESULT (*MPP_GENERATOR)(MPP_CONVERT_CONTEXT* ctx);

// The generator table: one entry per MppGen, where each generator plugs in.
MPP_GENERATOR* MppGenerators();

// The per-pixel generator (nearest or bilinear sampling; MRC_UNSUPPORTED
// for palette sources).
MRESULT MppCompileAnyToAny1x1(MPP_CONVERT_CONTEXT* ctx);
// Unscaled conversions (both steps 0x10000) of modes 2 and 3; other steps
// and palette sources answer MRC_UNSUPPORTED.
MRESULT MppCompileAnyToAnyFix(MPP_CONVERT_CONTEXT* ctx);
MRESULT MppCompileAnyToAny2x2(MPP_CONVERT_CONTEXT* ctx);
// Scaled conversions: mode 2 (nearest or bilinear) and the nearest block
// conversions of mode 3 into RGB and into YUV.
MRESULT MppCompileAnyToAnyStretch(MPP_CONVERT_CONTEXT* ctx);
MRESULT MppCompileAnyToRGB2x2Stretch(MPP_CONVERT_CONTEXT* ctx);
MRESULT MppCompileAnyToYUV4x4Stretch(MPP_CONVERT_CONTEXT* ctx);

MRESULT Compile_AnyToAny(MPP_CONVERT_CONTEXT* ctx);
MRESULT Compile_AnyToAnyStretch(MPP_CONVERT_CONTEXT* ctx);
MRESULT Compile_AnyToAny_2x2(MPP_CONVERT_CONTEXT* ctx);
MRESULT Compile_AnyToRGB_2x2Stretch(MPP_CONVERT_CONTEXT* ctx);
MRESULT Compile_AnyToYUV_4x4Stretch(MPP_CONVERT_CONTEXT* ctx);
MRESULT Compile_AnyToAnyFix(MPP_CONVERT_CONTEXT* ctx);
