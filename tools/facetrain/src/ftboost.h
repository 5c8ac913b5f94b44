// Real AdaBoost over 48-bin LUT weak learners, one cascade stage at a time.
#pragma once
#include <cstdint>
#include <vector>
#include "ftdata.h"

namespace ft {

// Training windows in feature-major layout: element k of every sample lies
// together, so one feature is evaluated over all samples in one sweep.
struct SampleSet {
    bool sparse = false;
    size_t n = 0;
    std::vector<int8_t> label;   // +1 face, -1 not
    std::vector<int32_t> inv;    // inverse norm of the inner 18 x 18 window
    std::vector<int32_t> ii;     // LUT Haar: 21 x 21 integral, [k * n + sample]
    std::vector<uint8_t> gran;   // sparse: four 20 x 20 box-mean planes, [k * n + sample]
};

constexpr int kIntegralSide = kWin + 1;
constexpr int kPlane = kWin * kWin;

SampleSet buildSamples(const std::vector<Window>& pos, const std::vector<Window>& neg, bool sparse);
// Feature values of one feature over all samples.
void featureValues(const SampleSet& s, const std::vector<Term>& terms, int32_t* f);
std::vector<Term> sampleTerms(const Weak& w, bool sparse);

struct BoostOptions {
    int candidates = 2000; // features drawn per round
    int refine = 6;        // sparse: rounds of local search around the best draws
    double hitRate = 0.998;
    uint64_t seed = 1;
};

struct StageStats {
    double trainHit = 0, negPass = 0;
};

// `tune` holds faces kept out of the boosting: the threshold must keep the
// hit rate on them as well as on the training faces (may be empty).
Stage trainStage(const SampleSet& s, const SampleSet& tune, int size, const BoostOptions& opt, StageStats& stats);

} // namespace ft
