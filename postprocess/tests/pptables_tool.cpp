// Prints the lookup-table buffers the post-processor builds. Each input line
// "SRCID DSTID BRIGHTNESS CONTRAST SATURATION" (IDs in hex) gives one output
// line: the buffer in hex, or "none" when no table is built.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"
#include "postprocess/mppint.h"

int main() {
  unsigned srcId, dstId;
  int b, c, s;
  while (scanf("%x %x %d %d %d", &srcId, &dstId, &b, &c, &s) == 5) {
    MPP_CONVERT_CONTEXT ctx;
    memset(&ctx, 0, sizeof(ctx));
    const MPP_FORMAT src = {srcId, 16, 16, nullptr}, dst = {dstId, 16, 16, nullptr};
    if (MMapPixel(&ctx.src, &src) != MRC_OK || MMapPixel(&ctx.dst, &dst) != MRC_OK) return 3;
    ctx.param.brightness = b;
    ctx.param.contrast = c;
    ctx.param.saturation = s;
    const bool sRgb = ctx.src.code == MPP_CODE_RGB, dRgb = ctx.dst.code == MPP_CODE_RGB;
    ctx.kind = sRgb ? (dRgb ? 2 : 3) : (dRgb ? 1 : 0);
    for (int i = 0; i < 3; ++i) ctx.dstCompWidth[i] = MGetMaskSize(ctx.dst.f4[2 - i]);
    ctx.adjust = ctx.kind == 0 && (b || c || s || (ctx.src.bitsOrStd & 3) != (ctx.dst.bitsOrStd & 3));
    MppBuildTables(&ctx);
    if (!ctx.table) {
      printf("none\n");
      continue;
    }
    for (int32_t i = 0; i < ctx.tableSize; ++i) printf("%02x", ctx.table[i]);
    printf("\n");
    MMemFree(nullptr, ctx.table);
  }
  return 0;
}
