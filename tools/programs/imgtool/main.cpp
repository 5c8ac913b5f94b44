// imgtool info IN...: prints the sniffed "TYPE WIDTH HEIGHT BITS" of each file
// (type as the file-type constant without its prefix, or "unknown"); with
// several files each line starts with the file name.
// imgtool decode IN.jpg OUT.raw --format F [--size WxH] [--rotate R]
//   [--flip 0|1|2] [--region L,T,R,B] [--strip N] [--opacity 0-255]: decodes through MIDec and
//   writes the planes tightly packed (packed 4:2:2 rows in whole pixel pairs,
//   as load and save take them); prints "W H" of the written picture, and
//   on stderr that the data ended early when part of the picture is fill.
// imgtool load IN OUT.raw --format F [--crop L,T,R,B] [--size WxH]: loads
//   through the bitmap loads (the crop rectangle of the picture seen at
//   W x H, default its own size; without a crop the picture at W x H).
// imgtool bridge IN.jpg OUT.raw --format NV21|YUYV: decodes as the camera
//   bridges load a frame (DecodeJPEGEx); their refusal of a frame whose data
//   ended early or is damaged answers 0x1006.
// imgtool jpegcrop and fit: cropfit.cpp.
// imgtool --heap-peak COMMAND...: also prints "heap peak BYTES" on stderr,
//   the most the command held at once above what was held before it.
// Exit 1 with the result code on failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/jni/mbridgeutil.h"
#include "codec/mcodec.h"
#include "codec/mdimginfo.h"
#include "codec/mdload.h"
#include "codec/midec.h"
#include "platform/mdbitmap.h"
#include "platform/mmem.h"
#include "platform/mcolor.h"
#include "platform/mstream.h"
#include "tools/arm-run.d/armserve.h"
#include "tools/programs/imgtool/imgraw.h"

namespace {

// A component manager with the JPEG decoder, as every decoding command uses.
KOMG_HMGR jpegDecoders() {
  KOMG_HMGR mgr = nullptr;
  KOMG_Create(nullptr, &mgr);
  MdUtilsRegisterCodecComponent(mgr, MCODEC_ID_JPEG_DECODER);
  return mgr;
}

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

struct Name {
  const char* name;
  MCOLORID id;
};
// Names as pptool takes them; YUV and grey outputs in BT.601 full range.
const Name kNames[] = {
    {"RGB565", MCOLORID_RGB565}, {"BGR565", MCOLORID_BGR565}, {"RGB888", MCOLORID_RGB888},
    {"BGR888", MCOLORID_BGR888}, {"XRGB8888", MCOLORID_XRGB8888}, {"XBGR8888", MCOLORID_XBGR8888},
    {"ARGB8888", MCOLORID_ARGB8888}, {"ABGR8888", MCOLORID_ABGR8888}, {"RGBA8888", MCOLORID_RGBA8888},
    {"BGRA8888", MCOLORID_BGRA8888}, {"GRAY8", MCOLORID_GRAY8}, {"YUYV", MCOLORID_YUYV},
    {"UYVY", MCOLORID_UYVY}, {"I444", MCOLORID_I444}, {"I422", MCOLORID_I422},
    {"I420", MCOLORID_I420}, {"NV21", MCOLORID_NV21}, {"NV12", MCOLORID_NV12},
};

bool colourByName(const char* text, MCOLORID* id) {
  for (const Name& n : kNames)
    if (!strcmp(n.name, text)) {
      *id = n.id;
      uint32_t family = n.id >> 28;
      if (family == 5 || family == 6 || family == 7) *id |= MCOLORID_RANGE_BT601_FULL;
      return true;
    }
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 16);
  if (end && *end == 0 && end != text) {
    *id = (MCOLORID)v;
    return true;
  }
  return false;
}

int usage(const char* option, const char* value) {
  fprintf(stderr, "imgtool: %s takes W x H, both above 0, as WxH, not '%s'\n", option, value);
  return 2;
}

int fail(const char* what, MRESULT rc) {
  printf("error: %s: 0x%X\n", what, (unsigned)rc);
  return 1;
}

