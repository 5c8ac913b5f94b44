// Global-motion feature tracker: feature points of a reference frame tracked
// forward and back into later frames; the robust mean of their displacements
// is the frame's translation.
//
// (dx, dy) = reference position - tracked position: the frame shows at
// (x - dx, y - dy) what the reference shows at (x, y). Results are the
// vision kit's status codes (0, negative on failure).
#pragma once

#include "imaging/cmarray.h"

typedef struct _tagKOMG_Tracker KOMG_Tracker;

// Frame data of GlobalMatching: 4 and 8 an 8-bit luma plane used in place
// (rows width rounded up to 4 bytes), 1 and 2 RGB and BGR bytes (rows of
// (24 * width + 31) / 32 * 4 bytes), 16 packed Y Cb Y Cr (rows of 2 * width
// rounded up to 4).
enum : int32_t {
  KOMG_INPUT_RGB24 = 1, KOMG_INPUT_BGR24 = 2, KOMG_INPUT_LUMA = 4, KOMG_INPUT_LUMA8 = 8,
  KOMG_INPUT_YCBYCR = 16,
};

// Status of a tracking call.
enum : int32_t {
  KOMG_TRACK_OK = 0,
  KOMG_TRACK_NONE_CONSIDERED = 1,  // no point tracked both ways inside the frame
  KOMG_TRACK_NONE_ACCEPTED = 2,    // none passed the back-track and motion tests
  KOMG_TRACK_FEW_ACCEPTED = 3,     // removal's tracker: a third of the points or fewer passed
};

// Too few points agreed for a robust mean: no offset to report.
constexpr int32_t KOMG_STS_TOO_FEW_POINTS = -201;

// The smallest frame whose reference points can be found (a 5 x 4 grid of
// cells inside a 10-pixel border): a smaller one gives -2 when its points
// are detected.
constexpr int32_t KOMG_MIN_WIDTH = 25;
constexpr int32_t KOMG_MIN_HEIGHT = 24;

// Bytes of a pool (a memory context of its own) that holds one tracker of
// width x height through creation, detection and any number of tracking
// calls, whatever the frame size; 0 for sizes no pool can hold.
uint32_t ZELKKOMG_PoolBytes(int32_t width, int32_t height);
// 0, -2 for a null holder, -3 when an allocation fails (nothing kept).
int32_t ZELKKOMG_CreateTracker(KOMG_Tracker** tracker, int32_t width, int32_t height,
                               int32_t inputType, int32_t unused1, int32_t unused2,
                               MHandle memory);
void ZELKKOMG_DestroyTracker(MHandle memory, KOMG_Tracker** tracker);
// The first call detects the reference points, later calls track them.
// status (may be null) as above. KOMG_STS_TOO_FEW_POINTS: the offset of this
// frame is unknown (no reference points, or too few that agree; for the
// removal's tracker also when no point came back within the motion limit
// of 0.08 x width); (0, 0) is written and the tracker stays usable.
int32_t ZELKKOMG_GlobalMatching(MHandle memory, KOMG_Tracker* tracker, const uint8_t* frame,
                                float* dx, float* dy, int32_t* status);
// Reference points truncated toward zero.
int32_t ZELKKOMG_GetFeaturePoints(const KOMG_Tracker* tracker, cmPoint* points, int32_t* count);
// Reference points rounded to nearest.
void ZELKKOMG_GetPoint(const KOMG_Tracker* tracker, cmPoint* points, int32_t* count);
void ZELKKOMG_SetDirection(KOMG_Tracker* tracker, int32_t direction);
// Spread (largest - smallest) of the kept displacements per axis.
int32_t ZELKKOMG_GetMaxOffsetDelta(const KOMG_Tracker* tracker, float* x, float* y);
// Rotation magnitude in degrees from the inlier pairs.
int32_t ZELKKOMG_GetRotateAngle(const KOMG_Tracker* tracker, float* degrees);
// The turn and zoom of the last tracked frame against the reference: the
// similarity that carries the reference points onto the tracked ones,
// fitted by least squares to the inlier pairs with the pairs that miss it
// (movers, lost points) left out. degrees > 0 turns the picture clockwise
// as seen (rows grow downward); scale > 1 shows the scene larger. 0, or
// KOMG_STS_TOO_FEW_POINTS with (0, 1) when fewer than six pairs agree or
// they do not spread.
int32_t ZELKKOMG_GetSimilarity(const KOMG_Tracker* tracker, float* degrees, float* scale);
// The same fit over the pairs whose reference point `moving` (user, x, y)
// does not call a mover's: a second look when movers carry most of the
// points. 0; KOMG_STS_TOO_FEW_POINTS as above; CM_STS_NULL without a test.
typedef bool (*KOMG_PointTest)(void* user, double x, double y);
int32_t ZELKKOMG_GetSimilarityBeside(const KOMG_Tracker* tracker, KOMG_PointTest moving, void* user,
                                     float* degrees, float* scale);
// grey = (306 R + 601 G + 117 B + 512) >> 10; order 0 reads R, G, B.
int32_t CM_RGB24ToGrey(const uint8_t* source, int32_t width, int32_t height, cmImage* destination,
                       int32_t order);

// The best-shot library's tracker: no status, input types 1, 2, 4 and 8, a
// 30-pixel motion limit, no inside test and no inlier bookkeeping.
int32_t FOTRELKOMG_CreateTracker(KOMG_Tracker** tracker, int32_t width, int32_t height,
                                 int32_t inputType, int32_t unused1, int32_t unused2,
                                 MHandle memory);
int32_t FOTRELKOMG_GlobalMatching(MHandle memory, KOMG_Tracker* tracker, const uint8_t* frame,
                                  float* dx, float* dy);
// Turn of the last tracked frame against the reference, in degrees,
// clockwise on screen positive: the least-squares rotation of the pairs the
// tracking accepted (reference point onto tracked point, about their
// centres), fitted again without the pairs it leaves more than 1.5 pixels
// (or three times the median) off. 0 with `known` false when fewer than
// eight pairs, or pairs spread over less than a tenth of the frame, remain.
int32_t KOMG_GetTurn(const KOMG_Tracker* tracker, float* degrees, bool* known);
// Motion of the last tracked frame against the reference: the turn, zoom
// and shift that carry a reference point (x, y) onto the frame's,
// (a x - b y + tx, b x + a y + ty), model = {a, b, tx, ty}, fitted by least
// squares to the pairs the tracking accepted, again and again without the
// pairs that miss it by more than three times the median miss (and more
// than a pixel). {1, 0, 0, 0} with `known` false when fewer than eight
// pairs, or pairs spread over less than a tenth of the frame, remain.
int32_t KOMG_GetMotion(const KOMG_Tracker* tracker, float model[4], bool* known);
