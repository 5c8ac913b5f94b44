#include "bestshot/jni/cfotrel.h"

#include <stdlib.h>
#include <string.h>

#include "bestshot/fotreldetect.h"
#include "bestshot/fotrelapi.h"
#include "platform/mcolor.h"

namespace {

// Burst warnings of the analysis: the results stay usable.
bool isBurstWarning(MRESULT r) {
  return r == FOTREL_CAMERA_SHIFT || r == FOTREL_BODY_MOVE_LARGE || r == FOTREL_LUM_CHANGE;
}

// The toolkit's statuses are negative (a feature tracker that finds nothing
// to track in a frame of a few pixels, for one): to Java such a frame is one
// the engine cannot take, a bad argument.
MRESULT toJavaCode(MRESULT r) { return r < 0 ? MRC_INVALID_PARAM : r; }

void describe(const PIXB_OFFSCREEN* img, MBITMAP* out) { *out = FotrelFrameBitmap(*img); }

bool usableFrame(const PIXB_OFFSCREEN* f, const PIXB_OFFSCREEN* first) {
  return f && f->plane[0] && f->format == PIXB_FORMAT_YCBYCR && f->width > 1 && f->height > 1 &&
         f->pitch[0] >= f->width * 2 && f->width == first->width && f->height == first->height;
}

}  // namespace

CFotrel::CFotrel()
    : m_hEngine(nullptr),
      m_memParam{},
      m_imageSet{},
      m_faceSet{},
      m_faceLists{},
      m_replaceInfo{},
      m_replaceSet{},
      m_candidates{},
      m_candidateFrames{},
      m_srcImgs{},
      m_result(nullptr),
      m_chosenFace{},
      m_chosenCandidate{},
      m_choiceCount(0),
      hasAnalysis_(false),
      m_warning(0),
      m_stop(nullptr) {}

CFotrel::~CFotrel() {}

MRESULT CFotrel::init() {
  if (m_hEngine) FOTREL_UnInit(&m_hEngine);
  hasAnalysis_ = false;
  m_choiceCount = 0;
  releaseResult();
  if (!m_memParam.buffer) m_memParam.buffer = static_cast<uint8_t*>(malloc(FOTREL_ENGINE_BLOCK));
  if (!m_memParam.buffer) return MRC_NO_MEMORY;  // the engine would take a null block for 2
  m_memParam.size = FOTREL_ENGINE_BLOCK;
  m_memParam.callback = &CFotrel::fotrel_callback;
  m_memParam.userData = this;
  return FOTREL_Init(&m_hEngine, &m_memParam);
}

void CFotrel::uninit() {
  if (m_hEngine) FOTREL_UnInit(&m_hEngine);
  m_hEngine = nullptr;
  m_choiceCount = 0;
  hasAnalysis_ = false;
  releaseFaceBlocks();
  free(m_memParam.buffer);
  m_memParam.buffer = nullptr;
  releaseResult();
  for (auto& s : m_srcImgs) s = nullptr;
}

void CFotrel::releaseFaceBlocks() {
  for (auto& l : m_faceLists) {
    free(l.faces);
    l.faces = nullptr;
    l.count = 0;
  }
}

void CFotrel::releaseResult() {
  if (m_result) free(m_result->plane[0]);
  free(m_result);
  m_result = nullptr;
}

