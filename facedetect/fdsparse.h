// Sparse cascade evaluation over the granule planes of a pyramid level.
#pragma once

#include "facedetect/fdcascade.h"
#include "facedetect/fdengine.h"

// Binds the cascade: the three integral records, whose 16-bit and squared
// rows must hold 1 << shift entries (packed positions are element indices
// in them), and the four granule planes, which must lie one after another
// with equal steps. 0, or 2 for records it cannot use.
int32_t duqInitialSparseCascade_32shift(duqSparseCascade* cascade, const duqImage* sum,
                                        const duqImage* sqsum, const duqImage* sum16,
                                        duqImage* const planes[4]);
int32_t duqSetImagesForSparseClassifierCascade(duqSparseCascade* cascade, double scale);
// Inverse norms 2^28 / sqrt(area * sumsq - sum^2) of the windows; 0 for a
// flat window or one whose inner window is not inside both integrals.
void lomu_ComputeSparseInvVar_32shift(const duqSparseCascade* cascade, int32_t scaleIndex,
                                      duqSparseWindow* windows, int32_t count);
// Runs stages start .. count - 1: 1 when all pass, -i when stage i fails
// (0 for stage 0); the score is the mean margin of the stages run. A window
// outside the planes, a rotation outside 1..4 or a start outside the stages
// gives 0 and leaves the score.
int32_t runSparseClassifier_32shift(const duqSparseCascade* cascade, const duqSparseWindow* window,
                                    int32_t rotation, int32_t* score, int32_t start);
// The same outcome from stage 0 without the score (the search's
// pre-filters, which look at the outcome alone).
int32_t duqSparseOutcome(const duqSparseCascade* cascade, const duqSparseWindow* window,
                         int32_t rotation);

// For tools and tests: the sum of one stage at a window.
int32_t duqSparseStageSum(const duqSparseCascade* cascade, int32_t stage,
                          const duqSparseWindow* window, int32_t rotation);
