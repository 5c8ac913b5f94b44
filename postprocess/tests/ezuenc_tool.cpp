// Prints, for each case of the encoder tables, the emitted words and the
// instruction text they must disassemble to (objdump -marm syntax):
// "name<TAB>word word ...<TAB>text|text|...". encoder_oracle.py runs objdump.
#include <cstdio>
#include <functional>
#include <vector>

#include "postprocess/ezucompiler.h"

namespace {

// One emission and the disassembly it must give. A case may emit several instructions; each word
// has its own piece of text, in order, so the number of pieces also checks the number of words.
// Register names follow objdump: sl is r10, fp is r11 and ip is r12, and a MOV with a shifted
// register reads as lsl, lsr or asr.
struct Case {
  // Printed as the first field of a tab-separated line, so it must not contain a tab; it need only
  // tell the case from the others.
  const char* name;
  // Called twice by main, for sizing and for writing, and must emit the same number of words both
  // times. The lambdas capture nothing and work only through the emitter they are given, so
  // repeated calls are alike.
  std::function<void(MDYN_EMITTER*)> emit;
  // imm8 with rot stands for imm8 << (2 x rot). 0xFF with rot 1 is 1020, needs the rotation and
  // reads #1020, while 3 with rot 1 is 12, would also fit without one and so reads "#3, 30".
  // Values are shown signed: 0xFF with rot 12 is 0xFF000000 and reads #-16777216.
  const char* text;
};

// Sets the condition of the next instruction only. After LT, the three-word load of 0x10001 reads
// movlt, add, add, and the mov r1 behind it is plain as well, so the call has to stand directly
// before the word it is meant for.
void withCond(int32_t c, MDYN_EMITTER* em) { MCond(c, em); }
// Sets the modifier of the next instruction, whose kind decides what the bits mean. For data
// processing and multiplies, 1 asks for the flags to be set, giving adds, movs and muls. Single
// loads and stores take size and addressing bits: MDYN_BYTE | MDYN_POST turns a store into strb
// r6, [r3], #1. Block transfers have their own set, such as MDYN_STACK | MDYN_MWB for push and
// pop.
void withFlag(int32_t f, MDYN_EMITTER* em) { MFlag(f, em); }

// Some argument orders differ from the printed ones. QADD with 0, 1, 2 reads qadd r0, r2, r1.
// SMLALXY takes the high half of the sum first and the low half last, so 4, 1, 2, 3 reads smlaltt
// r3, r4, r1, r2. SMLAD with accumulator 15 becomes smuad. A negative register number in a
// register-offset load, such as -3, subtracts r3. A branch offset of -16 at address 0 gives the
// target -16 + 8 = -8, printed as 0xfffffff8.
const std::vector<Case>& cases() {
  // Constants too wide for one instruction are cut into 8-bit pieces from the lowest set bit pair
  // upwards. 0x12345678 gives 0x278, 0x5400, 0x2340000 and 0x10000000, starting at bits 2, 10, 18
  // and 26; a zero piece in between still costs an ADD, as in 0x10001. Multiplying by 12 in place
  // makes 4x, then 4x + 2 x 4x, since the source is gone by then. Division by 6 uses 86 + 21760 =
  // 21846: 12 x 21846 >> 16 = 4, then (12 + 4) >> 3 = 2.
  static const std::vector<Case> all = {
      // Data processing, immediate: every opcode; compares set S without the
      // flag. Immediates keep the rotation they were given, which objdump
      // shows as "#imm8, 2 x (16 - rot)" when a smaller one would do.
      {"dpi and", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_AND, 1, 2, 0xFF, 0, e); }, "and r1, r2, #255"},
      {"dpi eor rot", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_EOR, 1, 2, 1, 8, e); }, "eor r1, r2, #65536"},
      {"dpi sub", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_SUB, 3, 4, 7, 0, e); }, "sub r3, r4, #7"},
      {"dpi rsb", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_RSB, 3, 3, 0, 0, e); }, "rsb r3, r3, #0"},
      {"dpi adds", [](MDYN_EMITTER* e) { withFlag(1, e); MDynDPIEx2(MDYN_ADD, 0, 1, 3, 1, e); }, "adds r0, r1, #3, 30"},
      {"dpi adc", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_ADC, 0, 1, 1, 0, e); }, "adc r0, r1, #1"},
      {"dpi sbc", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_SBC, 0, 1, 1, 0, e); }, "sbc r0, r1, #1"},
      {"dpi rsc", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_RSC, 0, 1, 1, 0, e); }, "rsc r0, r1, #1"},
      {"dpi tst", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_TST, 0, 9, 1, 0, e); }, "tst r9, #1"},
      {"dpi teq", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_TEQ, 0, 9, 1, 0, e); }, "teq r9, #1"},
      {"dpi cmp", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_CMP, 0, 9, 0xFF, 1, e); }, "cmp r9, #1020"},
      {"dpi cmn", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_CMN, 0, 9, 1, 0, e); }, "cmn r9, #1"},
      {"dpi orr", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_ORR, 12, 12, 0xFF, 12, e); }, "orr ip, ip, #-16777216"},
      {"dpi moveq", [](MDYN_EMITTER* e) { withCond(MDYN_EQ, e); MDynDPIEx2(MDYN_MOV, 10, 0, 0, 0, e); }, "moveq sl, #0"},
      {"dpi bic", [](MDYN_EMITTER* e) { MDynDPIEx2(MDYN_BIC, 0, 1, 0xF, 2, e); }, "bic r0, r1, #15, 28"},
      {"dpi mvnlt", [](MDYN_EMITTER* e) { withCond(MDYN_LT, e); MDynDPIEx2(MDYN_MVN, 0, 0, 15, 0, e); }, "mvnlt r0, #15"},
      // Immediate shifts and register shifts.
      {"dpis lsl", [](MDYN_EMITTER* e) { MDynDPISEx2(MDYN_ADD, 0, 1, 2, MDYN_LSL, 3, e); }, "add r0, r1, r2, lsl #3"},
      {"dpis lsr", [](MDYN_EMITTER* e) { MDynDPISEx2(MDYN_MOV, 12, 0, 9, MDYN_LSR, 16, e); }, "lsr ip, r9, #16"},
      {"dpis asr", [](MDYN_EMITTER* e) { MDynDPISEx2(MDYN_MOV, 6, 0, 9, MDYN_ASR, 16, e); }, "asr r6, r9, #16"},
      {"dpis ror", [](MDYN_EMITTER* e) { MDynDPISEx2(MDYN_ORR, 1, 2, 3, MDYN_ROR, 8, e); }, "orr r1, r2, r3, ror #8"},
      {"dpis sub lsl", [](MDYN_EMITTER* e) { MDynDPISEx2(MDYN_SUB, 11, 10, 12, MDYN_LSL, 16, e); }, "sub fp, sl, ip, lsl #16"},
      {"dpis cmp", [](MDYN_EMITTER* e) { MDynDPISEx2I3(MDYN_CMP, 0, 9, 10, e); }, "cmp r9, sl"},
      {"dpis movs", [](MDYN_EMITTER* e) { withFlag(1, e); MDynDPISEx2I3(MDYN_MOV, 3, 0, 4, e); }, "movs r3, r4"},
      {"dprs lsr", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_MOV, 9, 0, 9, MDYN_LSR, 6, e); }, "lsr r9, r9, r6"},
      {"dprs add asr", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_ADD, 0, 1, 2, MDYN_ASR, 3, e); }, "add r0, r1, r2, asr r3"},
      {"qadd", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_QADD, 0, 1, 2, 0, 0, e); }, "qadd r0, r2, r1"},
      {"qsub", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_QSUB, 0, 1, 2, 0, 0, e); }, "qsub r0, r2, r1"},
      {"qdadd", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_QDADD, 0, 1, 2, 0, 0, e); }, "qdadd r0, r2, r1"},
      {"qdsub", [](MDYN_EMITTER* e) { MDynDPRSEx2(MDYN_QDSUB, 0, 1, 2, 0, 0, e); }, "qdsub r0, r2, r1"},
      // Multiplies.
      {"mul", [](MDYN_EMITTER* e) { MDynMulEx2(MDYN_MUL, 10, 11, 10, 0, e); }, "mul sl, fp, sl"},
      {"mla", [](MDYN_EMITTER* e) { MDynMulEx2(MDYN_MLA, 0, 9, 10, 0, e); }, "mla r0, r9, sl, r0"},
      {"muls", [](MDYN_EMITTER* e) { withFlag(1, e); MDynMulEx2(MDYN_MUL, 1, 2, 3, 0, e); }, "muls r1, r2, r3"},
      {"umull", [](MDYN_EMITTER* e) { MDynMullEx2(MDYN_UMULL, 0, 1, 2, 3, e); }, "umull r0, r1, r2, r3"},
      {"umlal", [](MDYN_EMITTER* e) { MDynMullEx2(MDYN_UMLAL, 0, 1, 2, 3, e); }, "umlal r0, r1, r2, r3"},
      {"smull", [](MDYN_EMITTER* e) { MDynMullEx2(MDYN_SMULL, 0, 1, 2, 3, e); }, "smull r0, r1, r2, r3"},
      {"smlal", [](MDYN_EMITTER* e) { MDynMullEx2(MDYN_SMLAL, 0, 1, 2, 3, e); }, "smlal r0, r1, r2, r3"},
      {"smlabb", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAXY, 0, 1, 2, 3, 0, 0, e); }, "smlabb r0, r1, r2, r3"},
      {"smlatb", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAXY, 0, 1, 2, 3, 1, 0, e); }, "smlatb r0, r1, r2, r3"},
      {"smlabt", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAXY, 0, 1, 2, 3, 0, 1, e); }, "smlabt r0, r1, r2, r3"},
      {"smlaltt", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLALXY, 4, 1, 2, 3, 1, 1, e); }, "smlaltt r3, r4, r1, r2"},
      {"smlawb", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAWY, 9, 11, 10, 9, 0, 0, e); }, "smlawb r9, fp, sl, r9"},
      {"smlawt", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAWY, 9, 11, 10, 9, 1, 1, e); }, "smlawt r9, fp, sl, r9"},
      {"smulbt", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMULXY, 0, 1, 2, 7, 0, 1, e); }, "smulbt r0, r1, r2"},
      {"smulwb", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMULWY, 0, 1, 2, 7, 1, 0, e); }, "smulwb r0, r1, r2"},
      {"smlad", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAD, 6, 9, 10, 11, 0, 0, e); }, "smlad r6, r9, sl, fp"},
      {"smuad", [](MDYN_EMITTER* e) { MDynDSPMULEx2(MDYN_SMLAD, 6, 9, 10, 15, 0, 0, e); }, "smuad r6, r9, sl"},
      // Loads and stores, immediate offset.
      {"ldr", [](MDYN_EMITTER* e) { MDynLSIOEx2(MDYN_LDR, 9, 13, 40, e); }, "ldr r9, [sp, #40]"},
      {"ldr negative", [](MDYN_EMITTER* e) { MDynLSIOEx2(MDYN_LDR, 1, 2, -18, e); }, "ldr r1, [r2, #-18]"},
      {"str max", [](MDYN_EMITTER* e) { MDynLSIOEx2(MDYN_STR, 1, 2, 4095, e); }, "str r1, [r2, #4095]"},
      {"strb post", [](MDYN_EMITTER* e) { withFlag(MDYN_BYTE | MDYN_POST, e); MDynLSIOEx2(MDYN_STR, 6, 3, 1, e); }, "strb r6, [r3], #1"},
      {"ldrb wb", [](MDYN_EMITTER* e) { withFlag(MDYN_BYTE | MDYN_WB, e); MDynLSIOEx2(MDYN_LDR, 6, 0, 3, e); }, "ldrb r6, [r0, #3]!"},
      {"ldrh negative", [](MDYN_EMITTER* e) { withFlag(MDYN_HALF, e); MDynLSIOEx2(MDYN_LDR, 1, 2, -18, e); }, "ldrh r1, [r2, #-18]"},
      {"strh max", [](MDYN_EMITTER* e) { withFlag(MDYN_HALF, e); MDynLSIOEx2(MDYN_STR, 1, 2, 255, e); }, "strh r1, [r2, #255]"},
      {"ldrsb", [](MDYN_EMITTER* e) { withFlag(MDYN_SBYTE, e); MDynLSIOEx2(MDYN_LDR, 1, 2, 2, e); }, "ldrsb r1, [r2, #2]"},
      {"ldrsh post", [](MDYN_EMITTER* e) { withFlag(MDYN_SHALF | MDYN_POST, e); MDynLSIOEx2(MDYN_LDR, 1, 2, 2, e); }, "ldrsh r1, [r2], #2"},
      {"pld", [](MDYN_EMITTER* e) { MDynLSIOEx2(MDYN_PLD, 0, 3, 64, e); }, "pld [r3, #64]"},
      {"pld negative", [](MDYN_EMITTER* e) { MDynLSIOEx2(MDYN_PLD, 0, 3, -64, e); }, "pld [r3, #-64]"},
      // Loads and stores, register offset.
      {"ldrb reg lsl", [](MDYN_EMITTER* e) { withFlag(MDYN_BYTE, e); MDynLSROEx2(MDYN_LDR, 6, 0, 12, MDYN_LSL, 1, e); }, "ldrb r6, [r0, ip, lsl #1]"},
      {"ldr reg minus", [](MDYN_EMITTER* e) { MDynLSROEx2(MDYN_LDR, 1, 2, -3, MDYN_LSL, 0, e); }, "ldr r1, [r2, -r3]"},
      {"str reg wb", [](MDYN_EMITTER* e) { withFlag(MDYN_WB | MDYN_BYTE, e); MDynLSROEx2(MDYN_STR, 12, 9, 3, MDYN_LSL, 0, e); }, "strb ip, [r9, r3]!"},
      {"ldr palette", [](MDYN_EMITTER* e) { MDynLSROEx2(MDYN_LDR, 9, 8, 9, MDYN_LSL, 2, e); }, "ldr r9, [r8, r9, lsl #2]"},
      {"strh reg", [](MDYN_EMITTER* e) { withFlag(MDYN_HALF, e); MDynLSROEx2(MDYN_STR, 12, 3, 9, MDYN_LSL, 0, e); }, "strh ip, [r3, r9]"},
      {"ldrh reg minus", [](MDYN_EMITTER* e) { withFlag(MDYN_HALF, e); MDynLSROEx2(MDYN_LDR, 1, 2, -3, MDYN_LSL, 0, e); }, "ldrh r1, [r2, -r3]"},
      {"pld reg", [](MDYN_EMITTER* e) { MDynLSROEx2(MDYN_PLD, 0, 3, 4, MDYN_LSL, 2, e); }, "pld [r3, r4, lsl #2]"},
      // Block transfers.
      {"push", [](MDYN_EMITTER* e) { withFlag(MDYN_STACK | MDYN_MWB, e); MDynLSMEx2(MDYN_STM, MDYN_SP, 0x4FF8, e); }, "push {r3, r4, r5, r6, r7, r8, r9, sl, fp, lr}"},
      {"pop", [](MDYN_EMITTER* e) { withFlag(MDYN_STACK | MDYN_MWB, e); MDynLSMEx2(MDYN_LDM, MDYN_SP, 0x8FF8, e); }, "pop {r3, r4, r5, r6, r7, r8, r9, sl, fp, pc}"},
      {"ldmia", [](MDYN_EMITTER* e) { withFlag(MDYN_IA, e); MDynLSMEx2(MDYN_LDM, 0, 0x3C0, e); }, "ldm r0, {r6, r7, r8, r9}"},
      {"stmia", [](MDYN_EMITTER* e) { withFlag(MDYN_IA, e); MDynLSMEx2(MDYN_STM, 12, 0x3C0, e); }, "stm ip, {r6, r7, r8, r9}"},
      {"stmdb", [](MDYN_EMITTER* e) { withFlag(MDYN_DB, e); MDynLSMEx2(MDYN_STM, 1, 0x7, e); }, "stmdb r1, {r0, r1, r2}"},
      {"ldmib wb", [](MDYN_EMITTER* e) { withFlag(MDYN_IB | MDYN_MWB, e); MDynLSMEx2(MDYN_LDM, 1, 0x6, e); }, "ldmib r1!, {r1, r2}"},
      {"ldmda", [](MDYN_EMITTER* e) { withFlag(MDYN_DA, e); MDynLSMEx2(MDYN_LDM, 1, 0x6, e); }, "ldmda r1, {r1, r2}"},
      // Branches (offsets from the branch's address + 8; objdump prints targets).
      {"b back", [](MDYN_EMITTER* e) { MDynBIOEx2(MDYN_B, -16, e); }, "b 0xfffffff8"},
      {"blt forward", [](MDYN_EMITTER* e) { withCond(MDYN_LT, e); MDynBIOEx2(MDYN_B, 24, e); }, "blt 0x20"},
      {"bl", [](MDYN_EMITTER* e) { MDynBIOEx2(MDYN_BL, 0x100, e); }, "bl 0x108"},
      {"blx imm", [](MDYN_EMITTER* e) { MDynBIOEx2(MDYN_BLX, 10, e); }, "blx 0x12"},
      {"bx", [](MDYN_EMITTER* e) { MDynBROEx2(MDYN_BX, MDYN_LR, e); }, "bx lr"},
      {"blxne reg", [](MDYN_EMITTER* e) { withCond(MDYN_NE, e); MDynBROEx2(MDYN_BLX, 12, e); }, "blxne ip"},
      // Constant synthesis.
      {"move 0", [](MDYN_EMITTER* e) { MMoveConst(0, 0, e); }, "mov r0, #0"},
      {"move -1", [](MDYN_EMITTER* e) { MMoveConst(0, 0xFFFFFFFF, e); }, "mvn r0, #0"},
      {"move ~15", [](MDYN_EMITTER* e) { MMoveConst(0, 0xFFFFFFF0, e); }, "mvn r0, #15"},
      {"move 0x10001", [](MDYN_EMITTER* e) { MMoveConst(0, 0x10001, e); }, "mov r0, #1|add r0, r0, #0, 24|add r0, r0, #65536"},
      {"move 0x12345678", [](MDYN_EMITTER* e) { MMoveConst(0, 0x12345678, e); },
       "mov r0, #632|add r0, r0, #21504|add r0, r0, #36962304|add r0, r0, #4, 6"},
      {"move lt first only", [](MDYN_EMITTER* e) { withCond(MDYN_LT, e); MMoveConst(0, 0x10001, e); MMoveConst(1, 1, e); },
       "movlt r0, #1|add r0, r0, #0, 24|add r0, r0, #65536|mov r1, #1"},
      {"add 0", [](MDYN_EMITTER* e) { MAddConst(4, 4, 0, e); MAddConst(4, 5, 0, e); }, "add r4, r5, #0"},
      {"add -1", [](MDYN_EMITTER* e) { MAddConst(1, 2, 0xFFFFFFFF, e); }, "sub r1, r2, #1"},
      {"add 0xFFFFFF00", [](MDYN_EMITTER* e) { MAddConst(1, 1, 0xFFFFFF00, e); },
       "add r1, r1, #65280|add r1, r1, #16711680|add r1, r1, #-16777216"},
      {"sub 0x1234", [](MDYN_EMITTER* e) { MSubConst(1, 2, 0x1234, e); }, "sub r1, r2, #564|sub r1, r1, #4, 22"},
      {"and 565", [](MDYN_EMITTER* e) { MAndConst(6, 9, 0xF800, e); }, "and r6, r9, #63488"},
      {"and wide", [](MDYN_EMITTER* e) { MAndConst(6, 9, 0xFFFF, e); }, "bic r6, r9, #16711680|bic r6, r6, #-16777216"},
      {"cmp small", [](MDYN_EMITTER* e) { MCmpConst(9, 11, 200, e); }, "cmp r9, #50, 30"},
      {"cmp large", [](MDYN_EMITTER* e) { MCmpConst(9, 11, 1001, e); }, "mov fp, #233|add fp, fp, #768|cmp r9, fp"},
      // PC-relative addresses at the edges of their forms.
      {"pc form 8", [](MDYN_EMITTER* e) { MAddPCWithConst(9, 0x3FC, 8, e); }, "add r9, pc, #1020"},
      {"pc form 8 far", [](MDYN_EMITTER* e) { MAddPCWithConst(9, 0xFF000, 8, e); }, "add r9, pc, #1044480"},
      {"pc form 16", [](MDYN_EMITTER* e) { MAddPCWithConst(8, 0xFFFC, 16, e); }, "add r8, pc, #1020|add r8, r8, #64512"},
      {"pc form 16 refused", [](MDYN_EMITTER* e) { MAddPCWithConst(8, 0x40004, 16, e); }, "udf #0|udf #0"},
      {"pc form 8 refused", [](MDYN_EMITTER* e) { MAddPCWithConst(8, 0x404, 8, e); }, "udf #0"},
      // Multiplication and division by constants.
      {"mul 0", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, 0, e); }, "mov r1, #0"},
      {"mul -1", [](MDYN_EMITTER* e) { MMulConst(1, 1, 3, -1, e); }, "rsb r1, r1, #0"},
      {"mul 4", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, 4, e); }, "lsl r1, r2, #2"},
      {"mul 3", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, 3, e); }, "add r1, r2, r2, lsl #1"},
      {"mul 12", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, 12, e); }, "lsl r1, r2, #2|add r1, r1, r2, lsl #3"},
      {"mul 12 in place", [](MDYN_EMITTER* e) { MMulConst(1, 1, 3, 12, e); }, "lsl r1, r1, #2|add r1, r1, r1, lsl #1"},
      {"mul 24", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, 24, e); }, "mov r1, #6, 30|mul r1, r2, r1"},
      {"mul 24 in place", [](MDYN_EMITTER* e) { MMulConst(1, 1, 3, 24, e); }, "mov r3, #6, 30|mul r1, r3, r1"},
      {"mul -6", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, -6, e); }, "mvn r1, #5|mul r1, r2, r1"},
      {"mul -5", [](MDYN_EMITTER* e) { MMulConst(1, 2, 3, -5, e); }, "add r1, r2, r2, lsl #2|rsb r1, r1, #0"},
      {"div 1", [](MDYN_EMITTER* e) { MDivConst(1, 1, 3, 1, e); MDivConst(1, 2, 3, 1, e); }, "mov r1, r2"},
      {"div 2", [](MDYN_EMITTER* e) { MDivConst(1, 2, 3, 2, e); }, "asr r1, r2, #1"},
      {"div 4", [](MDYN_EMITTER* e) { MDivConst(1, 2, 3, 4, e); }, "asr r1, r2, #2"},
      {"div 3", [](MDYN_EMITTER* e) { MDivConst(1, 2, 3, 3, e); },
       "add r1, r2, #1|add r1, r1, r1, lsl #2|add r1, r1, r1, lsl #4|add r1, r1, r1, lsl #8|asr r1, r1, #16"},
      {"div 6", [](MDYN_EMITTER* e) { MDivConst(1, 1, 3, 6, e); },
       "mov r3, #86|add r3, r3, #21760|mul r3, r1, r3|add r1, r1, r3, lsr #16|lsr r1, r1, #3"},
  };
  // The table is built on the first call and shared afterwards; callers get a reference to
  // constant data that lasts until the program ends.
  return all;
}

}  // namespace