MRESULT CFotrel::process(PIXB_OFFSCREEN frames[FOTREL_FRAMES]) {
  if (!frames || !m_memParam.buffer) return MRC_INVALID_PARAM;
  for (int i = 0; i < FOTREL_FRAMES; i++)
    if (!usableFrame(&frames[i], &frames[0])) return MRC_INVALID_PARAM;

  // A fresh engine over the same block: the engine keeps image-level state
  // from its first run, which belongs to that run's burst.
  hasAnalysis_ = false;
  m_warning = 0;
  m_choiceCount = 0;
  releaseResult();
  if (m_hEngine) FOTREL_UnInit(&m_hEngine);
  MRESULT r = FOTREL_Init(&m_hEngine, &m_memParam);
  if (r != MRC_OK) return r;

  m_faceSet = {m_faceLists, FOTREL_FRAMES, 1, 1};
  releaseFaceBlocks();
  for (int i = 0; i < FOTREL_FRAMES; i++) {
    m_srcImgs[i] = &frames[i];
    m_faceLists[i].faces =
        static_cast<FOTREL_FACEINFO*>(calloc(FOTREL_MAX_FACES, sizeof(FOTREL_FACEINFO)));
    if (!m_faceLists[i].faces) {
      releaseFaceBlocks();
      return MRC_NO_MEMORY;
    }
  }
  m_imageSet = {m_srcImgs, nullptr, 0, FOTREL_FRAMES};

  int32_t found[FOTREL_FRAMES] = {};
  r = FOTREL_DetectFaceCounted(FOTREL_DefaultDetector(), &m_imageSet, m_faceLists, found,
                               &CFotrel::fotrel_callback, this);
  if (r != MRC_OK) return toJavaCode(r);
  r = FOTREL_ProcessFrames(m_hEngine, &m_imageSet, 0, &m_faceSet, FOTREL_MAX_FACES);
  if (r != MRC_OK && !isBurstWarning(r)) return toJavaCode(r);
  // Faces of the first frame beyond those kept are left as it shows them.
  m_warning = r == MRC_OK && found[0] > FOTREL_MAX_FACES ? FOTREL_FACES_LEFT : r;

  for (int i = 0; i < FOTREL_MAX_FACES; i++) {
    m_replaceInfo[i] = FOTREL_REPLACEFACEINFO{};
    m_replaceInfo[i].candidates = m_candidates[i];
    m_replaceInfo[i].candidateFrames = m_candidateFrames[i];
  }
  m_replaceSet = {m_replaceInfo, 0};
  r = FOTREL_GetReplaceFaceInfo(m_hEngine, &m_replaceSet);
  if (r != MRC_OK) return r;
  // The records index the candidate arrays and the frames: hold them to
  // their bounds before anything reads them.
  if (m_replaceSet.count < 1 || m_replaceSet.count > FOTREL_MAX_FACES) return MRC_INVALID_PARAM;
  for (int j = 0; j < m_replaceSet.count; j++) {
    const FOTREL_REPLACEFACEINFO& rec = m_replaceInfo[j];
    if (rec.candidateCount < 1 || rec.candidateCount > FOTREL_FRAMES || rec.bestCandidate < 0 ||
        rec.bestCandidate >= rec.candidateCount)
      return MRC_INVALID_PARAM;
    for (int k = 0; k < rec.candidateCount; k++)
      if (rec.candidateFrames[k] < 0 || rec.candidateFrames[k] >= FOTREL_FRAMES)
        return MRC_INVALID_PARAM;
  }
  hasAnalysis_ = true;
  return MRC_OK;
}

MRESULT CFotrel::composeAll(bool useChoices) {
  for (int j = 0; j < m_replaceSet.count; j++) {
    // A cancel that comes after the analysis stops the run here.
    if (stopRequested()) return FOTREL_CANCELLED;
    const FOTREL_REPLACEFACEINFO& rec = m_replaceInfo[j];
    int32_t candidate = rec.bestCandidate;
    if (useChoices)
      for (int k = 0; k < m_choiceCount; k++)
        if (m_chosenFace[k] == j) candidate = m_chosenCandidate[k];
    const MRESULT r = FOTREL_GetResultImg(m_hEngine, &m_imageSet, &m_faceSet, j,
                                          rec.candidateFrames[candidate], &m_result);
    if (r != MRC_OK) return r;
  }
  return MRC_OK;
}

