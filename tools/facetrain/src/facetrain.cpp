// facetrain: trains the face detector's built-in cascades on the build machine.
//   facetrain list
//   facetrain train --table NAME --state DIR --data DIR --negatives FILE [options]
//   facetrain dump --seed N --count N           (windows, features and values for checks)
//   facetrain selftest
//   facetrain show --table NAME FILE            (stage summary of a base table)
//   facetrain rates --table NAME --data DIR FILE (held-out faces passed, upright and turned)
//   facetrain detect --photos CACHE --names FILE TABLE=FILE...   (host detection)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ftboost.h"

using namespace ft;

namespace {

struct TableSpec {
    const char* name;
    bool sparse;
    const char* view;
    int stages, weak;
    bool blur;
    int variants; // augmented copies per face: more where faces are few
    // From this stage on the negatives also hold the faces of the training set
    // turned by a quarter or half turn (the detector runs each cascade in four
    // rotations) and windows of padded coarse levels; -1: never (--hard-from
    // sets it for a run).
    int hardFrom;
    // Stages the engine runs: the rest only keep the table's layout and are
    // written as stages that pass every window (--runs sets it for a run).
    int runs;
    // Stages trained of the `stages` planned (--stages sets it for a run).
    int trained;
    // Augmented faces also vary in brightness and contrast (--light 0/1).
    bool light;
    // Negatives mined for each stage (--negcount sets it for a run).
    int negatives;
    // Share of the training faces each stage must keep (--hit sets it).
    double hit;
};

// Stage and weak-classifier counts the engine was sized for, and the stages
// it runs: all but the small-face table's last two.
const TableSpec kTables[] = {
    {"duqFaceModelTable", false, "frontal", 13, 650, false, 3, -1, 13, 13, false, 10000, 0.9995},
    // Stages 6 on learn from the turned faces and padded coarse levels too.
    {"duqSmallFaceSparseModelTable", true, "frontal", 12, 585, true, 3, 6, 10, 12, false, 10000, 0.9995},
    // The profile tables: twice the negatives per stage, each stage keeping
    // 99.8% (LUT) or 99.6% (sparse) of the training faces rather than 99.95%
    // (the few profile faces, eight copies each, are learnt by heart; stricter
    // stages lose a few unseen profiles and pass far fewer false windows; each
    // table takes the share with the fewest false windows on the face-free
    // photos among those keeping the held-out profiles of the table it
    // replaced), faces in more light,
    // and from stage 6 on the negatives also hold the profile and frontal
    // training faces a quarter or half turn off, which the engine's four
    // rotations would otherwise take for profiles.
    {"duqFaceModelTableyaw60", false, "turned", 14, 793, false, 8, 6, 14, 14, true, 20000, 0.998},
    {"duqFaceSparseModelTableyaw60", true, "turned", 14, 815, false, 8, 6, 14, 14, true, 20000, 0.996},
    {"duqFaceModelTableRoll30", false, "roll", 13, 693, false, 4, -1, 13, 13, false, 10000, 0.9995},
    {"duqFaceSparseModelTableRoll30", true, "roll", 13, 699, false, 4, -1, 13, 13, false, 10000, 0.9995},
    // Sized for 18 stages; the built-in table holds the first 16.
    {"duqFaceSparseModelTable", true, "frontal", 18, 1353, false, 3, -1, 18, 16, false, 10000, 0.9995},
};

const TableSpec* findTable(const std::string& name) {
    for (const TableSpec& t : kTables)
        if (name == t.name) return &t;
    return nullptr;
}

// 3, 10, 15, 20, 30, then growing evenly from 40 so that the sizes add up to total.
std::vector<int> stageSizes(int stages, int total) {
    std::vector<int> s = {3, 10, 15, 20, 30};
    s.resize(std::min<size_t>(s.size(), stages));
    int used = 0;
    for (int v : s) used += v;
    int m = stages - static_cast<int>(s.size());
    if (m <= 0) return s;
    double last = 2.0 * (total - used) / m - 40;
    for (int i = 0; i < m; ++i) {
        double v = m == 1 ? total - used : 40 + (last - 40) * i / (m - 1);
        s.push_back(std::max(1, std::min(150, static_cast<int>(std::lround(v)))));
    }
    int sum = 0;
    for (int v : s) sum += v;
    for (int i = stages - 1; sum != total && i >= 5; --i) {
        int d = std::max(-s[i] + 1, std::min(150 - s[i], total - sum));
        s[i] += d;
        sum += d;
    }
    return s;
}

struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opt;
    std::string get(const std::string& k, const std::string& def = "") const {
        for (auto& o : opt)
            if (o.first == k) return o.second;
        return def;
    }
};

