// Verification of new faces: the LUT Haar cascade of the face's view over a
// 50 x 50 patch around it at five window scales; two agreeing windows
// confirm the face.
#include <cstring>

#include "facedetect/fdintegral.h"
#include "facedetect/fdlut.h"
#include "facedetect/fdsearch.h"
#include "facedetect/fdzoom.h"

namespace {

constexpr int32_t kPatch = 50;

// Each window is the 20-pixel base window times 1.2^(4 - index), rounded: index 2 gives 28.8, so
// 29, and index 0 gives 41.47, so 41. An entry changed in one field needs the other changed with
// it.
struct VerifyScale {
  int32_t index;   // scale 1.2^(4 - index)
  int32_t window;  // patch pixels
  int32_t step;    // 1/1024 pixel
};
// Tried in this order. The scan ends at the first agreeing pair, so the order also decides which
// pair becomes the result. The middle window of 29 comes first because the patch is zoomed to show
// a face of that width.
constexpr VerifyScale kScales[5] = {
    {2, 29, 1024}, {1, 35, 1536}, {3, 24, 1024}, {0, 41, 1536}, {4, 20, 1024}};

double scaleOf(int32_t index) {
  double s = 1.0;
  for (int32_t i = index; i < 4; ++i) s *= 1.2;
  return s;
}

// Cascade of a view code in the current rotation; -1 for none.
int32_t cascadeOf(int32_t view, int32_t rotation) {
  // A view code is 16 * rotation plus an offset from -1 to 4. Under rotation 2, code 34 leaves 2
  // and picks cascade 2, while code 18 leaves -14 and has no cascade.
  switch (view - 16 * rotation) {
    case -1: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 4;
    default: return -1;
  }
}

// Scans the patch; true with *merged when two windows agree, false when none
// do or a candidate could not be stored.
bool scanPatch(MHandle context, duqFaceEngine* e, duqLUTCascade* cascade, int32_t view,
               int32_t cx, int32_t cy, int32_t d, duqFaceCand* merged) {
  duqSeq* seq = e->rotationCands[e->rotation - 1];
  for (const VerifyScale& vs : kScales) {
    if (duqSetImagesForHaarClassifierCascade(cascade, scaleOf(vs.index))) continue;
    const int32_t M = vs.window;
    // Bounds for the window's top-left corner, used for both axes, which keep its centre near
    // patch pixel 25. For M = 29 they are 5 and 18, so corners run from 5 to 17 and centres from
    // 19 to 31. For M = 41 they are 0 and 9, where kPatch - M is the tighter end and keeps the
    // window inside the patch.
    const int32_t s0 = (25 - (M >> 2) - (M >> 1) + 1) > 0 ? 25 - (M >> 2) - (M >> 1) + 1 : 0;
    const int32_t e0 = (M >> 2) + 25 - (M >> 1) < kPatch - M ? (M >> 2) + 25 - (M >> 1) : kPatch - M;
    for (int32_t py1024 = s0 << 10; ((py1024 + 512) >> 10) < e0; py1024 += vs.step) {
      const int32_t py = (py1024 + 512) >> 10;
      for (int32_t px1024 = s0 << 10; ((px1024 + 512) >> 10) < e0; px1024 += vs.step) {
        const int32_t px = (px1024 + 512) >> 10;
        int32_t score = 0;
        if (duqRunLUTHaarClassifierCascade(cascade, px, py, e->rotation, vs.index, &score) <= 0)
          continue;
        // Patch to working coordinates: the offset from the patch centre 25 is scaled by d / 1024.
        // With d = 2048, cx = 100, px = 18 and M = 29, x is 86 and the width 58. The height starts
        // at 0 because FDGroupSeqElement stores the group number there.
        duqFaceCand c = {score, view, cx + ((d * (px - 25) + 512) >> 10),
                         cy + ((d * (py - 25) + 512) >> 10), (d * M + 512) >> 10, 0, 1};
        if (c.x < 0) c.x = 0;
        if (c.y < 0) c.y = 0;
        if (c.x + c.width >= e->workWidth) c.width = e->workWidth - 1 - c.x;
        if (c.y + c.width >= e->workHeight) c.width = e->workHeight - 1 - c.y;
        if (!lomu_duqSeqPush(seq, &c, context)) return false;
        // Asked after each push, since the grouping compares just the newest element with the
        // older ones. The list runs on over the scales, so windows of different sizes can agree
        // too.
        if (FDGroupSeqElement(context, seq, e, merged)) return true;
      }
    }
  }
  return false;
}

}  // namespace

