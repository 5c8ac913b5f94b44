// Helpers of the grouping family that the search itself does not call:
// pairing with an immediate association, collecting the cascade sequences,
// purging paired elements, and a Haar edge map with its integral.
#include "facedetect/fdintegral.h"
#include "facedetect/fdsearch.h"

namespace {

// Points into the sequence itself, with no check of i here, so callers keep i below total and copy
// the element before changing it.
duqFaceCand* elem(const duqSeq* s, int32_t i) {
  return static_cast<duqFaceCand*>(lomu_duqGetSeqElem(s, i, nullptr));
}

}  // namespace

int32_t FDGroupSeqEleandDataAssociation(MHandle context, duqSeq* seq, duqSeq* merged,
                                        duqFaceList* faces, duqFaceEngine* e,
                                        GLIM_FACERES* output, GLIM_FDCALLBACK callback,
                                        MHandle user) {
  if (!seq || !merged || !faces || !e) return 0;
  duqFaceCand m;
  if (!FDGroupSeqElement(context, seq, e, &m)) return 0;
  // Widens the cleared square on all sides: a width of 100 gives u = 14 and a side of 128. The
  // height is not used.
  const int32_t u = (m.width * 307) >> 11;  // 0.15 of the side on each edge
  duqClearMaskUnder(e, m.x - u, m.y - u, m.width + 2 * u);
  // Lowers a view of exactly 16 times the rotation by one, so 32 under rotation 2 becomes 31. This
  // must happen before the push, which hands m on to the association.
  if (m.view == 16 * e->rotation) m.view = 16 * e->rotation - 1;
  if (!lomu_duqSeqPush(merged, &m, context)) return 0;
  // Works on the whole merged sequence, including elements pushed by earlier calls, and runs only
  // once the push has succeeded.
  DataAssociationandCallback(faces, e, merged, e->scratchCands, context, output, callback, user);
  return 1;
}

// Appends to allCands without clearing it, so a caller wanting only the current candidates must
// empty it first. A failed push returns null but leaves the elements added so far.
duqSeq* CollectRemainRect(MHandle context, duqFaceEngine* e) {
  if (!e || !e->allCands) return nullptr;
  for (duqSeq* from : e->cascadeCands) {
    if (!from) continue;
    for (int32_t i = 0; i < from->total; ++i)
      if (!lomu_duqSeqPush(e->allCands, elem(from, i), context)) return nullptr;
  }
  return e->allCands;
}

int32_t FDPurifyFaceSeqEle(MHandle context, duqSeq* seq, duqSeq* scratch) {
  if (!seq || !scratch) return 0;
  // The two sequences must be different, or this would drop the input before it is read.
  lomu_duqClearSeq(scratch);
  for (int32_t i = 0; i < seq->total; ++i) {
    duqFaceCand c = *elem(seq, i);
    // A height of -1 marks an element to be dropped; survivors get their height reset to the
    // width.
    if (c.height == -1) continue;
    c.height = c.width;
    if (!lomu_duqSeqPush(scratch, &c, context)) return 0;
  }
  // seq is emptied only after all survivors are in scratch, so a failure in the first pass leaves
  // it whole. The copy back keeps their order.
  lomu_duqClearSeq(seq);
  for (int32_t i = 0; i < scratch->total; ++i)
    if (!lomu_duqSeqPush(seq, elem(scratch, i), context)) return 0;
  lomu_duqClearSeq(scratch);
  return 1;
}

int32_t lomu_GetHaarEdgeSumMap(const duqImage* sum, duqImage* map, duqImage* mapSum,
                               int32_t across, int32_t half) {
  if (!sum || !map || !mapSum || !sum->data || !map->data || half < 1 ||
      sum->depth != DUQ_DEPTH_32S || map->depth != DUQ_DEPTH_8U)
    return 2;
  // The integral has one more row and column than its image.
  const int32_t W = sum->width - 1, H = sum->height - 1;
  // Window of the two halves side by side (across) or one above the other.
  const int32_t ww = across ? 2 * half : half, wh = across ? half : 2 * half;
  // The window moves by 3 along the direction of its two halves and by 2 across it.
  const int32_t sx = across ? 3 : 2, sy = across ? 2 : 3;
  if (W < ww || H < wh) return 2;
  // Counts the windows that fit: W = 24 with half = 4 across gives (24 - 8) / 3 + 1 = 6 columns,
  // the last one ending at 23.
  const int32_t cols = (W - ww) / sx + 1, rows = (H - wh) / sy + 1;
  if (map->width < cols || map->height < rows || mapSum->width < cols + 1 ||
      mapSum->height < rows + 1)
    return 2;
  const int32_t row = sum->step / 4;
  const auto* I = reinterpret_cast<const int32_t*>(sum->data);
  auto box = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    // Wrapping sums: the integral itself wraps for very large images.
    return int32_t(uint32_t(I[(y + h) * row + x + w]) - uint32_t(I[y * row + x + w]) -
                   uint32_t(I[(y + h) * row + x]) + uint32_t(I[y * row + x]));
  };
  for (int32_t i = 0; i < rows; ++i) {
    uint8_t* out = map->data + i * map->step;
    for (int32_t j = 0; j < cols; ++j) {
      const int32_t x = j * sx, y = i * sy;
      const int64_t r = across ? int64_t(box(x, y, half, half)) - box(x + half, y, half, half)
                               : int64_t(box(x, y, half, half)) - box(x, y + half, half, half);
      // Only a brighter first half leaves a value: a difference of 800 gives 50, negative ones
      // give 0, and 4096 or more saturates.
      out[j] = uint8_t(r <= 0 ? 0 : r >= 4096 ? 255 : r >> 4);
    }
  }
  // Narrows the map for a moment so that the integral covers just the cells filled above, then
  // restores the caller's dimensions.
  const int32_t mw = map->width, mh = map->height;
  map->width = cols;
  map->height = rows;
  lomu_duqIntegral(map, mapSum, nullptr);
  map->width = mw;
  map->height = mh;
  return 0;
}