MRESULT CFotrel::getResultImg(MBITMAP* out) {
  if (!out || !hasAnalysis_) return MRC_INVALID_PARAM;
  releaseResult();
  const PIXB_OFFSCREEN* ref = m_srcImgs[0];
  m_result = static_cast<PIXB_OFFSCREEN*>(calloc(1, sizeof(PIXB_OFFSCREEN)));
  if (!m_result) return MRC_NO_MEMORY;
  m_result->format = PIXB_FORMAT_YCBYCR;
  m_result->width = ref->width;
  m_result->height = ref->height;
  m_result->pitch[0] = ref->pitch[0];
  const size_t bytes = size_t(ref->pitch[0]) * size_t(ref->height);
  m_result->plane[0] = static_cast<uint8_t*>(malloc(bytes));
  if (!m_result->plane[0]) {
    releaseResult();
    return MRC_NO_MEMORY;
  }
  // The engine copies the reference in at its first composition only; a
  // picture that starts as the reference is whole whatever is composed.
  memcpy(m_result->plane[0], ref->plane[0], bytes);
  MRESULT r = composeAll(false);
  if (r == MRC_OK) r = holdResult();
  if (r != MRC_OK) return r;
  describe(m_result, out);
  return MRC_OK;
}

// A person whose face the picture does not show from its frame is
// reported as the reference's, and the burst warns.
MRESULT CFotrel::holdResult() {
  int32_t changed = 0;
  const MRESULT r = FOTREL_HoldChoices(m_hEngine, &m_imageSet, &m_faceSet, &m_replaceSet,
                                       &m_result, &changed);
  if (r != MRC_OK || !changed) return r;
  if (m_warning == MRC_OK || m_warning == FOTREL_FACES_LEFT) m_warning = FOTREL_CAMERA_SHIFT;
  return MRC_OK;
}

MRESULT CFotrel::getResultImg(int32_t face, int32_t candidate, MBITMAP* out) {
  if (!out || !hasAnalysis_ || !m_result || face < 0 || face >= m_replaceSet.count ||
      candidate < 0 || candidate >= m_replaceInfo[face].candidateCount)
    return MRC_INVALID_PARAM;
  int k = 0;
  while (k < m_choiceCount && m_chosenFace[k] != face) k++;
  if (k == m_choiceCount) {
    if (m_choiceCount == FOTREL_MAX_FACES) return MRC_INVALID_PARAM;
    m_chosenFace[m_choiceCount++] = face;
  }
  m_chosenCandidate[k] = candidate;
  const MRESULT r = composeAll(true);
  if (r != MRC_OK) return r;
  describe(m_result, out);
  return MRC_OK;
}

int32_t CFotrel::getBestFaceInfo(MRECT* rects, int32_t* indices) const {
  const int32_t n = faceCount();
  for (int i = 0; i < n; i++) {
    const FOTREL_REPLACEFACEINFO& rec = m_replaceInfo[i];
    const FOTREL_FACEINFO& f = rec.candidates[rec.bestCandidate];
    indices[i] = rec.bestCandidate;
    rects[i] = MRECT{f.left, f.top, f.right, f.bottom};
  }
  return n;
}

FOTREL_REPLACEFACEINFO CFotrel::getCurReplaceFaceInfo(int32_t face) const {
  if (face < 0 || face >= faceCount()) return FOTREL_REPLACEFACEINFO{};
  return m_replaceInfo[face];
}

MRESULT CFotrel::getDstBmp(MBITMAP* out, int32_t flag) const {
  if (!out) return MRC_INVALID_PARAM;
  const PIXB_OFFSCREEN* img = flag ? m_result : m_srcImgs[0];
  if (!img || !img->plane[0]) {
    *out = MBITMAP{};
    return MRC_INVALID_PARAM;
  }
  describe(img, out);
  return MRC_OK;
}

int32_t CFotrel::fotrel_callback(int32_t, void* user) {
  const auto* self = static_cast<const CFotrel*>(user);
  return self && self->stopRequested() ? FOTREL_CANCELLED : 0;
}