// Tightly packed planes of a w x h picture in colour id.
struct Picture {
  std::vector<uint8_t> plane[3];
  int32_t pitch[3] = {0, 0, 0};
  int32_t rows[3] = {0, 0, 0};
  int32_t n = 0, v = 1;
  // MRC_UNSUPPORTED for an unknown colour, MRC_NO_MEMORY for a picture this
  // process cannot hold.
  MRESULT init(MCOLORID id, int32_t w, int32_t h) {
    ImgLayout l;
    if (!imgLayout(id, w, h, &l)) return MRC_UNSUPPORTED;
    v = l.v;
    n = l.n;
    const int64_t* p = l.bytes;
    const int64_t* r = l.rows;
    if (l.total > INT32_MAX) return MRC_NO_MEMORY;
    try {
      for (int q = 0; q < n; ++q) {
        pitch[q] = (int32_t)p[q];
        rows[q] = (int32_t)r[q];
        plane[q].assign((size_t)p[q] * r[q], 0);
      }
    } catch (const std::bad_alloc&) {
      return MRC_NO_MEMORY;
    }
    return MRC_OK;
  }
};

int decode(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* in = argv[0];
  const char* out = argv[1];
  MCOLORID colour = 0;
  int32_t size[2] = {0, 0}, rotate = 0, flip = 0, strip = 0, opacity = -1;
  MRECT region = {0, 0, 0, 0};
  bool haveColour = false, haveRegion = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const char* k = argv[i];
    const char* v = argv[i + 1];
    if (!strcmp(k, "--format")) haveColour = colourByName(v, &colour);
    else if (!strcmp(k, "--size")) {
      if (!imgParseSize(v, size)) return usage("--size", v);
    } else if (!strcmp(k, "--rotate")) rotate = atoi(v);
    else if (!strcmp(k, "--flip")) flip = atoi(v);
    else if (!strcmp(k, "--strip")) strip = atoi(v);
    else if (!strcmp(k, "--opacity")) {
      // An alpha byte: 0 to 255.
      char* end = nullptr;
      long a = strtol(v, &end, 10);
      if (!*v || *end || a < 0 || a > 255) {
        fprintf(stderr, "imgtool: --opacity takes 0 to 255, not '%s'\n", v);
        return 2;
      }
      opacity = (int32_t)a;
    }
    else if (!strcmp(k, "--region"))
      haveRegion = sscanf(v, "%d,%d,%d,%d", &region.left, &region.top, &region.right, &region.bottom) == 4;
    else return 2;
  }
  if (!haveColour) return 2;
  MSTREAM* s = MStreamOpenFromFileS(in, 1);
  if (!s) return fail("open", MRC_OPEN_FAILED);
  KOMG_HMGR mgr = jpegDecoders();
  MIDEC* d = nullptr;
  int status = 0;
  MRESULT rc = MIDec_Create(mgr, s, MFILEFORMAT_JPEG, &d);
  do {
    if (rc) {
      status = fail("create", rc);
      break;
    }
    if ((rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_COLOR, &colour, 4))) {
      status = fail("format", rc);
      break;
    }
    if (opacity >= 0 && (rc = MIDec_SetProp(d, MCODEC_PROP_OPACITY, &opacity, 4))) {
      status = fail("opacity", rc);
      break;
    }
    if (size[0] > 0 && (rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_SIZE, size, 8))) {
      status = fail("size", rc);
      break;
    }
    if (haveRegion && (rc = MIDec_SetProp(d, MCODEC_PROP_OUTPUT_REGION, &region, 16))) {
      status = fail("region", rc);
      break;
    }
    if ((rc = MIDec_SetProp(d, MCODEC_PROP_ROTATION, &rotate, 4)) ||
        (rc = MIDec_SetProp(d, MCODEC_PROP_FLIP, &flip, 4))) {
      status = fail("orientation", rc);
      break;
    }
    MRECT r;
    MIDec_GetProp(d, MCODEC_PROP_OUTPUT_REGION, &r, 16);
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    Picture pic;
    if ((rc = pic.init(colour, w, h))) {
      status = fail(rc == MRC_NO_MEMORY ? "size" : "format", rc);
      break;
    }
    int32_t step = strip > 0 ? strip : h;
    for (int32_t y = 0; y < h && !rc; y += step) {
      uint8_t* p[3] = {nullptr, nullptr, nullptr};
      for (int q = 0; q < pic.n; ++q)
        p[q] = pic.plane[q].data() + (size_t)(q ? y / pic.v : y) * pic.pitch[q];
      int32_t first = y, count = step;
      rc = MIDec_Scanlines(d, p, pic.pitch, &first, &count);
    }
    if (rc) {
      status = fail("decode", rc);
      break;
    }
    int32_t ended = 0;
    if (MIDec_GetProp(d, MCODEC_PROP_DATA_END, &ended, 4) == MRC_OK && ended)
      fprintf(stderr,
              "imgtool: the JPEG data is incomplete or damaged (it ends early, or a scan, table or "
              "restart interval is lost or broken); parts of the picture are mid-grey or lack detail\n");
    std::vector<std::pair<const uint8_t*, size_t>> blocks;
    for (int q = 0; q < pic.n; ++q) blocks.push_back({pic.plane[q].data(), pic.plane[q].size()});
    if (!imgWriteFile(out, blocks)) {
      status = fail("write", MRC_WRITE_FAILED);
      break;
    }
    printf("%d %d\n", w, h);
  } while (false);
  MIDec_Destroy(d);
  KOMG_Destroy(mgr);
  MStreamClose(s);
  return status;
}

