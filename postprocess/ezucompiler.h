// A32 instruction encoder of the code generators: one encoder per
// instruction family, constant synthesis, multiplication and division by
// constants, literal data and instruction moves. Generators run their
// emission twice: a sizing pass (null write pointer) that only counts words
// and a writing pass into code memory of exactly that size.
#pragma once

#include "platform/mtypes.h"

typedef struct _tagMDYN_EMITTER {
  int32_t count;    // words appended so far (instructions and literal words)
  uint32_t* write;  // next word; null in the sizing pass
  int32_t cond;     // condition of the next instruction; 14 after each one
  int32_t flag;     // modifier of the next instruction; 0 after each one
} MDYN_EMITTER;

// Condition codes.
constexpr int32_t MDYN_EQ = 0, MDYN_NE = 1, MDYN_CS = 2, MDYN_CC = 3, MDYN_MI = 4, MDYN_PL = 5,
                  MDYN_HI = 8, MDYN_LS = 9, MDYN_GE = 10, MDYN_LT = 11, MDYN_GT = 12, MDYN_LE = 13,
                  MDYN_AL = 14;
// Data-processing operations (the architecture's opcodes).
constexpr int32_t MDYN_AND = 0, MDYN_EOR = 1, MDYN_SUB = 2, MDYN_RSB = 3, MDYN_ADD = 4, MDYN_ADC = 5,
                  MDYN_SBC = 6, MDYN_RSC = 7, MDYN_TST = 8, MDYN_TEQ = 9, MDYN_CMP = 10, MDYN_CMN = 11,
                  MDYN_ORR = 12, MDYN_MOV = 13, MDYN_BIC = 14, MDYN_MVN = 15;
// Saturating arithmetic (MDynDPRS only).
constexpr int32_t MDYN_QADD = 16, MDYN_QSUB = 18, MDYN_QDADD = 20, MDYN_QDSUB = 22;
constexpr int32_t MDYN_MUL = 16, MDYN_MLA = 17;
constexpr int32_t MDYN_UMULL = 4, MDYN_UMLAL = 5, MDYN_SMULL = 6, MDYN_SMLAL = 7;
constexpr int32_t MDYN_LDR = 22, MDYN_STR = 23, MDYN_PLD = 34;
constexpr int32_t MDYN_LDM = 61, MDYN_STM = 62;
constexpr int32_t MDYN_B = 32, MDYN_BL = 33, MDYN_BLX = 41, MDYN_BX = 40;
constexpr int32_t MDYN_SMLAXY = 100, MDYN_SMLALXY = 101, MDYN_SMLAWY = 102, MDYN_SMULXY = 103,
                  MDYN_SMULWY = 104, MDYN_SMLAD = 112;
// Shift types.
constexpr int32_t MDYN_LSL = 0, MDYN_LSR = 1, MDYN_ASR = 2, MDYN_ROR = 3;
// Load/store flag word.
constexpr int32_t MDYN_WB = 1, MDYN_POST = 2, MDYN_BYTE = 16, MDYN_HALF = 32, MDYN_SBYTE = 64,
                  MDYN_SHALF = 96;
// Block-transfer modes.
constexpr int32_t MDYN_DA = 0, MDYN_IA = 1, MDYN_DB = 2, MDYN_IB = 3, MDYN_STACK = 4, MDYN_MWB = 16;
// Data processing and multiplies: set the condition flags (the S bit).
constexpr int32_t MDYN_SETFLAGS = 1;

constexpr int32_t MDYN_SP = 13, MDYN_LR = 14, MDYN_PC = 15;

// Encoders: the word of one instruction.
uint32_t MDynDPI(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t rot);
uint32_t MDynDPIS(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t amount);
uint32_t MDynDPRS(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t rs);
uint32_t MDynMul(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn);
uint32_t MDynMull(int32_t cond, int32_t flag, int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs);
uint32_t MDynLSIO(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t offset);
uint32_t MDynLSRO(int32_t cond, int32_t flag, int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type,
                  int32_t amount);
