/*
 * Turns labelled windows into a transposed sample set and boosts one cascade stage on it. Each
 * round draws random features, scores them in parallel under the current sample weights, keeps the
 * one with the lowest bound, fills its lookup table from its bin histograms and reweights the
 * samples. Scoring leaves each sample's bin in a scratch buffer, and the reweighting reads it from
 * there. After the last round the threshold comes from the summed outputs of training and held-out
 * faces.
 */
#include "ftboost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace ft {

SampleSet buildSamples(const std::vector<Window>& pos, const std::vector<Window>& neg, bool sparse) {
    SampleSet s;
    s.sparse = sparse;
    s.n = pos.size() + neg.size();
    s.label.resize(s.n);
    s.inv.resize(s.n);
    const size_t n = s.n;
    // One row of n values per table element: element k of sample i sits at k * n + i. A worker
    // writes only the columns of its own samples, so no lock is needed.
    if (sparse) s.gran.assign(size_t(4) * kPlane * n, 0);
    else s.ii.assign(size_t(kIntegralSide) * kIntegralSide * n, 0);
    parallelFor(n, [&](size_t b, size_t e, int) {
        Level lv;
        for (size_t i = b; i < e; ++i) {
            const Window& w = i < pos.size() ? pos[i] : neg[i - pos.size()];
            s.label[i] = i < pos.size() ? 1 : -1;
            lv.img.w = lv.img.h = kWin;
            lv.img.px = w;
            buildLevel(lv, sparse);
            s.inv[i] = windowInverseNorm(lv, 0, 0);
            if (sparse)
                for (size_t k = 0; k < size_t(4) * kPlane; ++k) s.gran[k * n + i] = lv.planes[k];
            else
                for (size_t k = 0; k < lv.ii.size(); ++k) s.ii[k * n + i] = lv.ii[k];
        }
    });
    return s;
}

void featureValues(const SampleSet& s, const std::vector<Term>& terms, int32_t* f) {
    const size_t n = s.n;
    // An empty set returns before f is touched; trainStage relies on this when there are no
    // held-out faces.
    if (n == 0) return;
    std::fill(f, f + n, 0);
    for (const Term& t : terms) {
        const int32_t w = t.weight;
        if (s.sparse) {
            const uint8_t* src = s.gran.data() + size_t(t.offset) * n;
            for (size_t i = 0; i < n; ++i) f[i] += w * src[i];
        } else {
            const int32_t* src = s.ii.data() + size_t(t.offset) * n;
            for (size_t i = 0; i < n; ++i) f[i] += w * src[i];
        }
    }
}

// The strides passed here must match the rows laid out by buildSamples, because a term's offset is
// used directly as the row index.
std::vector<Term> sampleTerms(const Weak& w, bool sparse) {
    return sparse ? sparseTerms(w.sparse, kWin, kPlane) : haarTerms(w.haar, 1024, kIntegralSide);
}

