/*
 * Converts cascades to and from their byte tables and moves whole files between disk and memory.
 * writeTable and readTable mirror each other field by field, so a change of layout has to be made
 * in both. Within a stage the weak classifiers are grouped by order or kind, with their lookup
 * tables in a block after all the records. Reading runs through a Reader whose failure flag stays
 * set, which lets the parser check at a few points instead of after each value.
 */
#include "fttable.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ft {

namespace {

// Goes through uint32_t so that the shifts act on the plain bit pattern of negative values too;
// low byte first.
void put32(std::vector<uint8_t>& b, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void put16(std::vector<uint8_t>& b, int16_t v) {
    uint16_t u = static_cast<uint16_t>(v);
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
}

void putLut(std::vector<uint8_t>& b, const Weak& w) {
    for (int i = 0; i < kBins; ++i) put16(b, w.lut[i]);
}

// Once a read does not fit, ok stays false, each later read returns zeros and pos no longer moves.
// Callers may thus read several fields and test ok once, before they trust the values. The buffer
// is held by reference and must outlive the reader.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t pos = 0;
    bool ok = true;
    bool need(size_t n) {
        if (pos + n > b.size()) ok = false;
        return ok;
    }
    int32_t i32() {
        if (!need(4)) return 0;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(b[pos + i]) << (8 * i);
        pos += 4;
        return static_cast<int32_t>(u);
    }
    int16_t i16() {
        if (!need(2)) return 0;
        uint16_t u = static_cast<uint16_t>(b[pos] | (b[pos + 1] << 8));
        pos += 2;
        return static_cast<int16_t>(u);
    }
    Rect8 rect() {
        if (!need(4)) return {};
        Rect8 r{b[pos], b[pos + 1], b[pos + 2], b[pos + 3]};
        pos += 4;
        return r;
    }
};

// Order of the lookup tables that follow those of kinds 0 and 4. Writer and reader both walk this
// list, so a reordering makes existing tables load with tables swapped between features.
const int kSharedKinds[] = {1, 2, 3, 5, 6, 7, 8, 9, 10};

// A stage header's per-kind (or per-order) counts: each within [0, n] and
// together n, summed wide so that hostile counts cannot wrap to a match.
bool countsOk(int32_t n, const int32_t* k, int kinds) {
    // The upper limit keeps a corrupt count from driving the record loops.
    if (n < 0 || n > 100000) return false;
    int64_t sum = 0;
    for (int i = 0; i < kinds; ++i) {
        if (k[i] < 0 || k[i] > n) return false;
        sum += k[i];
    }
    return sum == n;
}

} // namespace

// Grouping keeps the original sequence inside each group, but a cascade read back lists its
// classifiers by group, not in their earlier order.
std::vector<uint8_t> writeTable(const Cascade& c) {
    std::vector<uint8_t> b;
    put32(b, 0);
    put32(b, static_cast<int32_t>(c.stages.size()));
    put32(b, kWin);
    put32(b, kWin);
    for (const Stage& s : c.stages) {
        if (c.sparse) {
            std::vector<const Weak*> order;
            int32_t k[4] = {};
            for (int o = 1; o <= 4; ++o)
                for (const Weak& w : s.weak)
                    if (w.sparse.order == o) { order.push_back(&w); ++k[o - 1]; }
            // Counts what was collected, not s.weak, so the total agrees with the four counts even
            // if a classifier has an order outside 1 to 4 and is left out.
            put32(b, static_cast<int32_t>(order.size()));
            put32(b, s.threshold);
            for (int o = 0; o < 4; ++o) put32(b, k[o]);
            // Granules are packed two to a word in index order, not as plus and minus pairs. For
            // order 3 the words hold g0 g1, g2 g3 and g4 g5, so the second mixes both halves.
            for (const Weak* w : order)
                for (int i = 0; i < w->sparse.order; ++i)
                    put32(b, static_cast<int32_t>(w->sparse.g[2 * i] | (uint32_t(w->sparse.g[2 * i + 1]) << 16)));
            for (const Weak* w : order) { put32(b, w->offset); put32(b, w->scale); }
            for (const Weak* w : order) putLut(b, *w);
        } else {
            std::vector<const Weak*> byKind[11];
            // The kind is used as an index directly and must be 0 to 10.
            for (const Weak& w : s.weak) byKind[w.haar.kind].push_back(&w);
            put32(b, static_cast<int32_t>(s.weak.size()));
            for (int k = 0; k < 11; ++k) put32(b, static_cast<int32_t>(byKind[k].size()));
            // Here the threshold follows the counts, while in the sparse format it comes before
            // them.
            put32(b, s.threshold);
            for (int k = 0; k < 11; ++k)
                for (const Weak* w : byKind[k]) {
                    for (int r = 0; r < (k == 4 ? 3 : 2); ++r) {
                        const Rect8& q = w->haar.r[r];
                        b.insert(b.end(), {q.x, q.y, q.w, q.h});
                    }
                    // The table holds the offset subtracted from 8192, and readTable applies the
                    // same step to undo it: 8000 is stored as 192 and read as 8192 - 192 = 8000.
                    put32(b, 8192 - w->offset);
                    put32(b, w->scale);
                }
            for (const Weak* w : byKind[0]) putLut(b, *w);
            for (const Weak* w : byKind[4]) putLut(b, *w);
            for (int k : kSharedKinds)
                for (const Weak* w : byKind[k]) putLut(b, *w);
        }
    }
    return b;
}