Args parseArgs(int argc, char** argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && i + 1 < argc) {
            a.opt.push_back({argv[i] + 2, argv[i + 1]});
            ++i;
        } else {
            a.pos.push_back(argv[i]);
        }
    }
    return a;
}

// Round trip through the text written to the log, so that a resumed run and
// an unbroken one take the same figure.
double viaText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return std::strtod(buf, nullptr);
}

double passRate(const Cascade& c, const std::vector<Window>& ws, std::vector<Window>* kept) {
    if (ws.empty()) return 0;
    std::vector<char> ok(ws.size());
    parallelFor(ws.size(), [&](size_t b, size_t e, int) {
        Level lv;
        LevelCascade lc;
        for (size_t i = b; i < e; ++i) {
            lv.img.w = lv.img.h = kWin;
            lv.img.px = ws[i];
            buildLevel(lv, c.sparse);
            if (i == b) lc = compileCascade(c, lv);
            int64_t var;
            windowInverseNorm(lv, 0, 0, &var);
            ok[i] = (c.sparse || var > 0) && runWindow(lc, lv, 0, 0) == static_cast<int>(c.stages.size());
        }
    });
    size_t n = 0;
    for (size_t i = 0; i < ws.size(); ++i)
        if (ok[i]) {
            ++n;
            if (kept) kept->push_back(ws[i]);
        }
    return double(n) / ws.size();
}

// Last figure of the cascade's false-positive column, or -1.
double lastFalsePositiveRate(const std::string& log) {
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return -1;
    char line[512];
    double v = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] < '0' || line[0] > '9') continue;
        int col = 0;
        for (char* p = std::strtok(line, "\t"); p; p = std::strtok(nullptr, "\t"), ++col)
            if (col == 7) v = std::strtod(p, nullptr);
    }
    std::fclose(f);
    return v;
}

// Keeps the header and the lines of the first `stages` stages of a log.
bool truncateLog(const std::string& log, size_t stages) {
    FILE* f = std::fopen(log.c_str(), "r");
    if (!f) return false;
    std::string kept;
    char line[512];
    while (std::fgets(line, sizeof line, f))
        if (line[0] < '0' || line[0] > '9' || size_t(std::atoi(line)) < stages) kept += line;
    std::fclose(f);
    return saveFileAtomic(log, std::vector<uint8_t>(kept.begin(), kept.end()));
}

// The training faces turned by one, two and three quarter turns.
std::vector<Window> turnedFaces(const std::vector<Window>& faces) {
    std::vector<Window> out;
    out.reserve(faces.size() * 3);
    for (int q = 1; q <= 3; ++q)
        for (const Window& w : faces) out.push_back(quarterTurn(w, q));
    return out;
}

// A stage the engine never runs, of n weak classifiers: one weak classifier
// of stage 0 repeated with an all-zero LUT and threshold -1, so that every
// window passes (stage sum 0 - threshold > 0). It is the first of the lowest
// order (kind), the first in the table's stored order, so that a cascade
// read back from its table gives the same stage.
Stage passStage(const Cascade& c, size_t n) {
    Stage s;
    s.threshold = -1;
    const std::vector<Weak>& first = c.stages.front().weak;
    auto rank = [&](const Weak& w) { return c.sparse ? w.sparse.order : w.haar.kind; };
    Weak w = first.front();
    for (const Weak& v : first)
        if (rank(v) < rank(w)) w = v;
    for (int16_t& v : w.lut) v = 0;
    s.weak.assign(n, w);
    return s;
}