uint32_t MDynLSM(int32_t cond, int32_t flag, int32_t op, int32_t rn, uint32_t regs);
uint32_t MDynBIO(int32_t cond, int32_t op, int32_t offset);
uint32_t MDynBRO(int32_t cond, int32_t op, int32_t rm);
uint32_t MDynDSPMUL(int32_t cond, int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x, int32_t y);

// Emitters: operands in assembler order, then the emitter; return 0.
int32_t MDynDPIEx2(int32_t op, int32_t rd, int32_t rn, int32_t imm8, int32_t rot, MDYN_EMITTER* em);
int32_t MDynDPISEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t amount, MDYN_EMITTER* em);
int32_t MDynDPISEx2I3(int32_t op, int32_t rd, int32_t rn, int32_t rm, MDYN_EMITTER* em);
int32_t MDynDPRSEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t rs, MDYN_EMITTER* em);
int32_t MDynMulEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, MDYN_EMITTER* em);
int32_t MDynMullEx2(int32_t op, int32_t rdLo, int32_t rdHi, int32_t rm, int32_t rs, MDYN_EMITTER* em);
int32_t MDynLSIOEx2(int32_t op, int32_t rd, int32_t rn, int32_t offset, MDYN_EMITTER* em);
// rm < 0 subtracts register -rm (so register 0 cannot be subtracted).
int32_t MDynLSROEx2(int32_t op, int32_t rd, int32_t rn, int32_t rm, int32_t type, int32_t amount, MDYN_EMITTER* em);
int32_t MDynLSMEx2(int32_t op, int32_t rn, uint32_t regs, MDYN_EMITTER* em);
// offset: bytes from the branch's address + 8.
int32_t MDynBIOEx2(int32_t op, int32_t offset, MDYN_EMITTER* em);
int32_t MDynBROEx2(int32_t op, int32_t rm, MDYN_EMITTER* em);
int32_t MDynDSPMULEx2(int32_t op, int32_t rd, int32_t rm, int32_t rs, int32_t rn, int32_t x, int32_t y,
                      MDYN_EMITTER* em);

int32_t MCond(int32_t cond, MDYN_EMITTER* em);
int32_t MFlag(int32_t flag, MDYN_EMITTER* em);
// Width of value as an integer shifted left by *pShift (shift even).
int32_t MGetBits(uint32_t value, int32_t* pShift);
int32_t MMoveConst(int32_t rd, uint32_t value, MDYN_EMITTER* em);
int32_t MAddConst(int32_t rd, int32_t rn, uint32_t value, MDYN_EMITTER* em);
int32_t MSubConst(int32_t rd, int32_t rn, uint32_t value, MDYN_EMITTER* em);
// Masks wider than one immediate are built in rd (rd != rn) or with BICs.
int32_t MAndConst(int32_t rd, int32_t rn, uint32_t mask, MDYN_EMITTER* em);
int32_t MCmpConst(int32_t rn, int32_t rx, uint32_t value, MDYN_EMITTER* em);
// rd = address of the instruction + 8 + offset in 1 (form 8) or 2 (form 16)
// words, whatever the offset: an offset the form cannot reach is written as
// undefined instructions and answered with 1, so the two passes always count
// the same words. Any other form: nothing, 1.
int32_t MAddPCWithConst(int32_t rd, int32_t offset, int32_t form, MDYN_EMITTER* em);
int32_t MMulConst(int32_t rd, int32_t rn, int32_t rx, int32_t factor, MDYN_EMITTER* em);
// rd = rn / d, exact for 0 <= rn < 2^15 (3: up to 65537).
int32_t MDivConst(int32_t rd, int32_t rn, int32_t rx, uint32_t divisor, MDYN_EMITTER* em);
int32_t MDynTableEx2(const void* data, int32_t length, MDYN_EMITTER* em);
int32_t MDynCodeMove2(int32_t n, MDYN_EMITTER* em);
