// imgtool info IN...: prints the sniffed "TYPE WIDTH HEIGHT BITS" of each file
// (type as the file-type constant without its prefix, or "unknown"); with
// several files each line starts with the file name. Exit 1 with the result
// code when any file fails.
#include <stdio.h>
#include <string.h>

#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "platform/mstream.h"

namespace {

const char* typeName(int32_t type) {
  switch ((uint32_t)type) {
    case MFILEFORMAT_BMP: return "BMP";
    case MFILEFORMAT_JPEG: return "JPEG";
    case MFILEFORMAT_GIF: return "GIF";
    case MFILEFORMAT_PNG: return "PNG";
    case MFILEFORMAT_WBMP: return "WBMP";
    case MFILEFORMAT_SWF: return "SWF";
    case MFILEFORMAT_SVG: return "SVG";
    case MFILEFORMAT_TIFF: return "TIFF";
    case MFILEFORMAT_ICO: return "ICO";
    default: return "unknown";
  }
}

int info(int count, char** files) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    MSTREAM* s = MStreamOpenFromFileS(files[i], 1);
    if (!s) {
      printf("%s%serror: cannot open: 0x%X\n", count > 1 ? files[i] : "", count > 1 ? " " : "",
             (unsigned)MRC_OPEN_FAILED);
      status = 1;
      continue;
    }
    int32_t type = 0, size[2] = {0, 0}, bits = 0;
    MRESULT rc = MdUtilsGetImgInfo(s, &type, size, &bits);
    MStreamClose(s);
    if (count > 1) printf("%s ", files[i]);
    if (rc) {
      printf("%s error: 0x%X\n", typeName(type), (unsigned)rc);
      status = 1;
    } else {
      printf("%s %d %d %d\n", typeName(type), size[0], size[1], bits);
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "info")) return info(argc - 2, argv + 2);
  fprintf(stderr, "usage: imgtool info IN...\n");
  return 2;
}
