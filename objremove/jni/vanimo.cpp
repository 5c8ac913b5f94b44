#include "objremove/jni/vanimo.h"

#include <string.h>

#include "codec/jni/mbridgeutil.h"
#include "imaging/cmtracker.h"
#include "imaging/offscreen.h"
#include "objremove/burst.h"
#include "platform/mcolor.h"
#include "platform/mmem.h"

namespace {

constexpr int64_t kMaxBlock = 0x7FFFFFFF;
constexpr int64_t kEngineSlack = 0x500000;  // 5 MiB a pixel-independent part

// Engine images of format 0x802 hold luma, then V U pairs at plane 1. The
// frames were decoded full range and the engine keeps that range.
MBITMAP describeNv21(const PIXB_OFFSCREEN* img) {
  MBITMAP b{};
  b.colorID = MCOLORID_NV21 | MCOLORID_RANGE_BT601_FULL;
  b.width = img->width;
  b.height = img->height;
  // The image's own pitches: a cropped engine image keeps its parent's rows.
  b.pitch[0] = img->pitch[0];
  b.pitch[1] = b.pitch[2] = img->pitch[1];
  b.plane[0] = img->plane[0];
  b.plane[2] = img->plane[1];
  b.plane[1] = img->plane[1] + 1;
  return b;
}

MBITMAP describeGrey(const PIXB_OFFSCREEN* img) {
  MBITMAP b{};
  b.colorID = MCOLORID_GRAY8;
  b.width = img->width;
  b.height = img->height;
  for (int i = 0; i < 3; ++i) {
    b.pitch[i] = img->pitch[i];
    b.plane[i] = img->plane[i];
  }
  return b;
}

}  // namespace

void VanimoMergeMask(MBITMAP* rgb565, const MBITMAP* grey) {
  if (!rgb565 || !grey || !rgb565->plane[0] || !grey->plane[0]) return;
  if (rgb565->colorID != MCOLORID_RGB565 || grey->colorID != MCOLORID_GRAY8) return;
  if (rgb565->width != grey->width || rgb565->height != grey->height) return;
  if (rgb565->pitch[0] < 2 * rgb565->width || grey->pitch[0] < grey->width) return;
  for (int32_t y = 0; y < rgb565->height; ++y) {
    uint8_t* px = rgb565->plane[0] + static_cast<ptrdiff_t>(y) * rgb565->pitch[0];
    const uint8_t* m = grey->plane[0] + static_cast<ptrdiff_t>(y) * grey->pitch[0];
    // Little-endian 16-bit pixels: byte 2x is the low byte.
    for (int32_t x = 0; x < rgb565->width; ++x) px[2 * x] |= static_cast<uint8_t>(m[x] >> 3);
  }
}

CVanimo::CVanimo()
    : engine(nullptr), memParam{}, imageSet{}, frames{}, result(nullptr), markInfo{}, stop(nullptr) {}

MRESULT CVanimo::init(int32_t width, int32_t height) {
  // A refusal keeps the engine in use and its result: the sizes are checked
  // and the new engine made over a new block before the old one goes.
  if (width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  // Each side is bounded before the sides are multiplied.
  if (width > kMaxBlock / 4 || height > kMaxBlock / 4) return MRC_NO_MEMORY;
  const int64_t bytes = (int64_t(width) * height + kEngineSlack) * 4;
  if (bytes > kMaxBlock) return MRC_NO_MEMORY;
  auto* block = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(bytes)));
  if (!block) return MRC_NO_MEMORY;
  const ZELK_MEMPARAM param{block, static_cast<int32_t>(bytes), &CVanimo::vanimo_callback, this};
  ZELK_ENGINE* fresh = nullptr;
  const MRESULT rc = Init_MOR(&fresh, &param);
  if (rc) {
    UnInit_MOR(&fresh);
    MMemFree(nullptr, block);
    return rc;
  }
  uninit();
  engine = fresh;
  memParam = param;
  return MRC_OK;
}

void CVanimo::uninit() {
  UnInit_MOR(&engine);
  MMemFree(nullptr, memParam.buffer);
  memParam = ZELK_MEMPARAM{};
  imageSet = ZELK_IMAGESET{};
  markInfo = ZELK_MARKINFO{};
  result = nullptr;
}

