/*
 * Emits short ARM routines, runs them on the processor and compares the results with the same
 * arithmetic in C++. Built calls an emission body twice, first with no output buffer to count the
 * words, then into code memory of that size, so a body has to emit the same number of words in
 * both passes. The routines take their argument in r0, return their result in r0 and end through
 * ret(). Some checks look only at words, counts or emitter state and run nothing.
 */
#include "postprocess/ezucompiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "postprocess/mcode.h"

namespace {

typedef int32_t (*Fn1)(int32_t);

// Runs an emission twice (sizing, then writing) and returns runnable code.
class Built {
 public:
  // After a failed allocation or unlock code_ is null, so fn() returns null. The words are copied
  // while the block is still locked and stay available for checks.
  explicit Built(const std::function<void(MDYN_EMITTER*)>& body) {
    MDYN_EMITTER em = {0, nullptr, MDYN_AL, 0};
    body(&em);
    sized_ = em.count;
    code_ = MCodeAlloc(static_cast<uint32_t>(em.count) * 4);
    if (!code_) return;
    auto* at = static_cast<uint32_t*>(MCodeLock(code_, static_cast<uint32_t>(em.count) * 4));
    em = {0, at, MDYN_AL, 0};
    body(&em);
    written_ = em.count;
    words_.assign(at, at + em.count);
    if (MCodeUnlock(code_) != 0) {
      MCodeFree(code_);
      code_ = nullptr;
    }
  }
  ~Built() { MCodeFree(code_); }
  // The address belongs to code_ and is valid only while this object lives.
  Fn1 fn() const { return code_ ? reinterpret_cast<Fn1>(code_->address) : nullptr; }
  int32_t sized_ = 0, written_ = 0;
  std::vector<uint32_t> words_;