// Writes the planes of bmp tightly packed.
bool writeBitmap(const char* path, const MBITMAP& bmp) {
  ImgLayout l;
  if (!imgLayout(bmp.colorID, bmp.width, bmp.height, &l)) return false;
  std::vector<std::pair<const uint8_t*, size_t>> rows;
  for (int q = 0; q < l.n; ++q)
    for (int64_t y = 0; y < l.rows[q]; ++y) rows.push_back({bmp.plane[q] + (size_t)y * bmp.pitch[q], (size_t)l.bytes[q]});
  return imgWriteFile(path, rows);
}

int load(int argc, char** argv) {
  if (argc < 2) return 2;
  MCOLORID colour = 0;
  int32_t view[2] = {0, 0};
  MRECT crop = {0, 0, 0, 0};
  bool haveColour = false, haveCrop = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--format")) haveColour = colourByName(argv[i + 1], &colour);
    else if (!strcmp(argv[i], "--size")) {
      if (!imgParseSize(argv[i + 1], view)) return usage("--size", argv[i + 1]);
    } else if (!strcmp(argv[i], "--crop"))
      haveCrop = sscanf(argv[i + 1], "%d,%d,%d,%d", &crop.left, &crop.top, &crop.right, &crop.bottom) == 4;
    else return 2;
  }
  if (!haveColour) return 2;
  KOMG_HMGR mgr = jpegDecoders();
  MBITMAP bmp;
  memset(&bmp, 0, sizeof bmp);
  bmp.colorID = colour;
  MRESULT rc;
  if (haveCrop) {
    if (view[0] <= 0) {
      MSTREAM* s = MStreamOpenFromFileS(argv[0], 1);
      if (s) MdUtilsGetImgInfo(s, nullptr, view, nullptr);
      if (s) MStreamClose(s);
    }
    rc = MdBitmapLoadFilewithCrop2(mgr, argv[0], view[0], view[1], &crop, &bmp);
  } else {
    bmp.width = view[0];
    bmp.height = view[1];
    rc = MdBitmapLoad2(mgr, argv[0], 0, &bmp);
  }
  int status = 0;
  if (rc) status = fail("load", rc);
  else if (!writeBitmap(argv[1], bmp)) status = fail("write", MRC_WRITE_FAILED);
  else printf("%d %d\n", bmp.width, bmp.height);
  if (!rc) MdBitmapFree(&bmp);
  KOMG_Destroy(mgr);
  return status;
}