namespace {

struct Scratch {
    std::vector<int32_t> f;
    std::vector<uint8_t> bin;
    std::vector<int64_t> z, low, high;
};

struct Scored {
    Weak weak;
    double z = std::numeric_limits<double>::infinity();
    double wp[kBins] = {}, wn[kBins] = {};
};

// Fits the bin map to the feature's value range, fills the weighted bin
// histograms and the Real AdaBoost bound Z = 2 sum sqrt(W+ W-).
void score(const SampleSet& s, const std::vector<double>& weight, Scored& c, Scratch& sc) {
    const size_t n = s.n;
    sc.f.resize(n);
    sc.bin.resize(n);
    featureValues(s, sampleTerms(c.weak, s.sparse), sc.f.data());
    // The range is estimated from a subsample: n = 10000 gives step 4 and 2500 values, then lo =
    // 25, so about 1% is cut off at each end. At least one sample is needed to start the heaps.
    size_t step = std::max<size_t>(1, n / 2048);
    sc.z.clear();
    for (size_t i = 0; i < n; i += step)
        sc.z.push_back(static_cast<int32_t>(static_cast<uint32_t>(s.inv[i]) * static_cast<uint32_t>(sc.f[i])));
    // The values of rank lo and hi (from 0) in one pass: the largest of the
    // lo + 1 smallest and the smallest of the lo + 1 largest, each kept in a
    // heap whose top is the value a newcomer must beat.
    const size_t lo = sc.z.size() / 100, keep = lo + 1;
    sc.low.assign(sc.z.begin(), sc.z.begin() + keep);
    sc.high.assign(sc.z.begin(), sc.z.begin() + keep);
    std::make_heap(sc.low.begin(), sc.low.end());
    std::make_heap(sc.high.begin(), sc.high.end(), std::greater<int64_t>());
    for (size_t i = keep; i < sc.z.size(); ++i) {
        const int64_t v = sc.z[i];
        if (v < sc.low.front()) {
            std::pop_heap(sc.low.begin(), sc.low.end());
            sc.low.back() = v;
            std::push_heap(sc.low.begin(), sc.low.end());
        }
        if (v > sc.high.front()) {
            std::pop_heap(sc.high.begin(), sc.high.end(), std::greater<int64_t>());
            sc.high.back() = v;
            std::push_heap(sc.high.begin(), sc.high.end(), std::greater<int64_t>());
        }
    }
    int64_t zlo = sc.low.front();
    int64_t zhi = sc.high.front();
    c.z = std::numeric_limits<double>::infinity();
    // Too narrow a range to spread over the bins: the candidate keeps an infinite bound, and its
    // histograms and sc.bin are not refreshed.
    if (zhi - zlo < 1024) return;
    // lutBin shifts right by 14 and then by 21, hence 2^35. A range of 2^24 gives u = 96256: the
    // top value becomes y = 1024, and 96256 x 1024 >> 21 is 47, the last bin. The cap of 2^30
    // takes effect for ranges below 1504.
    double u = 47.0 * 34359738368.0 / static_cast<double>(zhi - zlo); // 47 x 2^35 / range
    c.weak.scale = static_cast<int32_t>(std::min(u, 1073741824.0));
    c.weak.offset = static_cast<int32_t>(-zlo);
    std::fill(c.wp, c.wp + kBins, 0.0);
    std::fill(c.wn, c.wn + kBins, 0.0);
    for (size_t i = 0; i < n; ++i) {
        int b = lutBin(c.weak.offset, c.weak.scale, s.inv[i], sc.f[i]);
        sc.bin[i] = static_cast<uint8_t>(b);
        (s.label[i] > 0 ? c.wp : c.wn)[b] += weight[i];
    }
    double z = 0;
    for (int b = 0; b < kBins; ++b) z += std::sqrt(c.wp[b] * c.wn[b]);
    c.z = 2 * z;
}

Weak drawWeak(Rng& rng, bool sparse) {
    Weak w;
    if (sparse) {
        // Low orders are cheaper and carry most of the signal.
        static const int orders[] = {1, 1, 1, 2, 2, 2, 3, 3, 4, 4};
        w.sparse = randomSparse(rng, orders[rng.below(10)]);
    } else {
        w.haar = randomHaar(rng, rng.below(11));
    }
    return w;
}

// Best of a list of candidates, scored in parallel; ties go to the lower index.
Scored bestOf(const SampleSet& s, const std::vector<double>& weight, std::vector<Weak>& cands) {
    std::vector<Scored> best(threadCount());
    std::vector<size_t> bestIdx(threadCount(), SIZE_MAX);
    parallelFor(cands.size(), [&](size_t b, size_t e, int t) {
        Scratch sc;
        Scored c;
        for (size_t i = b; i < e; ++i) {
            c.weak = cands[i];
            score(s, weight, c, sc);
            if (c.z < best[t].z) { best[t] = c; bestIdx[t] = i; }
        }
    });
    size_t pick = 0;
    for (size_t t = 1; t < best.size(); ++t)
        if (best[t].z < best[pick].z || (best[t].z == best[pick].z && bestIdx[t] < bestIdx[pick])) pick = t;
    return best[pick];
}

} // namespace