int train(const Args& a) {
    const TableSpec* spec = findTable(a.get("table"));
    if (!spec) { std::fprintf(stderr, "facetrain: unknown table '%s' (see: facetrain list)\n", a.get("table").c_str()); return 2; }
    std::string state = a.get("state"), data = a.get("data"), negPath = a.get("negatives");
    if (state.empty() || data.empty() || negPath.empty()) {
        std::fprintf(stderr, "facetrain: train needs --state, --data and --negatives\n");
        return 2;
    }
    if (!a.get("threads").empty()) setThreadCount(std::atoi(a.get("threads").c_str()));
    uint64_t seed = std::strtoull(a.get("seed", "27").c_str(), nullptr, 10);
    std::vector<int> sizes = stageSizes(spec->stages, spec->weak);
    if (!a.get("sizes").empty()) {
        sizes.clear();
        std::string s = a.get("sizes");
        for (char* p = std::strtok(&s[0], ","); p; p = std::strtok(nullptr, ",")) sizes.push_back(std::atoi(p));
    }
    int upTo = std::min<int>(sizes.size(), std::atoi(a.get("stages", std::to_string(spec->trained)).c_str()));
    size_t negTarget = std::strtoul(a.get("negcount", std::to_string(spec->negatives)).c_str(), nullptr, 10);
    BoostOptions bo;
    bo.candidates = std::atoi(a.get("features", "2000").c_str());
    bo.hitRate = a.get("hit").empty() ? spec->hit : std::atof(a.get("hit").c_str());
    size_t tuneShare = std::strtoul(a.get("tune", "0").c_str(), nullptr, 10);
    const int hardFrom = std::atoi(a.get("hard-from", std::to_string(spec->hardFrom)).c_str());
    const int runs = std::atoi(a.get("runs", std::to_string(spec->runs)).c_str());
    if (runs < 1) { std::fprintf(stderr, "facetrain: --runs needs at least one stage\n"); return 2; }

    PositiveOptions po;
    po.view = spec->view;
    po.blur = spec->blur;
    po.light = std::atoi(a.get("light", spec->light ? "1" : "0").c_str()) != 0;
    po.variants = std::atoi(a.get("variants", std::to_string(spec->variants)).c_str());
    po.limit = std::atoi(a.get("limit", "0").c_str());
    po.seed = seed;
    PositiveSplit pos;
    std::vector<Image> photos;
    std::string why;
    if (!loadPositives(data, po, pos, why) || !loadNegatives(negPath, photos, why)) {
        std::fprintf(stderr, "facetrain: %s\n", why.c_str());
        return 1;
    }
    // Faces a quarter or half turn off are negatives of the hard stages: the
    // table's own faces and, for the profile and roll tables, the frontal
    // training faces (plain crops and their mirrors) too. Without hard
    // stages nothing reads them, so they are not made.
    std::vector<Window> turnedNeg;
    if (hardFrom >= 0) {
        turnedNeg = turnedFaces(pos.train);
        if (std::string(spec->view) != "frontal") {
            PositiveOptions fo;
            fo.view = "frontal";
            fo.variants = 1;
            fo.limit = po.limit;
            fo.seed = seed;
            PositiveSplit frontal;
            if (!loadPositives(data, fo, frontal, why)) {
                std::fprintf(stderr, "facetrain: %s\n", why.c_str());
                return 1;
            }
            std::vector<Window> more = turnedFaces(frontal.train);
            turnedNeg.insert(turnedNeg.end(), more.begin(), more.end());
        }
    }
    // The photos in all eight quarter-turn and mirror poses: more windows to
    // bootstrap from once the cascade rejects nearly everything.
    size_t photoCount = photos.size();
    for (size_t i = 0; i < photoCount; ++i) photos.push_back(mirrorImage(photos[i]));
    if (a.get("poses", "8") == "8")
        for (size_t i = 0; i < 2 * photoCount; ++i) {
            photos.push_back(transposeImage(photos[i]));
            photos.push_back(mirrorImage(photos.back()));
            photos.push_back(mirrorImage(transposeImage(photos.back())));
        }

    mkdir(state.c_str(), 0755);
    std::string tablePath = state + "/cascade.bin", logPath = state + "/stages.tsv";
    Cascade cascade;
    cascade.sparse = spec->sparse;
    std::vector<uint8_t> bytes;
    if (loadFile(tablePath, bytes)) {
        if (!readTable(bytes, spec->sparse, cascade, why)) {
            std::fprintf(stderr, "facetrain: %s: %s\n", tablePath.c_str(), why.c_str());
            return 1;
        }
        // --from-stage N: the stages from N on are trained again.
        const std::string from = a.get("from-stage");
        if (!from.empty() && std::atoi(from.c_str()) >= 0 &&
            size_t(std::atoi(from.c_str())) < cascade.stages.size()) {
            const size_t keepStages = size_t(std::atoi(from.c_str()));
            cascade.stages.resize(keepStages);
            if (!truncateLog(logPath, keepStages) || !saveFileAtomic(tablePath, writeTable(cascade))) {
                std::fprintf(stderr, "facetrain: cannot cut %s back to %zu stages\n", state.c_str(), keepStages);
                return 1;
            }
        }
        std::printf("%s: resuming after stage %zu\n", spec->name, cascade.stages.size());
    } else {
        FILE* f = std::fopen(logPath.c_str(), "w");
        if (!f) { std::fprintf(stderr, "facetrain: cannot write %s\n", logPath.c_str()); return 1; }
        std::fprintf(f, "stage\tweak\tthreshold\ttrain_hit\tcheck_hit\tpool_fpr\tstage_neg_pass\tcascade_fpr\t"
                        "negatives\tpositives\tseconds\n");
        std::fclose(f);
    }
    double fpr = cascade.stages.empty() ? 1.0 : lastFalsePositiveRate(logPath);
    if (fpr < 0) fpr = std::pow(0.5, cascade.stages.size());
    std::printf("%s: %zu training and %zu held-out positives, %zu photos\n", spec->name, pos.train.size(),
                pos.check.size(), photos.size());
    std::fflush(stdout);

    for (int si = static_cast<int>(cascade.stages.size()); si < upTo; ++si) {
        if (si >= runs) {
            // Not run by the engine: nothing to learn; the false-positive
            // figures stay those of the stages it runs.
            cascade.stages.push_back(passStage(cascade, sizes[si]));
            const double hit = passRate(cascade, pos.train, nullptr), checkHit = passRate(cascade, pos.check, nullptr);
            FILE* f = std::fopen(logPath.c_str(), "a");
            if (!f || !saveFileAtomic(tablePath, writeTable(cascade))) {
                if (f) std::fclose(f);
                std::fprintf(stderr, "facetrain: cannot write %s\n", state.c_str());
                return 1;
            }
            std::fprintf(f, "%d\t%zu\t%d\t%.5f\t%.5f\t%.9g\t%.5f\t%.9g\t0\t0\t0\n", si, cascade.stages.back().weak.size(),
                         cascade.stages.back().threshold, hit, checkHit, fpr, 1.0, fpr);
            std::fclose(f);
            std::printf("%s: stage %d: not run by the engine, %d weak that pass every window\n", spec->name, si,
                        sizes[si]);
            std::fflush(stdout);
            continue;
        }
        auto t0 = std::chrono::steady_clock::now();
        uint64_t stageSeed = mixSeed(seed, 0x5700 + si);
        std::vector<Window> keep;
        passRate(cascade, pos.train, &keep);
        const bool hard = hardFrom >= 0 && si >= hardFrom;
        MineResult mined = mineNegatives(photos, cascade, negTarget, fpr, stageSeed, hard);
        double pool = mined.examined ? double(mined.passed) / mined.examined : 0;
        if (hard) {
            // Turned faces that pass the cascade so far, at most a quarter of
            // the photo negatives, spread over the set.
            std::vector<Window> turned;
            passRate(cascade, turnedNeg, &turned);
            const size_t room = negTarget / 4, n = turned.size();
            const size_t take = std::min(room, n);
            for (size_t i = 0; i < take; ++i) mined.windows.push_back(turned[i * n / take]);
            std::printf("%s: stage %d: %zu of %zu turned faces pass, %zu taken as negatives\n", spec->name, si, n,
                        turnedNeg.size(), take);
        }
        if (mined.windows.size() < 100) {
            std::printf("%s: stage %d: only %zu negatives left, stopping\n", spec->name, si, mined.windows.size());
            break;
        }
        // With --tune N every Nth face sets the threshold without taking part in
        // the boosting (off by default: it keeps more faces but far more false
        // positives).
        std::vector<Window> boostPos, tunePos;
        for (size_t i = 0; i < keep.size(); ++i) (tuneShare && i % tuneShare == 0 ? tunePos : boostPos).push_back(keep[i]);
        SampleSet set = buildSamples(boostPos, mined.windows, spec->sparse);
        SampleSet tune = buildSamples(tunePos, {}, spec->sparse);
        bo.seed = stageSeed;
        StageStats st;
        Stage stage = trainStage(set, tune, sizes[si], bo, st);
        cascade.stages.push_back(stage);
        double trainHit = passRate(cascade, pos.train, nullptr);
        double checkHit = passRate(cascade, pos.check, nullptr);
        fpr = viaText(pool * st.negPass);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!saveFileAtomic(tablePath, writeTable(cascade))) {
            std::fprintf(stderr, "facetrain: cannot write %s\n", tablePath.c_str());
            return 1;
        }
        FILE* f = std::fopen(logPath.c_str(), "a");
        if (!f) return 1;
        std::fprintf(f, "%d\t%zu\t%d\t%.5f\t%.5f\t%.9g\t%.5f\t%.9g\t%zu\t%zu\t%.0f\n", si, stage.weak.size(),
                     stage.threshold, trainHit, checkHit, pool, st.negPass, fpr, mined.windows.size(), keep.size(), secs);
        std::fclose(f);
        std::printf("%s: stage %d: %zu weak, hit %.4f (held out %.4f), false positives %.3g, %.0f s\n", spec->name, si,
                    stage.weak.size(), trainHit, checkHit, fpr, secs);
        std::fflush(stdout);
    }
    return 0;
}