// Decodes as the camera bridges load a frame: into a new block of the
// JPEG's size, refused (0x1006) when the decode says the data ended early
// or is damaged.
int bridge(int argc, char** argv) {
  if (argc != 4 || strcmp(argv[2], "--format")) return 2;
  MCOLORID colour = 0;
  if (!colourByName(argv[3], &colour)) return 2;
  MSTREAM* s = MStreamOpenFromFileS(argv[0], 1);
  if (!s) return fail("open", MRC_OPEN_FAILED);
  KOMG_HMGR mgr = jpegDecoders();
  MBITMAP bmp;
  memset(&bmp, 0, sizeof bmp);
  bmp.colorID = colour;
  MBRIDGE_SIZE size = {0, 0};
  int32_t ended = 0;
  MRESULT rc = DecodeJPEGEx(mgr, s, &bmp, &size, &ended);
  int status = 0;
  if (rc) status = fail("decode", rc);
  else if (ended) status = fail("decode", MRC_READ_FAILED);
  MBITMAP packed = bmp;
  // NV21: the interleaved plane from its first byte (V).
  if ((bmp.colorID >> 28) == 7 && bmp.plane[2] && bmp.plane[2] < bmp.plane[1]) packed.plane[1] = bmp.plane[2];
  if (status == 0 && !writeBitmap(argv[1], packed)) status = fail("write", MRC_WRITE_FAILED);
  else if (status == 0) printf("%d %d\n", bmp.width, bmp.height);
  if (!rc) MMemFree(nullptr, bmp.plane[0]);
  KOMG_Destroy(mgr);
  MStreamClose(s);
  return status;
}

}  // namespace

int imgtoolSave(int argc, char** argv);  // save.cpp
int imgtoolJpegCrop(int argc, char** argv);  // cropfit.cpp
int imgtoolFit(int argc, char** argv);

static int command(int argc, char** argv) {
  // imgtool --heap-peak COMMAND...: the command, then on stderr the most
  // bytes the process heap held for it (through the memory functions).
  if (argc >= 2 && !strcmp(argv[1], "--heap-peak")) {
    MMemHeapPeakReset();
    const int64_t before = MMemHeapPeak();
    argv[1] = argv[0];
    const int status = command(argc - 1, argv + 1);
    fprintf(stderr, "heap peak %lld\n", (long long)(MMemHeapPeak() - before));
    return status;
  }
  if (argc >= 3 && !strcmp(argv[1], "info")) return info(argc - 2, argv + 2);
  if (argc >= 4 && !strcmp(argv[1], "decode")) return decode(argc - 2, argv + 2);
  if (argc >= 4 && !strcmp(argv[1], "load")) return load(argc - 2, argv + 2);
  if (argc >= 5 && !strcmp(argv[1], "jpegcrop")) return imgtoolJpegCrop(argc - 2, argv + 2);
  if (argc >= 5 && !strcmp(argv[1], "fit")) return imgtoolFit(argc - 2, argv + 2);
  if (argc >= 7 && !strcmp(argv[1], "save")) return imgtoolSave(argc - 2, argv + 2);
  if (argc >= 4 && !strcmp(argv[1], "bridge")) return bridge(argc - 2, argv + 2);
  fprintf(stderr,
          "usage: imgtool info IN...\n"
          "       imgtool decode IN.jpg OUT.raw --format F [--size WxH] [--rotate 0|90|180|270]\n"
          "               [--flip 0|1|2] [--region L,T,R,B] [--strip N] [--opacity A]\n"
          "       imgtool load IN OUT.raw --format F [--crop L,T,R,B] [--size WxH]\n"
          "       imgtool jpegcrop IN.jpg L,T,R,B OUT.jpg\n"
          "       imgtool fit IN.jpg BYTES OUT.jpg [--size WxH]\n"
          "       imgtool bridge IN.jpg OUT.raw --format NV21|YUYV\n"
          "       imgtool save IN.raw W H FORMAT OUT [--quality Q] [--type jpeg|bmp]\n"
          "               [--via file|memory] [--strip N] [--bands N]\n");
  return 2;
}

int main(int argc, char** argv) {
  // imgtool serve: the commands above read a line at a time (armserve.h).
  if (argc == 2 && !strcmp(argv[1], "serve")) return armServe(command, "imgtool");
  return command(argc, argv);
}
