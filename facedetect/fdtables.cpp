// Walks over the two model-table formats: every count, offset and feature
// shape is checked against the table before a loader trusts it.
#include <cstring>

#include "facedetect/fdcascade.h"
#include "facedetect/fdtables.h"

namespace {

// Reads four bytes in the machine's own byte order, so the caller must have checked that pos + 4
// lies within the table.
int32_t wordAt(const uint8_t* t, int64_t pos) {
  int32_t v;
  std::memcpy(&v, t + pos, 4);
  return v;
}

// A rectangle may touch the right and lower edge. Its x and y come from unsigned bytes and need no
// test against zero.
bool inside(const duqRect8& r, int32_t w, int32_t h) {
  return r.w > 0 && r.h > 0 && r.x + r.w <= w && r.y + r.h <= h;
}

// The stored shapes that the binder relies on; A, B (and C) as stored.
bool shapeOk(int32_t kind, const duqRect8* q, int32_t size) {
  // The first rectangle is the whole area in the split kinds and b the part weighed against it; in
  // kinds 5 and 6 they are two separate blocks.
  const duqRect8 &a = q[0], &b = q[1];
  if (!inside(a, size, size) || !inside(b, size, size)) return false;
  const bool sameRows = b.y == a.y && b.h == a.h;
  const bool sameCols = b.x == a.x && b.w == a.w;
  switch (kind) {
    // b must be the left half: a = (2, 4, 8, 6) accepts only b = (2, 4, 4, 6).
    case 0: return a.w % 2 == 0 && sameRows && b.x == a.x && b.w == a.w / 2;
    case 1: return a.h % 2 == 0 && sameCols && b.y == a.y && b.h == a.h / 2;
    // Here b is the middle third, while kinds 7 and 8 take one of the outer thirds.
    case 2: return a.w % 3 == 0 && sameRows && b.w == a.w / 3 && b.x == a.x + a.w / 3;
    case 3: return a.h % 3 == 0 && sameCols && b.h == a.h / 3 && b.y == a.y + a.h / 3;
    // The only kind with a third rectangle: b and c are the upper-left and lower-right quarters.
    // For a = (0, 0, 8, 6) they are (0, 0, 4, 3) and (4, 3, 4, 3).
    case 4: {
      const duqRect8& c = q[2];
      return inside(c, size, size) && a.w % 2 == 0 && a.h % 2 == 0 && b.x == a.x && b.y == a.y &&
             b.w == a.w / 2 && b.h == a.h / 2 && c.w == b.w && c.h == b.h &&
             c.x == a.x + b.w && c.y == a.y + b.h;
    }
    case 5:
      // Two equal blocks that share a column or a row, are shifted down by half the height, or
      // touch at a lower corner of a.
      return a.w == b.w && a.h == b.h &&
             (a.x == b.x || a.y == b.y || b.y - a.y == a.h >> 1 ||
              (b.x == a.x + a.w && b.y == a.y + a.h) || (b.x + b.w == a.x && b.y == a.y + a.h));
    case 6:
      // b is a turned by a quarter, lying directly below and touching a at a corner. A square is
      // refused, as turning it would change nothing.
      return a.w != a.h && b.w == a.h && b.h == a.w && b.y == a.y + a.h &&
             (b.x + b.w == a.x || b.x == a.x + a.w);
    case 7:
      return a.w % 3 == 0 && sameRows && b.w == a.w / 3 &&
             (b.x == a.x || b.x == a.x + 2 * (a.w / 3));
    case 8:
      return a.h % 3 == 0 && sameCols && b.h == a.h / 3 &&
             (b.y == a.y || b.y == a.y + 2 * (a.h / 3));
    case 9:
      return a.w % 4 == 0 && sameRows && b.w == a.w / 4 &&
             (b.x == a.x || b.x == a.x + 3 * (a.w / 4));
    case 10:
      return a.h % 4 == 0 && sameCols && b.h == a.h / 4 &&
             (b.y == a.y || b.y == a.y + 3 * (a.h / 4));
    default: return false;
  }
}

bool headerOk(const uint8_t* t, int32_t bytes, TableShape* s) {
  // Size and alignment are tested before the first word is read.
  if (!t || bytes < 16 || (bytes & 3) || (reinterpret_cast<uintptr_t>(t) & 3)) return false;
  s->stages = wordAt(t, 4);
  s->width = wordAt(t, 8);
  s->height = wordAt(t, 12);
  // The window must be square because the rotations exchange x and y and use the width for both.
  return s->stages >= 1 && s->stages <= DUQ_MAX_STAGES && s->width == s->height &&
         s->width >= 4 && s->width <= DUQ_MAX_WINDOW;
}

}  // namespace

void duqReadRect8(const uint8_t* p, duqRect8* r) {
  r->x = p[0];
  r->y = p[1];
  r->w = p[2];
  r->h = p[3];
}