int list() {
    for (const TableSpec& t : kTables) {
        std::printf("%s\t%s\t%s\t", t.name, t.sparse ? "sparse" : "lut-haar", t.view);
        std::vector<int> s = stageSizes(t.stages, t.weak);
        for (size_t i = 0; i < s.size(); ++i) std::printf("%s%d", i ? "," : "", s[i]);
        std::printf("\t%d\t%d\t%d\t%d\t%d\t%g\n", t.runs, t.trained, t.hardFrom, t.light ? 1 : 0, t.negatives, t.hit);
    }
    return 0;
}

// facetrain rates --table NAME --data DIR [--negatives CACHE] FILE: share of the held-out
// people's faces the cascade passes, upright and a quarter, half and three
// quarters turned (for the profile and roll tables the frontal faces too):
// what a table is judged by without the evaluation photos.
int rates(const Args& a) {
    const TableSpec* spec = findTable(a.get("table"));
    std::vector<uint8_t> bytes;
    Cascade c;
    std::string why;
    if (!spec || a.pos.size() != 1 || !loadFile(a.pos[0], bytes) || !readTable(bytes, spec->sparse, c, why)) {
        std::fprintf(stderr, "facetrain: rates --table NAME --data DIR FILE %s\n", why.c_str());
        return 1;
    }
    if (!a.get("threads").empty()) setThreadCount(std::atoi(a.get("threads").c_str()));
    std::vector<std::string> views = {spec->view};
    if (views[0] != "frontal") views.push_back("frontal");
    for (const std::string& view : views) {
        PositiveOptions po;
        po.view = view;
        po.variants = 1;
        PositiveSplit pos;
        if (!loadPositives(a.get("data"), po, pos, why)) { std::fprintf(stderr, "facetrain: %s\n", why.c_str()); return 1; }
        std::printf("%s held out (%zu):", view.c_str(), pos.check.size());
        for (int q = 0; q < 4; ++q) {
            std::vector<Window> t;
            for (const Window& w : pos.check) t.push_back(quarterTurn(w, q));
            std::printf(" %d/4 turn %.4f", q, passRate(c, t, nullptr));
        }
        std::printf("\n");
    }
    // With --negatives: every window of the face-free photos (as stored, one
    // pass over all levels) that the whole cascade passes.
    if (!a.get("negatives").empty()) {
        std::vector<Image> photos;
        if (!loadNegatives(a.get("negatives"), photos, why)) { std::fprintf(stderr, "facetrain: %s\n", why.c_str()); return 1; }
        MineResult m = mineNegatives(photos, c, size_t(1) << 40, 1e-12, 1, true);
        std::printf("negatives: %llu of %llu windows pass (%.3g)\n", (unsigned long long)m.passed,
                    (unsigned long long)m.examined, m.examined ? double(m.passed) / m.examined : 0.0);
    }
    return 0;
}