 private:
  MCODE_MEM* code_ = nullptr;
};

void ret(MDYN_EMITTER* em) { MDynBROEx2(MDYN_BX, MDYN_LR, em); }

TEST(Encoder, ConstantsLoadTheirValue) {
  const uint32_t values[] = {0,          1,          255,        256,        0x10001,    0x12345678, 0xFFFFFFFF,
                             0xFFFFFFF0, 0xFFFFFF00, 0x80000000, 0x7FFFFFFF, 0xFF000000, 0x00FF00FF, 0xDEADBEEF};
  for (uint32_t v : values) {
    Built b([&](MDYN_EMITTER* em) {
      MMoveConst(0, v, em);
      ret(em);
    });
    ASSERT_NE(b.fn(), nullptr);
    // The argument 7 is in r0 beforehand and is not among the values, so a load that emits nothing
    // would show.
    EXPECT_EQ(static_cast<uint32_t>(b.fn()(7)), v) << std::hex << v;
    EXPECT_EQ(b.sized_, b.written_);
  }
}

TEST(Encoder, AddSubAndConstants) {
  const uint32_t values[] = {0, 1, 0x1234, 0xFFFFFFFF, 0xFFFFFF00, 0x80000001, 0x00ABCDEF};
  const int32_t inputs[] = {0, 5, -77, 123456789};
  for (uint32_t v : values) {
    Built add([&](MDYN_EMITTER* em) {
      MAddConst(0, 0, v, em);
      ret(em);
    });
    Built sub([&](MDYN_EMITTER* em) {
      MSubConst(1, 0, v, em);
      MDynDPISEx2I3(MDYN_MOV, 0, 0, 1, em);
      ret(em);
    });
    Built andc([&](MDYN_EMITTER* em) {
      MAndConst(0, 0, v, em);
      ret(em);
    });
    for (int32_t x : inputs) {
      EXPECT_EQ(static_cast<uint32_t>(add.fn()(x)), static_cast<uint32_t>(x) + v) << std::hex << v;
      EXPECT_EQ(static_cast<uint32_t>(sub.fn()(x)), static_cast<uint32_t>(x) - v) << std::hex << v;
      EXPECT_EQ(static_cast<uint32_t>(andc.fn()(x)), static_cast<uint32_t>(x) & v) << std::hex << v;
    }
  }
  Built none([](MDYN_EMITTER* em) { MAddConst(4, 4, 0, em); });
  EXPECT_EQ(none.sized_, 0);
}

TEST(Encoder, MultiplyByConstants) {
  const int32_t factors[] = {0, 1, -1, 2, 3, 5, 6, 7, 9, 12, 24, 40, 1000, -3, -8, -12, 65536, 0x30000};
  const int32_t inputs[] = {0, 1, 17, -5, 3000};
  for (int32_t f : factors) {
    for (int same = 0; same < 2; ++same) {
      Built b([&](MDYN_EMITTER* em) {
        if (same) {
          // Source and result share r0 here, so register 2 is handed over as scratch for a factor
          // that has to be loaded first.
          MMulConst(0, 0, 2, f, em);
        } else {
          MMulConst(1, 0, 2, f, em);
          MDynDPISEx2I3(MDYN_MOV, 0, 0, 1, em);
        }
        ret(em);
      });
      for (int32_t x : inputs)
        EXPECT_EQ(b.fn()(x), static_cast<int32_t>(static_cast<uint32_t>(x) * static_cast<uint32_t>(f)))
            << "factor " << f << " in place " << same;
    }
  }
}

TEST(Encoder, DivisionIsExactOverItsRange) {
  for (uint32_t d = 1; d <= 40; ++d) {
    for (int same = 0; same < 2; ++same) {
      Built b([&](MDYN_EMITTER* em) {
        if (same) {
          MDivConst(0, 0, 2, d, em);
        } else {
          MDivConst(1, 0, 2, d, em);
          MDynDPISEx2I3(MDYN_MOV, 0, 0, 1, em);
        }
        ret(em);
      });
      ASSERT_NE(b.fn(), nullptr);
      int bad = 0;
      // Tries each value below 4096, then steps of 7. Three failures end the loop early, which is
      // why 65535 is checked again after it.
      for (int32_t n = 0; n < 65536 && bad < 3; n += (n < 4096 ? 1 : 7)) {
        if (b.fn()(n) != n / static_cast<int32_t>(d)) {
          ADD_FAILURE() << n << " / " << d << " gave " << b.fn()(n);
          ++bad;
        }
      }
      EXPECT_EQ(b.fn()(65535), 65535 / static_cast<int32_t>(d)) << d;
    }
  }
  Built three([](MDYN_EMITTER* em) {
    MDivConst(0, 0, 2, 3, em);
    ret(em);
  });
  // Division by 3 works as (n + 1) x 21845 >> 16: 65535 gives exactly 21845, and 2 gives 65535 >>
  // 16 = 0.
  EXPECT_EQ(three.fn()(65535), 21845);
  EXPECT_EQ(three.fn()(65537), 21845);
  EXPECT_EQ(three.fn()(2), 0);
  Built one([](MDYN_EMITTER* em) { MDivConst(5, 5, 2, 1, em); });
  EXPECT_EQ(one.sized_, 0);
}

TEST(Encoder, PendingConditionAppliesToTheFirstWordOnly) {
  // r0 = 5; CMP r0, #6 (LT holds); MOVLT r0, #0x10001 then two plain ADDs.
  Built b([](MDYN_EMITTER* em) {
    MMoveConst(0, 5, em);
    MDynDPIEx2(MDYN_CMP, 0, 0, 6, 0, em);
    MCond(MDYN_GE, em);
    MMoveConst(0, 0x10001, em);
    ret(em);
  });
  ASSERT_EQ(b.words_.size(), 6u);
  // Words 2 to 4 build 0x10001. 5 is below 6, so the GE word is skipped while the two ADDs still
  // run; a condition set by MCond therefore covers a constant only if it fits in one word.
  EXPECT_EQ(b.words_[2] >> 28, static_cast<uint32_t>(MDYN_GE));
  EXPECT_EQ(b.words_[3] >> 28, static_cast<uint32_t>(MDYN_AL));
  EXPECT_EQ(b.words_[4] >> 28, static_cast<uint32_t>(MDYN_AL));
  // MOVGE skipped: 5 + 0 + 0x10000.
  EXPECT_EQ(b.fn()(0), 0x10005);
}

TEST(Encoder, RefusedPcOffsetKeepsTheWordCount) {
  for (int form : {8, 16}) {
    int32_t result = -1;
    Built b([&](MDYN_EMITTER* em) {
      result = MAddPCWithConst(0, 0x123456, form, em);
      ret(em);
    });
    EXPECT_EQ(b.sized_, b.written_);
    // A refused offset still takes the one or two words of its form, plus the return, so positions
    // counted in the sizing pass stay right. The routine is not run.
    EXPECT_EQ(b.sized_, (form == 8 ? 1 : 2) + 1);
    EXPECT_EQ(result, 1);
  }
  MDYN_EMITTER em = {0, nullptr, MDYN_AL, 0};
  EXPECT_EQ(MAddPCWithConst(0, 8, 12, &em), 1);
  EXPECT_EQ(em.count, 0);
}

TEST(Encoder, TablesAndLabelsAcrossPasses) {
  // A branch over a table and a PC-relative load of its second word.
  const uint32_t table[3] = {11, 22, 33};
  // Captured by reference: the sizing pass stores both positions and the writing pass uses them.
  // PC reads two words ahead, so the branch at word 3 reaches word 5 with offset 0, and the table
  // at word 6 is 16 bytes from the PC of word 0.
  int32_t labelEnd = 0, tableAt = 0;
  Built b([&](MDYN_EMITTER* em) {
    const int32_t at = em->count;
    MAddPCWithConst(1, (tableAt - (at + 2)) * 4, 16, em);
    MDynLSIOEx2(MDYN_LDR, 0, 1, 4, em);
    MDynBIOEx2(MDYN_B, (labelEnd - (em->count + 2)) * 4, em);
    MMoveConst(0, 99, em);  // skipped
    labelEnd = em->count;
    ret(em);
    tableAt = em->count;
    MDynTableEx2(table, 10, em);  // 10 bytes: three words
  });
  EXPECT_EQ(b.sized_, 9);
  EXPECT_EQ(b.written_, 9);
  EXPECT_EQ(b.fn()(0), 22);
}

TEST(Encoder, CodeMoveAndSizingPass) {
  uint32_t words[3] = {0, 0, 0};
  MDYN_EMITTER em = {0, words, MDYN_AL, 0};
  MMoveConst(0, 1, &em);
  MMoveConst(0, 2, &em);
  MMoveConst(0, 3, &em);
  const uint32_t w1 = words[0], w2 = words[1], w3 = words[2];
  // Moves the last word to position 1 and shifts the words from there on up by one; the count
  // stays.
  MDynCodeMove2(1, &em);
  EXPECT_EQ(words[0], w1);
  EXPECT_EQ(words[1], w3);
  EXPECT_EQ(words[2], w2);
  EXPECT_EQ(em.count, 3);
  MDYN_EMITTER sizing = {0, nullptr, MDYN_AL, 0};
  MCond(MDYN_EQ, &sizing);
  MFlag(1, &sizing);
  EXPECT_EQ(sizing.cond, MDYN_AL);
  MDynLSMEx2(MDYN_STM, MDYN_SP, 0x4FF8, &sizing);
  MDynDSPMULEx2(MDYN_SMLAD, 0, 1, 2, 3, 0, 0, &sizing);
  MDynTableEx2(words, 5, &sizing);
  // One word each for STM and SMLAD, and two for the 5 table bytes, which are rounded up to whole
  // words.
  EXPECT_EQ(sizing.count, 4);
  MCond(MDYN_EQ, nullptr);
}

}  // namespace