int32_t duqWalkLUTTable(const void* table, int32_t bytes, const duqLUTCascade* base,
                        TableShape* s) {
  const auto* t = static_cast<const uint8_t*>(table);
  if (!s || !headerOk(t, bytes, s)) return 1;
  if (base && (s->stages != base->stageCount || s->width != base->width)) return 1;
  s->features = s->entryWords = s->granules = 0;
  // Kept in 64 bits so that adding a stage size computed from the counts cannot overflow before it
  // is compared with the table's length.
  int64_t pos = 16;
  for (int32_t i = 0; i < s->stages; ++i) {
    if (pos + 52 > bytes) return 1;
    int32_t k[DUQ_FEATURE_KINDS];
    const int32_t n = wordAt(t, pos);
    int64_t total = 0;
    for (int32_t j = 0; j < DUQ_FEATURE_KINDS; ++j) {
      k[j] = wordAt(t, pos + 4 + 4 * j);
      // Bounding each count here keeps the total and the sizes derived from it small.
      if (k[j] < 0 || k[j] > 65536) return 1;
      total += k[j];
    }
    if (n < 1 || total != n) return 1;
    if (base) {
      const duqLUTStage& b = base->stages[i];
      // A table with a base must repeat its feature counts exactly, since it leaves part of its
      // tables to the base.
      if (b.count != n || std::memcmp(b.kinds, k, sizeof(k)) != 0) return 1;
    }
    // With a base only kinds 0 and 4 bring tables of their own, the same split that the stage sum
    // makes between own and shared ones.
    const int64_t luts = base ? k[0] + k[4] : n;
    // Counts 2, 1 and 2 for kinds 0, 4 and 5 take 52 + 64 + 20 + 480 = 616 bytes, or 424 with a
    // base, where only three tables are stored.
    const int64_t size = 52 + 16 * int64_t(n - k[4]) + 20 * int64_t(k[4]) + 96 * luts;
    if (pos + size > bytes) return 1;
    int64_t f = pos + 52;
    for (int32_t kind = 0; kind < DUQ_FEATURE_KINDS; ++kind) {
      const int32_t rects = kind == 4 ? 3 : 2;
      for (int32_t j = 0; j < k[kind]; ++j) {
        duqRect8 q[3] = {};
        for (int32_t r = 0; r < rects; ++r) duqReadRect8(t + f + 4 * r, &q[r]);
        if (!shapeOk(kind, q, s->width)) return 1;
        // Steps over the rectangles just read and the eight bytes that follow them in each
        // feature.
        f += 4 * rects + 8;
      }
    }
    s->features += n;
    // Three words per feature, one more for kinds 5 and 7 to 10, three more for kind 6: five
    // features with two of kind 5 need 17.
    s->entryWords += 3 * n + k[5] + 3 * k[6] + k[7] + k[8] + k[9] + k[10];
    pos += size;
  }
  // Bytes left over behind the last stage make the table invalid, just as missing ones do.
  return pos == bytes ? 0 : 1;
}

int32_t duqWalkSparseTable(const void* table, int32_t bytes, const duqSparseCascade* base,
                           TableShape* s) {
  const auto* t = static_cast<const uint8_t*>(table);
  if (!s || !headerOk(t, bytes, s)) return 1;
  if (base && (s->stages != base->stageCount || s->width != base->width)) return 1;
  s->features = s->entryWords = s->granules = 0;
  int64_t pos = 16;
  for (int32_t i = 0; i < s->stages; ++i) {
    if (pos + 24 > bytes) return 1;
    const int32_t n = wordAt(t, pos);
    int64_t total = 0, words = 0;
    int32_t orders[4];
    for (int32_t j = 0; j < 4; ++j) {
      orders[j] = wordAt(t, pos + 8 + 4 * j);
      if (orders[j] < 0 || orders[j] > 65536) return 1;
      total += orders[j];
      // A feature of order n has 2n descriptors of two bytes, which is n words.
      words += int64_t(j + 1) * orders[j];
    }
    if (n < 1 || total != n) return 1;
    if (base) {
      const duqSparseStage& b = base->stages[i];
      if (b.count != n || std::memcmp(b.orders, orders, sizeof(orders)) != 0) return 1;
    }
    // Orders 3, 2, 0, 0 give 7 words and 5 features: 24 + 28 + 520 = 572 bytes, or 52 with a base,
    // which supplies the rest.
    const int64_t size = 24 + 4 * words + (base ? 0 : 104 * int64_t(n));
    if (pos + size > bytes) return 1;
    for (int64_t g = 0; g < 2 * words; ++g) {
      uint16_t d;
      std::memcpy(&d, t + pos + 24 + 2 * g, 2);
      const int32_t x = d & 31, y = (d >> 5) & 31, e = d >> 10;
      // There are four planes, so e ends at 3. A granule that fits the window here also fits after
      // any of the four turns, which the offset calculation depends on.
      if (e > 3 || x + (1 << e) > s->width || y + (1 << e) > s->height) return 1;
    }
    s->features += n;
    s->granules += int32_t(2 * words);
    pos += size;
  }
  return pos == bytes ? 0 : 1;
}

// Same walk for callers who need only the verdict; the collected shape is dropped.
int32_t duqCheckLUTTable(const void* table, int32_t bytes, const duqLUTCascade* base) {
  TableShape s;
  return duqWalkLUTTable(table, bytes, base, &s);
}

int32_t duqCheckSparseTable(const void* table, int32_t bytes, const duqSparseCascade* base) {
  TableShape s;
  return duqWalkSparseTable(table, bytes, base, &s);
}