int show(const Args& a) {
    const TableSpec* spec = findTable(a.get("table"));
    if (!spec || a.pos.empty()) { std::fprintf(stderr, "facetrain: show --table NAME FILE\n"); return 2; }
    std::vector<uint8_t> bytes;
    Cascade c;
    std::string why;
    if (!loadFile(a.pos[0], bytes)) { std::fprintf(stderr, "facetrain: cannot read %s\n", a.pos[0].c_str()); return 1; }
    if (!readTable(bytes, spec->sparse, c, why)) { std::fprintf(stderr, "facetrain: %s\n", why.c_str()); return 1; }
    std::printf("%zu bytes, %zu stages\n", bytes.size(), c.stages.size());
    for (size_t i = 0; i < c.stages.size(); ++i)
        std::printf("stage %zu: %zu weak, threshold %d\n", i, c.stages[i].weak.size(), c.stages[i].threshold);
    return 0;
}

// facetrain windows --table NAME TABLE PICTURE: PICTURE is u32 width, u32
// height and the pixels; every 20 x 20 tile of it is one window. Prints per
// window "x y inv result sums... [features...]" at scale 1.0, rotation 1:
// result 1 when all stages pass, else 0 or -i for the first failing stage i.
int windows(const Args& a) {
    const TableSpec* spec = findTable(a.get("table"));
    std::vector<uint8_t> bytes, pic;
    Cascade c;
    std::string why;
    if (!spec || a.pos.size() != 2 || !loadFile(a.pos[0], bytes) || !readTable(bytes, spec->sparse, c, why) ||
        !loadFile(a.pos[1], pic) || pic.size() < 8) {
        std::fprintf(stderr, "facetrain: windows --table NAME TABLE PICTURE %s\n", why.c_str());
        return 1;
    }
    Level lv;
    lv.img.w = pic[0] | pic[1] << 8;
    lv.img.h = pic[4] | pic[5] << 8;
    if (pic.size() != 8 + size_t(lv.img.w) * lv.img.h) { std::fprintf(stderr, "facetrain: picture size\n"); return 1; }
    lv.img.px.assign(pic.begin() + 8, pic.end());
    buildLevel(lv, c.sparse);
    LevelCascade lc = compileCascade(c, lv);
    for (int y = 0; y + kWin <= lv.img.h; y += kWin)
        for (int x = 0; x + kWin <= lv.img.w; x += kWin) {
            int64_t var;
            int32_t inv = windowInverseNorm(lv, x, y, &var);
            int passed = runWindow(lc, lv, x, y);
            int result = passed == static_cast<int>(c.stages.size()) ? 1 : (!c.sparse && var <= 0) ? 0 : -passed;
            std::printf("%d %d %d %d", x, y, inv, result);
            std::vector<int32_t> features;
            for (const LevelCascade::S& st : lc.stages) {
                int32_t sum = 0;
                for (const LevelCascade::W& w : st.weak) {
                    int32_t f = 0;
                    for (const Term& t : w.terms)
                        f += t.weight * (c.sparse ? lv.planes[size_t(y) * lv.img.w + x + t.offset]
                                                  : lv.ii[size_t(y) * (lv.img.w + 1) + x + t.offset]);
                    features.push_back(f);
                    sum += w.lut[lutBin(w.offset, w.scale, inv, f)];
                }
                std::printf(" %d", sum);
            }
            if (!c.sparse)
                for (int32_t f : features) std::printf(" %d", f);
            std::printf("\n");
        }
    return 0;
}

} // namespace

