// Host sliding-window detection with trained cascades, to follow training
// progress on the evaluation photos before the detector itself runs them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ftdata.h"

namespace ft {

namespace {

struct Hit { double x, y, s; };

// Hits whose centres lie within a third of their size of each other and whose
// sizes differ by less than 1.5 times form one face; groups with fewer than
// minCount hits are dropped.
std::vector<Hit> group(const std::vector<Hit>& hits, int minCount) {
    std::vector<int> label(hits.size(), -1);
    int groups = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (label[i] >= 0) continue;
        label[i] = groups;
        std::vector<size_t> stack{i};
        while (!stack.empty()) {
            size_t a = stack.back();
            stack.pop_back();
            for (size_t b = 0; b < hits.size(); ++b) {
                if (label[b] >= 0) continue;
                double s = std::min(hits[a].s, hits[b].s), r = std::max(hits[a].s, hits[b].s) / s;
                double dx = (hits[a].x + hits[a].s / 2) - (hits[b].x + hits[b].s / 2);
                double dy = (hits[a].y + hits[a].s / 2) - (hits[b].y + hits[b].s / 2);
                if (r < 1.5 && std::fabs(dx) < s / 3 && std::fabs(dy) < s / 3) {
                    label[b] = groups;
                    stack.push_back(b);
                }
            }
        }
        ++groups;
    }
    std::vector<Hit> out;
    for (int g = 0; g < groups; ++g) {
        Hit m{0, 0, 0};
        int n = 0;
        for (size_t i = 0; i < hits.size(); ++i)
            if (label[i] == g) { m.x += hits[i].x; m.y += hits[i].y; m.s += hits[i].s; ++n; }
        if (n >= minCount) out.push_back({m.x / n, m.y / n, m.s / n});
    }
    return out;
}

void scan(const Image& photo, const Cascade& c, bool flip, std::vector<Hit>& hits) {
    Level lv;
    lv.img = flip ? mirrorImage(photo) : photo;
    double scale = 1.0;
    while (lv.img.w >= kWin && lv.img.h >= kWin) {
        buildLevel(lv, c.sparse);
        LevelCascade lc = compileCascade(c, lv);
        for (int y = 0; y + kWin <= lv.img.h; ++y)
            for (int x = 0; x + kWin <= lv.img.w; ++x)
                if (runWindow(lc, lv, x, y) == static_cast<int>(c.stages.size())) {
                    double px = x * scale, s = kWin * scale;
                    hits.push_back({flip ? photo.w - px - s : px, y * scale, s});
                }
        lv.img = downscale(lv.img, 1.2);
        scale *= 1.2;
    }
}

} // namespace

// Prints "name x y w h" per grouped detection of the cascades (each also run
// on the mirrored photo, as its mirror table would be).
int detectPhotos(const std::vector<Cascade>& cascades, const std::vector<Image>& photos,
                 const std::vector<std::string>& names, int minCount) {
    std::vector<std::vector<Hit>> found(photos.size());
    parallelEach(photos.size(), [&](size_t i, int) {
        std::vector<Hit> hits;
        for (const Cascade& c : cascades)
            for (int flip = 0; flip < 2; ++flip) scan(photos[i], c, flip, hits);
        found[i] = group(hits, minCount);
    });
    for (size_t i = 0; i < photos.size(); ++i)
        for (const Hit& h : found[i])
            std::printf("%s %d %d %d %d\n", names[i].c_str(), static_cast<int>(h.x + 0.5), static_cast<int>(h.y + 0.5),
                        static_cast<int>(h.s + 0.5), static_cast<int>(h.s + 0.5));
    return 0;
}

} // namespace ft