namespace {

// Gives up the lowest (1 - hitRate) share: 1000 sums at 0.998 give k = 2, so the two smallest may
// fail. One is subtracted because a window passes only with a sum above the threshold. An empty
// list gives the maximum, which the std::min in trainStage then ignores.
int32_t thresholdFor(std::vector<int32_t> sums, double hitRate) {
    if (sums.empty()) return std::numeric_limits<int32_t>::max();
    std::sort(sums.begin(), sums.end());
    size_t k = static_cast<size_t>((1.0 - hitRate) * sums.size());
    return sums[std::min(k, sums.size() - 1)] - 1;
}

} // namespace

Stage trainStage(const SampleSet& s, const SampleSet& tune, int size, const BoostOptions& opt, StageStats& stats) {
    const size_t n = s.n;
    size_t np = 0;
    for (size_t i = 0; i < n; ++i) np += s.label[i] > 0;
    std::vector<double> weight(n);
    // Each class starts with half of the total weight, however uneven the counts: 100 faces and
    // 400 others get 0.005 and 0.00125 each.
    for (size_t i = 0; i < n; ++i) weight[i] = s.label[i] > 0 ? 0.5 / np : 0.5 / (n - np);
    std::vector<int32_t> sum(n, 0), tuneSum(tune.n, 0), tuneF(tune.n);
    Stage stage;
    Scratch sc;
    const double eps = 0.5 / n;
    for (int round = 0; round < size; ++round) {
        Rng rng(mixSeed(opt.seed, 1000 + round));
        std::vector<Weak> cands;
        for (int i = 0; i < opt.candidates; ++i) cands.push_back(drawWeak(rng, s.sparse));
        Scored best = bestOf(s, weight, cands);
        for (int r = 0; s.sparse && r < opt.refine; ++r) {
            std::vector<Weak> near;
            for (int i = 0; i < 64; ++i) {
                Weak w = best.weak;
                w.sparse = mutateSparse(best.weak.sparse, rng);
                near.push_back(w);
            }
            Scored b = bestOf(s, weight, near);
            if (b.z < best.z) best = b;
        }
        // Refills sc.bin for the winner; bestOf kept its bins in scratch buffers that are gone by
        // now.
        score(s, weight, best, sc);
        for (int b = 0; b < kBins; ++b) {
            // eps keeps an empty bin away from log(0), and a bin empty in both classes gets 0.
            // With n = 1000, W+ = 0.01 and W- = 0, h = 0.5 ln 21 = 1.52, stored as 1559. The clamp
            // limits entries to 8192 in size, which fits int16_t.
            double h = 0.5 * std::log((best.wp[b] + eps) / (best.wn[b] + eps));
            h = std::max(-8.0, std::min(8.0, h));
            best.weak.lut[b] = static_cast<int16_t>(std::lround(h * 1024));
        }
        double total = 0;
        for (size_t i = 0; i < n; ++i) {
            // The rounded table entry is used, not the double it came from, so the weights follow
            // the output that is stored.
            int16_t h = best.weak.lut[sc.bin[i]];
            sum[i] += h;
            weight[i] *= std::exp(-s.label[i] * h / 1024.0);
            total += weight[i];
        }
        for (double& w : weight) w /= total;
        // Held-out faces only add up their outputs and never influence weights or feature choice.
        // tune needs the same kind of tables as s, since the terms follow s.sparse.
        featureValues(tune, sampleTerms(best.weak, s.sparse), tuneF.data());
        for (size_t i = 0; i < tune.n; ++i)
            tuneSum[i] += best.weak.lut[lutBin(best.weak.offset, best.weak.scale, tune.inv[i], tuneF[i])];
        stage.weak.push_back(best.weak);
    }
    std::vector<int32_t> ps;
    for (size_t i = 0; i < n; ++i)
        if (s.label[i] > 0) ps.push_back(sum[i]);
    stage.threshold = std::min(thresholdFor(ps, opt.hitRate), thresholdFor(tuneSum, opt.hitRate));
    size_t hit = 0, negPass = 0;
    for (size_t i = 0; i < n; ++i)
        if (sum[i] > stage.threshold) (s.label[i] > 0 ? hit : negPass)++;
    stats.trainHit = np ? double(hit) / np : 0;
    stats.negPass = n > np ? double(negPass) / (n - np) : 0;
    return stage;
}

} // namespace ft