int dumpChecksImpl(uint64_t seed, int count);
namespace ft {
int detectPhotos(const std::vector<Cascade>& cascades, const std::vector<Image>& photos,
                 const std::vector<std::string>& names, int minCount);
}

namespace {

// facetrain detect --photos CACHE --names FILE [--neighbours N] TABLE=FILE...
int detect(const Args& a) {
    std::vector<Image> photos;
    std::string why;
    if (!loadNegatives(a.get("photos"), photos, why)) { std::fprintf(stderr, "facetrain: %s\n", why.c_str()); return 1; }
    std::vector<std::string> names;
    FILE* f = std::fopen(a.get("names").c_str(), "r");
    if (!f) { std::fprintf(stderr, "facetrain: cannot read the photo names\n"); return 1; }
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        names.push_back(s);
    }
    std::fclose(f);
    if (names.size() != photos.size()) { std::fprintf(stderr, "facetrain: names and photos differ in count\n"); return 1; }
    std::vector<Cascade> cascades;
    for (const std::string& p : a.pos) {
        size_t eq = p.find('=');
        const TableSpec* spec = eq == std::string::npos ? nullptr : findTable(p.substr(0, eq));
        std::vector<uint8_t> bytes;
        Cascade c;
        if (!spec || !loadFile(p.substr(eq + 1), bytes) || !readTable(bytes, spec->sparse, c, why)) {
            std::fprintf(stderr, "facetrain: cannot use %s %s\n", p.c_str(), why.c_str());
            return 1;
        }
        cascades.push_back(std::move(c));
    }
    return detectPhotos(cascades, photos, names, std::atoi(a.get("neighbours", "3").c_str()));
}

} // namespace
int selfTest();

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: facetrain list | train --table NAME ... | dump | selftest | show\n");
        return 2;
    }
    std::string cmd = argv[1];
    Args a = parseArgs(argc, argv);
    if (cmd == "list") return list();
    if (cmd == "train") return train(a);
    if (cmd == "dump")
        return dumpChecksImpl(std::strtoull(a.get("seed", "1").c_str(), nullptr, 10), std::atoi(a.get("count", "50").c_str()));
    if (cmd == "selftest") return selfTest();
    if (cmd == "show") return show(a);
    if (cmd == "rates") return rates(a);
    if (cmd == "detect") return detect(a);
    if (cmd == "windows") return windows(a);
    std::fprintf(stderr, "facetrain: unknown command '%s'\n", cmd.c_str());
    return 2;
}