// The result replaces whatever out held. On failure out keeps the stages parsed so far, so the
// caller must not use it when false is returned.
bool readTable(const std::vector<uint8_t>& bytes, bool sparse, Cascade& out, std::string& why) {
    Reader r{bytes};
    out = Cascade{};
    out.sparse = sparse;
    // The first word is skipped without a check; writeTable puts 0 there.
    r.i32();
    int32_t stages = r.i32(), w = r.i32(), h = r.i32();
    if (!r.ok || w != kWin || h != kWin || stages < 0 || stages > 1000) { why = "bad header"; return false; }
    for (int si = 0; si < stages; ++si) {
        Stage s;
        if (sparse) {
            int32_t n = r.i32();
            s.threshold = r.i32();
            int32_t k[4];
            for (int o = 0; o < 4; ++o) k[o] = r.i32();
            if (!r.ok || !countsOk(n, k, 4)) { why = "bad stage header"; return false; }
            for (int o = 0; o < 4; ++o)
                for (int i = 0; i < k[o] && r.ok; ++i) {
                    Weak wk;
                    wk.sparse.order = o + 1;
                    for (int j = 0; j <= o; ++j) {
                        uint32_t word = static_cast<uint32_t>(r.i32());
                        wk.sparse.g[2 * j] = static_cast<uint16_t>(word);
                        wk.sparse.g[2 * j + 1] = static_cast<uint16_t>(word >> 16);
                    }
                    if (r.ok && !sparseValid(wk.sparse)) { why = "granule outside the window"; return false; }
                    s.weak.push_back(wk);
                }
            for (Weak& wk : s.weak) { wk.offset = r.i32(); wk.scale = r.i32(); }
            for (Weak& wk : s.weak)
                for (int i = 0; i < kBins; ++i) wk.lut[i] = r.i16();
        } else {
            int32_t n = r.i32();
            int32_t k[11];
            for (int i = 0; i < 11; ++i) k[i] = r.i32();
            s.threshold = r.i32();
            if (!r.ok || !countsOk(n, k, 11)) { why = "bad stage header"; return false; }
            // Records come in kind order but lookup tables in another, so the classifiers wait per
            // kind until both parts are read and are joined afterwards.
            std::vector<Weak> byKind[11];
            for (int kind = 0; kind < 11; ++kind)
                for (int i = 0; i < k[kind] && r.ok; ++i) {
                    Weak wk;
                    wk.haar.kind = kind;
                    for (int q = 0; q < (kind == 4 ? 3 : 2); ++q) wk.haar.r[q] = r.rect();
                    wk.offset = 8192 - r.i32();
                    wk.scale = r.i32();
                    // r.ok is tested first because a read past the end gives empty rectangles,
                    // which would be reported as a bad shape and not as a short table.
                    if (r.ok && !haarShapeValid(wk.haar)) { why = "feature of an unbindable shape"; return false; }
                    byKind[kind].push_back(wk);
                }
            auto luts = [&](int kind) {
                for (Weak& wk : byKind[kind])
                    for (int i = 0; i < kBins; ++i) wk.lut[i] = r.i16();
            };
            luts(0);
            luts(4);
            for (int kind : kSharedKinds) luts(kind);
            for (int kind = 0; kind < 11; ++kind)
                s.weak.insert(s.weak.end(), byKind[kind].begin(), byKind[kind].end());
        }
        // Covers all reads since the stage header, including the lookup tables, before the stage
        // is added.
        if (!r.ok) { why = "table cut short"; return false; }
        out.stages.push_back(std::move(s));
    }
    if (r.pos != bytes.size()) { why = "bytes after the last stage"; return false; }
    return true;
}

bool loadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One read of the whole file (the photo caches run to tens of megabytes).
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 when the seek or the stream failed. An empty file is no failure and gives
    // an empty vector.
    if (size < 0) return false;
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    return size == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

// Writes beside the target, so the rename stays within one directory and path keeps its old
// content until then. A failed write returns before the rename and can leave the .tmp file behind.
bool saveFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string tmp = path + ".tmp";
    {
        // The enclosing block ends the stream's life, so the file is flushed and closed before it
        // is renamed.
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o) return false;
        o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!o) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace ft
