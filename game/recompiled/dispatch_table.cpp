// The game's dispatch table: one row per translated guest entry address, sorted by address, with
// the native entry point of each register-width variant (null where none exists). Rows whose
// routines are not translated yet hold no entry points, so the interpreter runs them.
#include <iterator>

#include "game/recompiled/translated_routines.h"
#include "runtime/dispatch.h"

namespace {

constexpr RecompDispatchEntry only_interpreted(uint32_t address) {
  return {address, {nullptr, nullptr, nullptr, nullptr}, 0};
}

}  // namespace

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
    // Bank $A2: the sound interface (interpreted until translated) and the sound-bank loader.
    only_interpreted(0xA28000),
    only_interpreted(0xA2802A),
    only_interpreted(0xA28067),
    only_interpreted(0xA28076),
    only_interpreted(0xA28085),
    only_interpreted(0xA28099),
    only_interpreted(0xA280A6),
    only_interpreted(0xA280B3),
    only_interpreted(0xA280CC),
    only_interpreted(0xA280DE),
    only_interpreted(0xA280F8),
    only_interpreted(0xA28105),
    only_interpreted(0xA28114),
    only_interpreted(0xA28123),
    only_interpreted(0xA28132),
    only_interpreted(0xA28141),
    only_interpreted(0xA28150),
    only_interpreted(0xA2815F),
    only_interpreted(0xA28195),
    only_interpreted(0xA28198),
    only_interpreted(0xA281B3),
    only_interpreted(0xA281C6),
    only_interpreted(0xA281D5),
    only_interpreted(0xA28205),
    only_interpreted(0xA2821E),
    only_interpreted(0xA2825C),
    only_interpreted(0xA28275),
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
    only_interpreted(0xA284AD),
    only_interpreted(0xA284BB),
    only_interpreted(0xA284CA),
    only_interpreted(0xA284E3),
    only_interpreted(0xA284FF),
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
const size_t g_dispatch_table_count = std::size(g_dispatch_table) - 1;

// No translated routine lives in work RAM: only the sentinel.
const RecompRamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFF, 0, 0}};
const size_t g_ram_routine_guard_count = 1;