// The height field holds the group number here, with -1 for a group already reported. A newest
// element without a partner opens a group. One that joins a reported group takes the -1 and gives
// 0, so a group yields one result.
int32_t FDGroupSeqElement(MHandle, duqSeq* seq, duqFaceEngine* e, duqFaceCand* out) {
  const int32_t n = seq->total;
  if (n < 1) return 0;
  auto* last = static_cast<duqFaceCand*>(lomu_duqGetSeqElem(seq, n - 1, nullptr));
  duqFaceCand* partner = nullptr;
  for (int32_t i = n - 2; i >= 0 && !partner; --i) {
    auto* c = static_cast<duqFaceCand*>(lomu_duqGetSeqElem(seq, i, nullptr));
    if (is_equal(c, last, nullptr)) partner = c;
  }
  if (!partner) {
    last->height = e->nextGroup++;
    return 0;
  }
  last->height = partner->height;
  if (partner->height == -1) return 0;
  partner->height = last->height = -1;
  const int32_t s = (partner->width + last->width + 1) >> 1;
  *out = {partner->score > last->score ? partner->score : last->score, partner->view,
          (partner->x + last->x + 1) >> 1, (partner->y + last->y + 1) >> 1, s, s, 2};
  return 1;
}

void verifyOutputRectangle(MHandle context, duqFaceList* faces, duqFaceEngine* e,
                           GLIM_FDCALLBACK, MHandle) {
  // The rotation's candidate list serves as scratch space here, so what it held before this call
  // is lost.
  duqSeq* seq = e->rotationCands[e->rotation - 1];
  lomu_duqClearSeq(seq);
  for (int32_t i = 0; i < faces->count; ++i) {
    if (!faces->states[i] || faces->verified[i] > 0) continue;
    const int32_t k = cascadeOf(faces->viewCodes[i], e->rotation);
    if (k < 0) continue;
    MRECT& f = faces->rects[i];
    // Working pixels per patch pixel, chosen so that the face becomes 29 patch pixels wide. A face
    // 87 wide gives 3.0 and the patch spans 150 working pixels. The floor of 1 keeps a small face
    // from being enlarged.
    float o = float(f.right - f.left + 1) / 29.0f;
    if (o < 1.0f) o = 1.0f;
    const int32_t d = int32_t(o * 1024.0f);
    const int32_t cx = (f.left + f.right + 1) >> 1, cy = (f.top + f.bottom + 1) >> 1;
    // Cleared first: the zoom leaves no pixel of an earlier face behind.
    std::memset(e->patch->data, 0, size_t(e->patch->step) * kPatch);
    ZoomFDYUV420Y_bilinear_rect(e->patch->data, e->patch->step, e->grey->data, e->grey->step,
                                e->workWidth, e->workHeight, kPatch, kPatch, o, cx, cy);
    lomu_duqIntegral_smallrect(e->patch, e->patchSum, e->squareSum);
    e->nextGroup = 1;
    duqFaceCand m;
    const bool ok = scanPatch(context, e, e->lut[k], faces->viewCodes[i], cx, cy, d, &m);
    // Emptied before the next face, whose windows would otherwise pair with those of this one.
    lomu_duqClearSeq(seq);
    // Read before the next line overwrites the mark with 1.
    const bool keepSquare = faces->verified[i] == DUQ_CONFIRM_ONLY;
    faces->verified[i] = 1;
    if (!ok) {
      faces->states[i] = 0;
      f = {0, 0, 0, 0};
      continue;
    }
    if (keepSquare) {
      duqClearMaskUnder(e, f.left, f.top, f.right - f.left + 1);
      continue;
    }
    duqClearMaskUnder(e, m.x, m.y, m.width);
    // Rounded down to an even side, so a merged width of 59 gives right - left = 58.
    const int32_t side = 2 * (m.width >> 1);
    f = {m.x > 0 ? m.x : 0, m.y > 0 ? m.y : 0, m.x + side, m.y + side};
    if (f.right > e->workWidth - 1) f.right = e->workWidth - 1;
    if (f.bottom > e->workHeight - 1) f.bottom = e->workHeight - 1;
  }
}
