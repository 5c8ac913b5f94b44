// Writes the lookup-table buffer the post-processor builds for a pair and
// its adjustments: pptables_tool SRCID DSTID BRIGHTNESS CONTRAST SATURATION
// (IDs in hex) -> the buffer's bytes on stdout.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/mmem.h"
#include "postprocess/mppint.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  MPP_CONVERT_CONTEXT c;
  memset(&c, 0, sizeof(c));
  const MPP_FORMAT src = {static_cast<MCOLORID>(strtoul(argv[1], nullptr, 16)), 16, 16, nullptr};
  const MPP_FORMAT dst = {static_cast<MCOLORID>(strtoul(argv[2], nullptr, 16)), 16, 16, nullptr};
  if (MMapPixel(&c.src, &src) != MRC_OK || MMapPixel(&c.dst, &dst) != MRC_OK) return 3;
  c.param.brightness = atoi(argv[3]);
  c.param.contrast = atoi(argv[4]);
  c.param.saturation = atoi(argv[5]);
  const bool sRgb = c.src.code == MPP_CODE_RGB, dRgb = c.dst.code == MPP_CODE_RGB;
  c.kind = sRgb ? (dRgb ? 2 : 3) : (dRgb ? 1 : 0);
  for (int i = 0; i < 3; ++i) c.dstCompWidth[i] = MGetMaskSize(c.dst.f4[2 - i]);
  c.adjust = c.kind == 0 && (c.param.brightness || c.param.contrast || c.param.saturation ||
                             (c.src.bitsOrStd & 3) != (c.dst.bitsOrStd & 3));
  MppBuildTables(&c);
  if (!c.table) return 4;
  fwrite(c.table, 1, static_cast<size_t>(c.tableSize), stdout);
  MMemFree(nullptr, c.table);
  return 0;
}
