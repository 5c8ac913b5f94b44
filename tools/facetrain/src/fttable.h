// Cascades in memory and in the detector's two little-endian table formats
// (base tables only; mirror tables are derived from them by the model tool).
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "ftfeatures.h"

namespace ft {

struct Weak {
    HaarFeature haar;     // LUT Haar family
    SparseFeature sparse; // sparse family
    int32_t offset = 0;   // bin offset: 8192 - t for LUT Haar, a for sparse
    int32_t scale = 0;    // bin scale u
    int16_t lut[kBins] = {};
};

struct Stage {
    int32_t threshold = 0; // a window passes when stage sum - threshold > 0
    std::vector<Weak> weak;
};

struct Cascade {
    bool sparse = false;
    std::vector<Stage> stages;
};

std::vector<uint8_t> writeTable(const Cascade& c);
// Parses a base table; false (with a reason) when it is cut short, has a
// feature outside the window or of a shape the detector cannot bind.
bool readTable(const std::vector<uint8_t>& bytes, bool sparse, Cascade& out, std::string& why);

bool loadFile(const std::string& path, std::vector<uint8_t>& out);
bool saveFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace ft
