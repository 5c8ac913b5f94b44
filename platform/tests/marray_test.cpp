/*
 * Checks a growable array of fixed-size elements: its capacity steps, index rules, element moves
 * and searches, and its use of either the heap or a memory pool. Single tests pin exact capacities
 * and result codes, partly by reading the array's own fields. A final test applies random
 * operations to the array and to a std::vector and expects both to agree after them. Pool memory
 * must stay alive as long as the array built on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "platform/marray.h"
#include "platform/mmem.h"

namespace {

struct Elem {
  int32_t a, b, c;  // 12 bytes
};

bool operator==(const Elem& x, const Elem& y) { return x.a == y.a && x.b == y.b && x.c == y.c; }

// Releases the array when a failed ASSERT leaves the test early. Code that destroys the array
// itself must reset h to null.
struct ArrayGuard {
  NUVK_HDARRAY h = nullptr;
  ~ArrayGuard() {
    if (h) NUVK_DArrayDestroy(h);
  }
};

std::vector<Elem> s_Contents(NUVK_HDARRAY h) {
  // Starting at -1 makes the loop below run zero times if the count call fails without writing a
  // value.
  int32_t n = -1;
  EXPECT_EQ(NUVK_DArrayGetCount(h, &n), 0);
  std::vector<Elem> out;
  for (int32_t i = 0; i < n; ++i) {
    void* p = nullptr;
    EXPECT_EQ(NUVK_DArrayGetAt(h, i, &p), 0);
    out.push_back(*static_cast<Elem*>(p));
  }
  return out;
}

// The three fields depend on each other, so an element torn or mixed with its neighbour no longer
// equals E of its first field. For example, E(5) is {5, -5, 35}.
Elem E(int32_t v) { return Elem{v, -v, v * 7}; }

TEST(DArray, CreateRefusesBadElementSizes) {
  NUVK_HDARRAY h = nullptr;
  // Sizes must be positive multiples of 4.
  for (int32_t size : {0, 6, -4, 3}) EXPECT_EQ(NUVK_DArrayCreate(size, nullptr, &h), 2) << size;
  EXPECT_EQ(NUVK_DArrayCreate(24, nullptr, nullptr), 2);
  ArrayGuard g;
  ASSERT_EQ(NUVK_DArrayCreate(24, nullptr, &g.h), 0);
  // A non-null start value proves that the call wrote the null. A new array has no buffer until
  // something is stored, and its upper bound of -1 stands for zero elements.
  void* buf = reinterpret_cast<void*>(1);
  EXPECT_EQ(NUVK_DArrayGetBuffer(g.h, &buf), 0);
  EXPECT_EQ(buf, nullptr);
  int32_t ub = 0;
  EXPECT_EQ(NUVK_DArrayGetUpperBound(g.h, &ub), 0);
  EXPECT_EQ(ub, -1);
}

TEST(DArray, CapacityGrowsByTheFixedStepSequence) {
  ArrayGuard g;
  ASSERT_EQ(NUVK_DArrayCreate(4, nullptr, &g.h), 0);
  // The steps are 32 up to 96, then 320 up to 1056, 1024 up to 5152, and 512 after that. 6000
  // elements therefore end at 6176.
  const std::vector<int32_t> expected = {32, 64, 96, 416, 736, 1056, 2080, 3104, 4128, 5152, 5664, 6176};
  std::vector<int32_t> seen;
  for (int32_t i = 0; i < 6000; ++i) {
    int32_t idx = -2;
    ASSERT_EQ(NUVK_DArrayAdd(g.h, &i, &idx), 0);
    ASSERT_EQ(idx, i);
    if (seen.empty() || seen.back() != g.h->capacity) seen.push_back(g.h->capacity);
  }
  EXPECT_EQ(seen, expected);
  // Step table beyond: 20,480 < k <= 204,800 adds 128, above that 32.
  g.h->upperBound = -1;
  // SetSize puts the capacity exactly at the chosen start, and Grow with 0 then takes a single
  // step: 20488 becomes 20616, and below 204808 becomes 204840.
  ASSERT_EQ(NUVK_DArraySetSize(g.h, 20488), 0);
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 0), 0);
  EXPECT_EQ(g.h->capacity, 20488 + 128);
  ASSERT_EQ(NUVK_DArraySetSize(g.h, 204808), 0);
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 0), 0);
  EXPECT_EQ(g.h->capacity, 204808 + 32);
}

TEST(DArray, GrowAndSetSizeRules) {
  ArrayGuard g;
  ASSERT_EQ(NUVK_DArrayCreate(4, nullptr, &g.h), 0);
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(NUVK_DArrayAdd(g.h, &i, nullptr), 0);
  EXPECT_EQ(g.h->capacity, 32);
  // n = 0 always grows, even with room left.
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 0), 0);
  EXPECT_EQ(g.h->capacity, 64);
  // n > 0 with room: nothing; without: capacity + n, rounded up to 8.
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 54), 0);
  EXPECT_EQ(g.h->capacity, 64);
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 55), 0);
  EXPECT_EQ(g.h->capacity, 120);
  // n < 0: room for -n more or one default step.
  ASSERT_EQ(NUVK_DArrayGrow(g.h, -110), 0);
  EXPECT_EQ(g.h->capacity, 120);
  ASSERT_EQ(NUVK_DArrayGrow(g.h, -111), 0);
  EXPECT_EQ(g.h->capacity, 440);
  EXPECT_EQ(NUVK_DArraySetSize(g.h, 9), 2);  // below the count
  EXPECT_EQ(NUVK_DArraySetSize(g.h, 0), 2);
  EXPECT_EQ(NUVK_DArraySetSize(g.h, -8), 2);
  ASSERT_EQ(NUVK_DArrayFreeExtra(g.h), 0);  // 10 elements -> 16
  EXPECT_EQ(g.h->capacity, 16);
  std::vector<int32_t> got(10);
  memcpy(got.data(), g.h->buffer, 40);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(got[i], i);
  // A count that is a multiple of 8 keeps the capacity.
  for (int32_t i = 10; i < 16; ++i) ASSERT_EQ(NUVK_DArrayAdd(g.h, &i, nullptr), 0);
  ASSERT_EQ(NUVK_DArrayGrow(g.h, 0), 0);
  ASSERT_EQ(g.h->capacity, 48);
  // Leaves 8 elements in 48 places. Although 40 places are spare, FreeExtra does not shrink here
  // because 8 is already a multiple of 8.
  ASSERT_EQ(NUVK_DArrayRemoveAt(g.h, 8, 8), 0);
  ASSERT_EQ(NUVK_DArrayFreeExtra(g.h), 0);
  EXPECT_EQ(g.h->capacity, 48);
  // An empty array with capacity 0 drops its buffer.
  ASSERT_EQ(NUVK_DArrayRemoveAll(g.h), 0);
  EXPECT_NE(g.h->buffer, nullptr);
  // The same call was refused above while elements were present; it is the emptied array that
  // makes 0 valid.
  ASSERT_EQ(NUVK_DArraySetSize(g.h, 0), 0);
  EXPECT_EQ(g.h->buffer, nullptr);
  EXPECT_EQ(g.h->capacity, 0);
}

TEST(DArray, InsertAtReportsSuccessAtEveryPosition) {
  struct Case {
    int32_t index;
    MRESULT result;
    std::vector<int32_t> after;  // values of field a
  };
  // Index 2 equals the count and appends. Index 3 and -1 are refused and must leave the contents
  // as they were.
  const Case cases[] = {
      {0, 0, {9, 1, 2}}, {1, 0, {1, 9, 2}}, {2, 0, {1, 2, 9}}, {3, 2, {1, 2}}, {-1, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    ArrayGuard g;
    ASSERT_EQ(NUVK_DArrayCreate(sizeof(Elem), nullptr, &g.h), 0);
    for (int32_t v : {1, 2}) {
      const Elem e = E(v);
      ASSERT_EQ(NUVK_DArrayAdd(g.h, &e, nullptr), 0);
    }
    const Elem x = E(9);
    EXPECT_EQ(NUVK_DArrayInsertAt(g.h, c.index, &x), c.result) << c.index;
    std::vector<int32_t> a;
    for (const Elem& e : s_Contents(g.h)) {
      EXPECT_EQ(e, E(e.a));
      a.push_back(e.a);
    }
    EXPECT_EQ(a, c.after) << c.index;
  }
}

TEST(DArray, RemoveGetSetAndIndexChecks) {
  ArrayGuard g;
  ASSERT_EQ(NUVK_DArrayCreate(sizeof(Elem), nullptr, &g.h), 0);
  for (int32_t v : {10, 20, 30}) {
    const Elem e = E(v);
    ASSERT_EQ(NUVK_DArrayAdd(g.h, &e, nullptr), 0);
  }
  EXPECT_EQ(NUVK_DArrayRemoveAt(g.h, 2, 2), 2);
  EXPECT_EQ(NUVK_DArrayRemoveAt(g.h, 3, 1), 2);
  EXPECT_EQ(NUVK_DArrayRemoveAt(g.h, -1, 1), 2);
  EXPECT_EQ(NUVK_DArrayRemoveAt(g.h, 0, 0), 2);
  // 1 + 0x7fffffff does not fit in 32 signed bits, so a range check that simply adds index and
  // count could wrap round and accept it.
  EXPECT_EQ(NUVK_DArrayRemoveAt(g.h, 1, 0x7fffffff), 2);
  ASSERT_EQ(NUVK_DArrayRemoveAt(g.h, 1, 1), 0);
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(10), E(30)}));

  // For a bad index GetAt and SetAt still return 0: GetAt reports it through a null pointer, and
  // SetAt changes nothing. Index 2 is the first one past the two remaining elements.
  for (int32_t idx : {-1, 2, 1000}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(NUVK_DArrayGetAt(g.h, idx, &p), 0);
    EXPECT_EQ(p, nullptr) << idx;
    MBool valid = 7;
    EXPECT_EQ(NUVK_DArrayIsValidIndex(g.h, idx, &valid), 0);
    EXPECT_EQ(valid, 0);
    const Elem x = E(5);
    EXPECT_EQ(NUVK_DArraySetAt(g.h, idx, &x), 0);
  }
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(10), E(30)}));
  const Elem x = E(77);
  ASSERT_EQ(NUVK_DArraySetAt(g.h, 1, &x), 0);
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(10), E(77)}));
  void* p = nullptr;
  EXPECT_EQ(NUVK_DArrayGetAt(nullptr, 0, &p), 2);
  EXPECT_EQ(NUVK_DArrayGetAt(g.h, 0, nullptr), 2);
  EXPECT_EQ(NUVK_DArrayAdd(nullptr, &x, nullptr), 2);
  EXPECT_EQ(NUVK_DArrayDestroy(nullptr), 2);
}

TEST(DArray, SwapMoveAndFind) {
  ArrayGuard g;
  ASSERT_EQ(NUVK_DArrayCreate(sizeof(Elem), nullptr, &g.h), 0);
  for (int32_t v : {1, 2, 3, 4, 5}) {
    const Elem e = E(v);
    ASSERT_EQ(NUVK_DArrayAdd(g.h, &e, nullptr), 0);
  }
  MBool done = 0;
  // The target is the element's final index, counted after it was taken out: moving 0 to 3 turns 1
  // 2 3 4 5 into 2 3 4 1 5.
  ASSERT_EQ(NUVK_DArrayMoveElement(g.h, 0, 3, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(2), E(3), E(4), E(1), E(5)}));
  ASSERT_EQ(NUVK_DArrayMoveElement(g.h, 4, 1, nullptr), 0);
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(2), E(5), E(3), E(4), E(1)}));
  ASSERT_EQ(NUVK_DArraySwapElement(g.h, 0, 4, &done), 0);
  EXPECT_EQ(s_Contents(g.h), (std::vector<Elem>{E(1), E(5), E(3), E(4), E(2)}));
  for (auto ab : {std::pair<int, int>{2, 2}, {-1, 0}, {0, 5}}) {
    // Set to 1 beforehand so that the check shows the refused call cleared it.
    done = 1;
    EXPECT_EQ(NUVK_DArraySwapElement(g.h, ab.first, ab.second, &done), 2);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(NUVK_DArrayMoveElement(g.h, ab.first, ab.second, nullptr), 2);
  }
  // Find reports the (last) equal element, not a differing one.
  for (int32_t v : {5, 8}) {
    const Elem e = E(v);
    ASSERT_EQ(NUVK_DArrayAdd(g.h, &e, nullptr), 0);
  }
  struct FindCase {
    Elem key;
    int32_t index;
  };
  // The array now holds 1 5 3 4 2 5 8, so 5 is found at index 5 and not at 1. The last key differs
  // from E(5) only in its third field, which shows that whole elements are compared.
  for (const FindCase& c : {FindCase{E(1), 0}, FindCase{E(5), 5}, FindCase{E(3), 2}, FindCase{E(8), 6},
                            FindCase{E(99), -1}, FindCase{Elem{5, -5, 0}, -1}}) {
    int32_t idx = -7;
    EXPECT_EQ(NUVK_DArrayFind(g.h, &c.key, &idx), 0);
    EXPECT_EQ(idx, c.index) << c.key.a;
  }
}

TEST(DArray, RandomOperationsMatchAVectorModel) {
  std::mt19937 rng(1234);
  for (bool overPool : {false, true}) {
    // The second pass runs the array over a pool: growth must not hand a pool
    // block to the heap's realloc.
    std::vector<uint8_t> poolMem;
    MHandle ctx = nullptr;
    if (overPool) {
      poolMem.resize(1 << 20);
      ctx = MMemMgrCreate(poolMem.data(), static_cast<uint32_t>(poolMem.size()));
      ASSERT_NE(ctx, nullptr);
    }
    ArrayGuard g;
    ASSERT_EQ(NUVK_DArrayCreate(sizeof(Elem), ctx, &g.h), 0);
    std::vector<Elem> model;
    for (int step = 0; step < 3000; ++step) {
      const int op = static_cast<int>(rng() % 8);
      const int32_t n = static_cast<int32_t>(model.size());
      // Only 50 different values, so Find often meets several equal elements and the choice of the
      // last one is really tested.
      const Elem x = E(static_cast<int32_t>(rng() % 50));
      if (op <= 2) {
        int32_t idx = -2;
        ASSERT_EQ(NUVK_DArrayAdd(g.h, &x, &idx), 0);
        ASSERT_EQ(idx, n);
        model.push_back(x);
      } else if (op == 3) {
        const int32_t at = static_cast<int32_t>(rng() % (n + 1));
        ASSERT_EQ(NUVK_DArrayInsertAt(g.h, at, &x), 0);
        model.insert(model.begin() + at, x);
      } else if (op == 4 && n > 0) {
        const int32_t at = static_cast<int32_t>(rng() % n);
        // Removes one to three elements but never more than remain from that position on.
        const int32_t cnt = 1 + static_cast<int32_t>(rng() % std::min<int32_t>(3, n - at));
        ASSERT_EQ(NUVK_DArrayRemoveAt(g.h, at, cnt), 0);
        model.erase(model.begin() + at, model.begin() + at + cnt);
      } else if (op == 5 && n > 1) {
        const int32_t a = static_cast<int32_t>(rng() % n), b = static_cast<int32_t>(rng() % n);
        const MRESULT r = NUVK_DArrayMoveElement(g.h, a, b, nullptr);
        if (a == b) {
          ASSERT_EQ(r, 2);
        } else {
          ASSERT_EQ(r, 0);
          const Elem t = model[a];
          model.erase(model.begin() + a);
          // After the erase the vector is one shorter, so inserting at b gives the element final
          // index b, just as the array does.
          model.insert(model.begin() + b, t);
        }
      } else if (op == 6) {
        int32_t idx = -2;
        ASSERT_EQ(NUVK_DArrayFind(g.h, &x, &idx), 0);
        int32_t want = -1;
        // Scans backwards to match Find, which reports the last equal element.
        for (int32_t i = n - 1; i >= 0; --i)
          if (model[i] == x) {
            want = i;
            break;
          }
        ASSERT_EQ(idx, want);
      } else if (op == 7 && rng() % 8 == 0) {
        ASSERT_EQ(NUVK_DArrayFreeExtra(g.h), 0);
      }
      // Checked after each step, including those that did nothing because the array was too short
      // for the chosen operation.
      ASSERT_GE(g.h->capacity, static_cast<int32_t>(model.size()));
      ASSERT_EQ(g.h->capacity % 8, 0);
      if (overPool && g.h->buffer) {
        // The elements live in the pool, not on the heap.
        const auto* b = static_cast<const uint8_t*>(g.h->buffer);
        ASSERT_TRUE(b >= poolMem.data() && b < poolMem.data() + poolMem.size());
      }
    }
    EXPECT_EQ(s_Contents(g.h), model);
    // Destroyed here while the pool is still in use by this pass; clearing the handle keeps the
    // guard from doing it again.
    NUVK_DArrayDestroy(g.h);
    g.h = nullptr;
  }
}

}  // namespace
