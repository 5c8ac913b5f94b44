// Generator table: the routine choice calls the entry of its generator.
#include "postprocess/mppgen.h"

namespace {

// Sends each Compile call through a table indexed by MppGen, so the entries must stay in the order
// of that enum. The Compile functions name their slot, and run looks it up and passes the context
// on, returning the generator's result unchanged.
MPP_GENERATOR g_generators[static_cast<int>(MppGen::Count)] = {
    MppCompileAnyToAny1x1,  // AnyToAny
    MppCompileAnyToAnyStretch,     // AnyToAnyStretch
    MppCompileAnyToAny2x2,         // AnyToAny_2x2
    MppCompileAnyToRGB2x2Stretch,  // AnyToRGB_2x2Stretch
    MppCompileAnyToYUV4x4Stretch,  // AnyToYUV_4x4Stretch
    MppCompileAnyToAnyFix,  // AnyToAnyFix
};

MRESULT run(MppGen g, MPP_CONVERT_CONTEXT* ctx) { return g_generators[static_cast<int>(g)](ctx); }

}  // namespace

// Hands out the live, writable table: an entry replaced through this pointer is used from the next
// Compile call on.
MPP_GENERATOR* MppGenerators() { return g_generators; }

MRESULT Compile_AnyToAny(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToAny, ctx); }
MRESULT Compile_AnyToAnyStretch(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToAnyStretch, ctx); }
MRESULT Compile_AnyToAny_2x2(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToAny_2x2, ctx); }
MRESULT Compile_AnyToRGB_2x2Stretch(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToRGB_2x2Stretch, ctx); }
MRESULT Compile_AnyToYUV_4x4Stretch(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToYUV_4x4Stretch, ctx); }
MRESULT Compile_AnyToAnyFix(MPP_CONVERT_CONTEXT* ctx) { return run(MppGen::AnyToAnyFix, ctx); }