int32_t CVanimo::vanimo_callback(int32_t, void* user) {
  const auto* self = static_cast<const CVanimo*>(user);
  return self && self->stopRequested() ? MOR_CANCELLED : 0;
}

// Every run starts on a fresh context over the same block: a used one keeps
// the mode, frame size and selector of its first run.
MRESULT CVanimo::restart() {
  if (!memParam.buffer) return VANIMO_ERR_STATE;
  UnInit_MOR(&engine);
  markInfo = ZELK_MARKINFO{};
  result = nullptr;
  return Init_MOR(&engine, &memParam);
}

namespace {
// The preview is drawn as 16-bit RGB_565 rows (black margins, the picture
// at 2 bytes a pixel into its letterbox, the tint in the low bytes): any
// other bitmap is refused before a byte of it is written.
bool previewUsable(const MBITMAP* preview) {
  return preview && preview->plane[0] && preview->colorID == MCOLORID_RGB565 &&
         preview->width > 0 && preview->height > 0 &&
         int64_t(preview->pitch[0]) >= 2 * int64_t(preview->width);
}
}  // namespace

MRESULT CVanimo::takesFrame(int32_t width, int32_t height) const {
  if (!engine) return VANIMO_ERR_STATE;
  if (width <= 0 || height <= 0) return MRC_INVALID_PARAM;
  PIXB_OFFSCREEN header{};
  header.format = PIXB_FORMAT_YCBCR420_YPVU;
  header.width = width;
  header.height = height;
  PIXB_OFFSCREEN* one[1] = {&header};
  const ZELK_IMAGESET set{one, nullptr, 0, 1};
  int32_t ratio = 0;
  const MRESULT rc = GetWholeSmallRatio(&set, &ratio);
  if (rc) return rc;
  // The frames are aligned by the feature tracker on the reduced frames,
  // which must be of its minimum size.
  int32_t rw = 0, rh = 0;
  ZELKReducedSize(width, height, ratio, &rw, &rh);
  if (rw < KOMG_MIN_WIDTH || rh < KOMG_MIN_HEIGHT) return MRC_INVALID_PARAM;
  return CheckMemory(engine, &set);
}

MRESULT CVanimo::previewTakes(int32_t width, int32_t height, const MBITMAP* preview) {
  if (!previewUsable(preview)) return MRC_INVALID_PARAM;
  // The picture shown is the reference frame less a margin of alignment:
  // the frame must show at least two pixels each way for it to show one.
  MBRIDGE_LETTERBOX lb;
  if (MBridgeLetterbox(width, height, preview->width, preview->height, &lb) || lb.sw < 2 || lb.sh < 2)
    return MRC_INVALID_PARAM;
  return MRC_OK;
}

void CVanimo::bindFrames(PIXB_OFFSCREEN* list) {
  for (int i = 0; i < VANIMO_FRAMES; ++i) frames[i] = &list[i];
  imageSet = ZELK_IMAGESET{frames, nullptr, 0, VANIMO_FRAMES};
}

MRESULT CVanimo::process_auto(PIXB_OFFSCREEN* list) {
  if (!list) return MRC_INVALID_PARAM;
  MRESULT rc = restart();
  if (rc) return rc;
  bindFrames(list);
  return ProcessFrames_MOR(engine, &imageSet, 1);
}


