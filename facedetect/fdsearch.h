// The detector's search: window positions and sparse evaluation of one
// level, grouping and association of candidates, verification of new faces
// and the pyramid driver.
#pragma once

#include "facedetect/fdcascade.h"
#include "facedetect/fdengine.h"

// Progress callback: the faces known so far (input-image pixels) and the
// caller's value. Its result is ignored.
typedef MRESULT (*GLIM_FDCALLBACK)(GLIM_FACERES* faces, MHandle user);

// Entries of the candidate block for a working side g: room for the window
// positions of any level twice over (the positions, then the entries a
// search keeps behind them). The four rotations share the block: each
// single-scale pass collects its positions anew, and the two-scale region
// works in rotation 1's alone.
int32_t duqCandidateEntries(int32_t side);
int32_t duqCandidateCapacity(const duqFaceEngine* engine);
// 1 when the current level carries the 6-pixel border of small levels.
int32_t duqLevelPadded(const duqFaceEngine* engine);

// Window origins whose centre lies on a set chroma-mask byte; yEnd, xEnd and
// step in 1/1024 level pixel; at most `capacity` entries are written.
void GetFaceCandidatesomni(duqFaceEngine* engine, duqSparseWindow* buffer, int32_t* count,
                           int32_t yEnd, int32_t step, int32_t xEnd, int32_t capacity);
int32_t isInVeryfiedArea(const duqSeq* areas, int32_t position, int32_t rowShift);
void convetSeqtoDetectScale(MHandle context, const duqFaceList* faces, duqSeq* areas,
                            const duqFaceEngine* engine);
void FaceBasedSearching_oneloop_sparse(MHandle context, const duqFaceList* faces,
                                       duqSparseCascade* cascade, duqSparseWindow* buffer,
                                       int32_t rotation, int32_t count, duqSeq* out,
                                       duqFaceEngine* engine, int32_t step, int32_t k,
                                       int32_t capacity);
void FaceBasedSearching_oneloop_2scale_sparse(MHandle context, const duqFaceList* faces,
                                              duqSparseCascade* cascade,
                                              duqSparseWindow* buffer, int32_t rotation,
                                              int32_t count, duqSeq* out, duqFaceEngine* engine,
                                              int32_t step, int32_t k, int32_t capacity);
// Records an accepted window and one neighbour (right, else below) that the
// cascade accepts too; `nextPosition` is the following entry's (-1 none).
void GreedySearchFaceCandidate(MHandle context, const duqSparseWindow* entry,
                               int32_t nextPosition, duqSparseCascade* cascade, duqSeq* out,
                               int32_t score, int32_t k, int32_t rotation,
                               const duqFaceEngine* engine);

// Same face: centres within a quarter of the larger width, widths within 1.5.
int32_t is_equal(const void* a, const void* b, void* unused);
void ReduceSearchSpace(MHandle context, duqSeq* cands, duqSeq* out, duqFaceEngine* engine);
int32_t DataAssociationandCallback(duqFaceList* faces, duqFaceEngine* engine, duqSeq* cands,
                                   duqSeq* scratch, MHandle context, GLIM_FACERES* output,
                                   GLIM_FDCALLBACK callback, MHandle user);
void duqFinalCompletion(duqFaceList* faces, duqFaceEngine* engine, duqSeq* pool, duqSeq* scratch,
                        MHandle context);
// Entries of the face list with a non-zero state: faces rejected by the
// verification (state 0) do not hold a place of the face limit.
int32_t duqLiveFaces(const duqFaceList* faces);
// Clears the mask bytes under the working square (x, y, side).
void duqClearMaskUnder(duqFaceEngine* engine, int32_t x, int32_t y, int32_t side);
// True when the candidate's square and a live face overlap by more than half
// of the smaller of the two: the same face again, a few pixels off.
bool duqCoversLiveFace(const duqFaceList* faces, const duqFaceCand& c);
// Slot for a new face: the first one a rejected face left (state 0), else
// the next one behind the list.
int32_t duqFreeSlot(const duqFaceList* faces);

// Verified flag of a face from a group of more than two detections found
// while modes 2 and 8 sweep the rotations: the verification must confirm it
// (or reject it) but leaves its square as the group placed it.
constexpr int32_t DUQ_CONFIRM_ONLY = -1;

void verifyOutputRectangle(MHandle context, duqFaceList* faces, duqFaceEngine* engine,
                           GLIM_FDCALLBACK callback, MHandle user);
int32_t FDGroupSeqElement(MHandle context, duqSeq* seq, duqFaceEngine* engine, duqFaceCand* out);

// Pairs the sequence's last element (FDGroupSeqElement); on a pair clears
// the chroma mask under the merged square grown by 0.15 of its side on each
// edge, makes a frontal view 16 r into 16 r - 1, appends it to `merged` and
// associates that sequence. 1 on a pair, else 0. Not called by the search.
int32_t FDGroupSeqEleandDataAssociation(MHandle context, duqSeq* seq, duqSeq* merged,
                                        duqFaceList* faces, duqFaceEngine* engine,
                                        GLIM_FACERES* output, GLIM_FDCALLBACK callback,
                                        MHandle user);
// Appends the four cascade sequences to the all-candidates sequence; that
// sequence, or null when an append fails.
duqSeq* CollectRemainRect(MHandle context, duqFaceEngine* engine);
// Drops the elements already paired (height -1) and gives the others their
// width as height, through `scratch`; 0 when an append fails.
int32_t FDPurifyFaceSeqEle(MHandle context, duqSeq* seq, duqSeq* scratch);
// Edge map of the image whose 32-bit integral is `sum` ((W + 1) x (H + 1)):
// across (1), at every second row and third column, the left half x half
// block minus the right one; else, at every third row and second column, the
// upper block minus the lower one. A response r gives r >> 4, 255 from 4096
// up, 0 when not positive; `mapSum` receives the map's 32-bit integral. 0,
// or 2 when an image is missing or cannot hold the map.
int32_t lomu_GetHaarEdgeSumMap(const duqImage* sum, duqImage* map, duqImage* mapSum,
                               int32_t across, int32_t half);

// 0, or 4 when a sequence cannot be created; releases *storage.
MRESULT lomu_duqHaarDetectObjects(MHandle context, MHandle handle, duqMemStorage** storage,
                                  GLIM_FDCALLBACK callback, MHandle user);
// 2 for null arguments, 4 when the storage cannot be had, else the search's.
MRESULT GLIM_StillImageFaceDetection(MHandle context, MHandle handle, PIXB_OFFSCREEN* image,
                                     GLIM_FACERES* result, GLIM_FDCALLBACK callback, MHandle user);
