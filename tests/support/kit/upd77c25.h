// A small uPD77C25 (DSP-1) assembler for tests: encodes OP, RT, JP and LD instructions from their
// fields and lays out 8192-byte firmware images in either byte order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kit::upd {

// Sources (bus value of OP/RT).
enum Src : unsigned {
  kSrcTrb = 0, kSrcA = 1, kSrcB = 2, kSrcTr = 3, kSrcDp = 4, kSrcRp = 5, kSrcRom = 6, kSrcSgn = 7,
  kSrcDr = 8, kSrcDrNf = 9, kSrcSr = 10, kSrcSim = 11, kSrcSil = 12, kSrcK = 13, kSrcL = 14, kSrcMem = 15,
};
// Destinations (OP, RT and LD).
enum Dst : unsigned {
  kDstNone = 0, kDstA = 1, kDstB = 2, kDstTr = 3, kDstDp = 4, kDstRp = 5, kDstDr = 6, kDstSr = 7,
  kDstSol = 8, kDstSom = 9, kDstK = 10, kDstKlr = 11, kDstKlm = 12, kDstL = 13, kDstTrb = 14, kDstMem = 15,
};
// ALU operations.
enum Alu : unsigned {
  kNop = 0, kOr = 1, kAnd = 2, kXor = 3, kSub = 4, kAdd = 5, kSbb = 6, kAdc = 7, kDec = 8, kInc = 9,
  kCmp = 10, kShr1 = 11, kShl1 = 12, kShl2 = 13, kShl4 = 14, kXchg = 15,
};
// P operand select.
enum PSel : unsigned { kPRam = 0, kPBus = 1, kPM = 2, kPN = 3 };
// Branch codes used by the tests.
enum Branch : unsigned {
  kJmpSo = 0x000, kJncA = 0x080, kJcA = 0x082, kJnzA = 0x088, kJzA = 0x08A, kJnov0A = 0x090, kJov0A = 0x092,
  kJnsA0 = 0x0A0, kJsA0 = 0x0A2, kJnRqm = 0x0BC, kJRqm = 0x0BE, kJmp = 0x100, kCall = 0x140,
};

struct Fields {
  unsigned psel = kPRam;
  unsigned alu = kNop;
  unsigned accB = 0;   // 0 A, 1 B
  unsigned dpl = 0;    // 0 none, 1 +1, 2 -1, 3 clear
  unsigned dphm = 0;   // XORed into DP bits 4-7
  unsigned rpdcr = 0;  // 1: RP - 1
  unsigned src = kSrcTrb;
  unsigned dst = kDstNone;
};

uint32_t op(const Fields& f);
uint32_t rt(const Fields& f);
uint32_t jp(unsigned branch, unsigned target);
uint32_t ld(uint16_t immediate, unsigned dst);

// 8192-byte image: program (up to 2048 words, rest 0) then data ROM (up to 1024 words, rest 0).
std::vector<uint8_t> image(std::span<const uint32_t> program, std::span<const uint16_t> data = {},
                           bool bigEndian = false);

}  // namespace kit::upd
