// imgtool jpegcrop IN.jpg L,T,R,B OUT.jpg: the rectangle (right and bottom
//   exclusive) of the picture as a new JPEG (MdBitmapJpgFileCrop2); prints
//   its "W H".
// imgtool fit IN.jpg BYTES OUT.jpg [--size WxH]: re-encodes at W x H
//   (default the picture's size) at the highest quality whose file fits
//   BYTES (0: quality 90) with MdFileResize; prints "W H".
// Exit 1 with the result code on failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "codec/mdimginfo.h"
#include "tools/programs/imgtool/imgraw.h"
#include "codec/mdload.h"
#include "codec/mdresize.h"

namespace {

int fail(const char* what, MRESULT rc) {
  printf("error: %s: 0x%X\n", what, (unsigned)rc);
  return 1;
}

bool pictureSize(const char* path, int32_t size[2]) {
  MSTREAM* s = MStreamOpenFromFileS(path, 1);
  if (!s) return false;
  MRESULT rc = MdUtilsGetImgInfo(s, nullptr, size, nullptr);
  MStreamClose(s);
  return rc == MRC_OK;
}

KOMG_HMGR codecs() {
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_ENCODER);
  return mgr;
}

}  // namespace

int imgtoolJpegCrop(int argc, char** argv) {
  MRECT r;
  if (argc < 3 || sscanf(argv[1], "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) != 4) return 2;
  int32_t size[2] = {0, 0};
  if (!pictureSize(argv[0], size)) return fail("open", MRC_OPEN_FAILED);
  KOMG_HMGR mgr = codecs();
  MRESULT rc = MdBitmapJpgFileCrop2(mgr, argv[0], size[0], size[1], &r, MFILEFORMAT_JPEG, argv[2]);
  KOMG_Destroy(mgr);
  if (rc) return fail("jpegcrop", rc);
  printf("%d %d\n", r.right - r.left, r.bottom - r.top);
  return 0;
}

int imgtoolFit(int argc, char** argv) {
  if (argc < 3) return 2;
  int32_t budget = atoi(argv[1]), size[2] = {0, 0};
  for (int i = 3; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--size") != 0) return 2;
    if (!imgParseSize(argv[i + 1], size)) {
      fprintf(stderr, "imgtool: --size takes W x H, both above 0, as WxH, not '%s'\n", argv[i + 1]);
      return 2;
    }
  }
  if (size[0] <= 0 && !pictureSize(argv[0], size)) return fail("open", MRC_OPEN_FAILED);
  KOMG_HMGR mgr = codecs();
  MRESULT rc = MdFileResize(mgr, argv[0], size[0], size[1], budget, argv[2]);
  KOMG_Destroy(mgr);
  if (rc) return fail("fit", rc);
  printf("%d %d\n", size[0], size[1]);
  return 0;
}
