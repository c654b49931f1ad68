// The game's dispatch table: one row per translated guest entry address, sorted by address, with
// the native entry point of each register-width variant (null where none exists). Rows whose
// routines are not translated yet hold no entry points, so the interpreter runs them.
#include <iterator>

#include "game/recompiled/translated_routines.h"
#include "runtime/dispatch.h"

namespace {

// Builds a row from an address alone, with no native code for any register width. The guard row at
// the end of the table is its one use here, but a routine still waiting for translation can take
// the same form: only_interpreted(0x808000) gives the address 0x808000, four nulls and 0.
constexpr RecompDispatchEntry only_interpreted(uint32_t address) {
  // The slot number is m * 2 + x, so M0X0 is slot 0, M0X1 slot 1, M1X0 slot 2 and M1X1 slot 3. A
  // single non-null slot here would offer native code for that width.
  return {address, {nullptr, nullptr, nullptr, nullptr}, 0};
}

}  // namespace

// Rows stay in ascending order with one row per address, so a further width variant fills a free
// slot of its existing row. The slot matches the widths at entry: $80:820D clears m while x is
// still 1 before it calls $80:82A2, which therefore fills slot 1, and $80:83D0 returns with m = 1
// and x = 0, so $80:84E7 fills slot 2. The NMI can interrupt code of any width and fills all four.
// The arrays that the NMI routines hand to CALL repeat these slots, so a new variant of such a
// routine belongs in both places.
const RecompDispatchEntry g_dispatch_table[] = {
    {0x008000, {nullptr, nullptr, nullptr, I_RESET_M1X1}, 0},
    {0x0081A0, {I_IRQ_M0X0, I_IRQ_M0X1, I_IRQ_M1X0, I_IRQ_M1X1}, 0},
    {0x0081BC, {I_NMI_M0X0, I_NMI_M0X1, I_NMI_M1X0, I_NMI_M1X1}, 0},
    {0x80800E, {bank_80_800E_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8081C0, {bank_80_81C0_M0X0, bank_80_81C0_M0X1, bank_80_81C0_M1X0, bank_80_81C0_M1X1}, 0},
    {0x80820D, {nullptr, nullptr, nullptr, bank_80_820D_M1X1}, 0},
    {0x80825D, {nullptr, nullptr, nullptr, bank_80_825D_M1X1}, 0},
    {0x8082A2, {nullptr, bank_80_82A2_M0X1, nullptr, nullptr}, 0},
    {0x808355, {nullptr, nullptr, nullptr, bank_80_8355_M1X1}, 0},
    {0x8083C9, {nullptr, nullptr, nullptr, bank_80_83C9_M1X1}, 0},
    {0x8083D0, {nullptr, nullptr, nullptr, bank_80_83D0_M1X1}, 0},
    {0x8084E7, {nullptr, nullptr, bank_80_84E7_M1X0, nullptr}, 0},
    {0x8087C9, {bank_80_87C9_M0X0, nullptr, nullptr, nullptr}, 0},
    {0x8087D2, {nullptr, nullptr, nullptr, bank_80_87D2_M1X1}, 0},
    {0x80FF00, {nullptr, nullptr, bank_80_FF00_M1X0, nullptr}, 0},
    // Bank $A2: the sound interface and the sound-bank loader.
    {0xA28000, {bank_A2_8000_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2802A, {bank_A2_802A_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28067, {bank_A2_8067_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28076, {bank_A2_8076_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28085, {bank_A2_8085_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28099, {bank_A2_8099_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA280A6, {bank_A2_80A6_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA280B3, {bank_A2_80B3_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA280CC, {bank_A2_80CC_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA280DE, {bank_A2_80DE_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA280F8, {bank_A2_80F8_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28105, {bank_A2_8105_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28114, {bank_A2_8114_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28123, {bank_A2_8123_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28132, {bank_A2_8132_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28141, {bank_A2_8141_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28150, {bank_A2_8150_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2815F, {bank_A2_815F_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28195, {bank_A2_8195_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28198, {bank_A2_8198_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA281B3, {bank_A2_81B3_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA281C6, {bank_A2_81C6_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA281D5, {bank_A2_81D5_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28205, {bank_A2_8205_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2821E, {bank_A2_821E_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2825C, {bank_A2_825C_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28275, {bank_A2_8275_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2828E, {bank_A2_828E_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA282B6, {bank_A2_82B6_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28305, {bank_A2_8305_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28316, {bank_A2_8316_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28346, {bank_A2_8346_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA283BF, {bank_A2_83BF_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA283DF, {bank_A2_83DF_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28400, {bank_A2_8400_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28413, {bank_A2_8413_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2843F, {nullptr, nullptr, bank_A2_843F_M1X0, nullptr}, 0},
    {0xA2844A, {nullptr, nullptr, bank_A2_844A_M1X0, nullptr}, 0},
    {0xA2846D, {bank_A2_846D_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28474, {bank_A2_8474_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA2849F, {bank_A2_849F_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA284AD, {bank_A2_84AD_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA284BB, {bank_A2_84BB_M0X0, nullptr, bank_A2_84BB_M1X0, bank_A2_84BB_M1X1}, 0},
    {0xA284CA, {bank_A2_84CA_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA284E3, {bank_A2_84E3_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA284FF, {bank_A2_84FF_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28512, {bank_A2_8512_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28587, {bank_A2_8587_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA285AD, {bank_A2_85AD_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28616, {bank_A2_8616_M0X0, nullptr, nullptr, bank_A2_8616_M1X1}, 0},
    {0xA2866B, {bank_A2_866B_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA286B8, {bank_A2_86B8_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28703, {bank_A2_8703_M0X0, nullptr, nullptr, bank_A2_8703_M1X1}, 0},
    {0xA28804, {bank_A2_8804_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28806, {bank_A2_8806_M0X0, nullptr, nullptr, bank_A2_8806_M1X1}, 0},
    {0xA28907, {bank_A2_8907_M0X0, nullptr, nullptr, nullptr}, 0},
    {0xA28909, {bank_A2_8909_M0X0, nullptr, nullptr, bank_A2_8909_M1X1}, 0},
    {0xA28992, {bank_A2_8992_M0X0, nullptr, nullptr, bank_A2_8992_M1X1}, 0},
    // Guard row past the end: never a guest address.
    only_interpreted(0xFFFFFFFF),
};
// The guard row is left out of the count, so the last counted row is $A2:8992. New rows are
// counted by themselves as long as they go above the guard; if the guard were removed without
// dropping the - 1, the last real routine would fall outside the count. Guest addresses have 24
// bits, so 0xFFFFFFFF sorts after them all and equals none.
const size_t g_dispatch_table_count = std::size(g_dispatch_table) - 1;

// No translated routine lives in work RAM: only the sentinel.
const RecompRamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFF, 0, 0}};
// Unlike the dispatch count, this one includes its sentinel, so it is 1 and not 0 while the list
// holds no real guard. It is a literal, so it does not follow the array: adding one guard before
// the sentinel means raising it to 2.
const size_t g_ram_routine_guard_count = 1;