MRESULT CVanimo::drawPreview(MBITMAP* preview, const PIXB_OFFSCREEN* image,
                             const PIXB_OFFSCREEN* mask) {
  if (!previewUsable(preview) || !image) return MRC_INVALID_PARAM;
  // The picture goes into the letterbox that rects and taps map through,
  // scaled to fill it; the margins are black and carry no tint.
  MBRIDGE_LETTERBOX lb;
  MRESULT rc = MBridgeLetterbox(image->width, image->height, preview->width, preview->height, &lb);
  if (rc) return rc;
  if (lb.sw < 1 || lb.sh < 1) return MRC_INVALID_PARAM;
  for (int32_t y = 0; y < preview->height; ++y)
    memset(preview->plane[0] + static_cast<ptrdiff_t>(y) * preview->pitch[0], 0,
           static_cast<size_t>(preview->width) * 2);
  MBITMAP shown = *preview;
  shown.width = lb.sw;
  shown.height = lb.sh;
  shown.plane[0] = preview->plane[0] + static_cast<ptrdiff_t>(lb.oy) * preview->pitch[0] + 2 * lb.ox;
  const MBITMAP picture = describeNv21(image);
  rc = ConvertCS(&shown, &picture, 0, 1, 0);
  if (rc || !mask || !mask->plane[0]) return rc;
  const int64_t bytes = int64_t(preview->width) * preview->height;
  if (bytes > kMaxBlock) return MRC_NO_MEMORY;
  auto* tint = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint32_t>(bytes)));
  if (!tint) return MRC_NO_MEMORY;
  memset(tint, 0, static_cast<size_t>(bytes));
  MBITMAP grey{};
  grey.colorID = MCOLORID_GRAY8;
  grey.width = lb.sw;
  grey.height = lb.sh;
  grey.pitch[0] = preview->width;
  grey.plane[0] = tint + static_cast<ptrdiff_t>(lb.oy) * preview->width + lb.ox;
  const MBITMAP objects = describeGrey(mask);
  rc = ConvertCS(&grey, &objects, 0, 1, 0);
  if (!rc) {
    grey.width = preview->width;
    grey.height = preview->height;
    grey.plane[0] = tint;
    VanimoMergeMask(preview, &grey);
  }
  MMemFree(nullptr, tint);
  return rc;
}

MRESULT CVanimo::init_manual(PIXB_OFFSCREEN* list, MBITMAP* preview, int32_t* count,
                             MRECT** rects) {
  if (!list || !preview || !count || !rects) return MRC_INVALID_PARAM;
  *count = 0;
  *rects = nullptr;
  // Refused before the run replaces the last one.
  MRESULT rc = previewTakes(list[0].width, list[0].height, preview);
  if (rc) return rc;
  rc = restart();
  if (rc) return rc;
  bindFrames(list);
  rc = ProcessFrames_MOR(engine, &imageSet, 0);
  if (rc != MOR_NO_MOVING_OBJECT && rc != MOR_MOVING_OBJECTS && rc != MOR_TOO_LITTLE_REMOVED)
    return rc;
  PIXB_OFFSCREEN* image = nullptr;
  rc = MarkMoveObject_MOR(engine, &image, &markInfo);
  if (rc) return rc;
  if (!image) return MRC_INVALID_PARAM;
  rc = drawPreview(preview, image, markInfo.objectMask);
  if (rc) return rc;
  *rects = markInfo.objectRects;
  *count = markInfo.objectCount;
  return MRC_OK;
}

MRESULT CVanimo::process_manual(MBITMAP* preview, MPOINT p) {
  // Refused before the tap toggles anything.
  if (!previewUsable(preview)) return MRC_INVALID_PARAM;
  if (!engine || engine->mode != 0 || !engine->manualImage) return VANIMO_ERR_STATE;
  const PIXB_OFFSCREEN* shown = engine->manualImage;
  MBRIDGE_LETTERBOX lb;
  MPOINT q;
  if (MBridgeLetterbox(shown->width, shown->height, preview->width, preview->height, &lb) ||
      MBridgeTapToPicture(&lb, preview->width, preview->height, p.x, p.y, &q))
    return MRC_INVALID_PARAM;
  PIXB_OFFSCREEN *image = nullptr, *mask = nullptr, *edge = nullptr;
  int32_t index = 0;
  const MRESULT rc =
      RemoveMoveObject_MOR(engine, &image, &index, &mask, &edge, &imageSet, 0, q.x, q.y, 0);
  if (!image) return rc;
  const MRESULT drawn = drawPreview(preview, image, mask);
  return drawn ? drawn : rc;
}

MRESULT CVanimo::get_resultImage(MBITMAP* out) {
  if (!out) return MRC_INVALID_PARAM;
  if (!engine) return VANIMO_ERR_STATE;
  const MRESULT rc = GetResultImage_MOR(engine, &result);
  if (rc) return rc;
  if (!result || !result->plane[0] || !result->plane[1]) return MRC_INVALID_PARAM;
  *out = describeNv21(result);
  return MRC_OK;
}

MRESULT CVanimo::manualSize(int32_t* width, int32_t* height) const {
  if (!width || !height) return MRC_INVALID_PARAM;
  if (!engine || !engine->manualImage) return VANIMO_ERR_STATE;
  *width = engine->manualImage->width;
  *height = engine->manualImage->height;
  return MRC_OK;
}