// Emits each case and prints one line for it. The words go to ordinary memory and are not
// executed, and nothing is compared with the expected text here: both are printed side by side for
// the script that disassembles the words.
int main() {
  for (const auto& c : cases()) {
    // A fresh emitter for each case starts at word 0 with no pending condition or flag, so one
    // case cannot affect the next. With a null buffer the emission only counts its words.
    MDYN_EMITTER sizing = {0, nullptr, MDYN_AL, 0};
    c.emit(&sizing);
    // The extra element keeps data() from being null when a case emits no words, since a null
    // buffer would make the second call another sizing pass. It also leaves room for one word more
    // than was counted, so that such a case reaches the comparison below.
    std::vector<uint32_t> words(static_cast<size_t>(sizing.count) + 1, 0);
    MDYN_EMITTER em = {0, words.data(), MDYN_AL, 0};
    c.emit(&em);
    // Code memory is sized from the first pass, so a different count in the second is an error of
    // its own and takes the place of the words: 2 sized and 3 written words print COUNT 2 3. The
    // remaining cases still run.
    if (em.count != sizing.count) {
      printf("%s\tCOUNT %d %d\t%s\n", c.name, sizing.count, em.count, c.text);
      continue;
    }
    printf("%s\t", c.name);
    // Prints em.count words rather than the whole vector, so the spare zero stays out. Each word
    // is an eight-digit number, not bytes in memory order: bx lr reads e12fff1e.
    for (int32_t i = 0; i < em.count; ++i) printf("%s%08x", i ? " " : "", words[static_cast<size_t>(i)]);
    printf("\t%s\n", c.text);
  }
  // The exit status is 0 even after COUNT lines, so whoever reads the output has to look for them.
  return 0;
}
