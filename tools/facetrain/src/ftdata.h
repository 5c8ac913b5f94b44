// Training data: positive windows with their augmentation, face-free photos,
// pyramid levels and cascade runs over whole levels for bootstrapping.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "fttable.h"

namespace ft {

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

using Window = std::vector<uint8_t>; // kWin x kWin pixels, row-major

// Positive sets by view: "frontal", "turned" (nose-left, right ones mirrored),
// "roll" (+30 degrees, -30 ones mirrored).
struct PositiveOptions {
    std::string view = "frontal";
    int variants = 2;      // augmented copies per source window (the first is the plain crop)
    bool mirror = true;    // add left-right mirrors where the view allows it
    bool blur = false;     // make some copies look like small faces scaled up
    // Augmented copies also get a brightness offset and a contrast change
    // about the window's mean (clipped to 0..255, so some come out washed
    // out or crushed, as faces in bright or dark light do).
    bool light = false;
    int limit = 0;         // use at most this many source windows (0: all)
    uint64_t seed = 1;
};

struct PositiveSplit {
    std::vector<Window> train, check; // check: people held out of training
};

bool loadPositives(const std::string& dataDir, const PositiveOptions& opt, PositiveSplit& out, std::string& why);

// Reads the negatives cache written by the prepare script.
bool loadNegatives(const std::string& path, std::vector<Image>& out, std::string& why);

// A cascade compiled against the layout of one pyramid level.
struct LevelCascade {
    struct W {
        std::vector<Term> terms;
        int32_t offset, scale;
        const int16_t* lut;
    };
    struct S {
        int32_t threshold;
        std::vector<W> weak;
    };
    bool sparse = false;
    std::vector<S> stages;
};

struct Level {
    Image img;
    std::vector<int32_t> ii;   // (w + 1) x (h + 1) integral
    std::vector<int64_t> sq;   // squared integral
    std::vector<uint8_t> planes; // sparse: four w x h box-mean planes, level e at e * w * h
};

void buildLevel(Level& lv, bool sparse);
LevelCascade compileCascade(const Cascade& c, const Level& lv);
int32_t windowInverseNorm(const Level& lv, int x, int y, int64_t* var = nullptr);
// Number of leading stages the window at (x, y) passes (all: stage count).
int runWindow(const LevelCascade& lc, const Level& lv, int x, int y);
Window cutWindow(const Level& lv, int x, int y);
Image downscale(const Image& src, double factor);
Image mirrorImage(const Image& src);
Image transposeImage(const Image& src);
// A level the detector pads because a side is below 25: 6 pixels on every
// side, edges repeated, corner blocks the mean of the two edges they join.
Image padLevel(const Image& src);
// The window turned by q quarter turns (clockwise as displayed).
Window quarterTurn(const Window& w, int q);

struct MineResult {
    std::vector<Window> windows;
    uint64_t examined = 0, passed = 0;
};

// Windows of the photos at every scale that pass the whole cascade so far;
// expectRate is the guess of the pass rate that sets how sparsely to sample.
// With padSmall the levels with a side below 25 are searched padded, as the
// detector searches its coarsest levels. wholeLevels: every level's tables
// built whole even where few of its windows are sampled (the same result,
// slower; for the self check).
MineResult mineNegatives(const std::vector<Image>& photos, const Cascade& c, size_t target, double expectRate,
                         uint64_t seed, bool padSmall = false, bool wholeLevels = false);

} // namespace ft
