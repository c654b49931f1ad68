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
    // Bank $A2: the sound interface and loader, interpreted until translated.
    only_interpreted(0xA28000), only_interpreted(0xA2802A), only_interpreted(0xA28067),
    only_interpreted(0xA28076), only_interpreted(0xA28085), only_interpreted(0xA28099),
    only_interpreted(0xA280A6), only_interpreted(0xA280B3), only_interpreted(0xA280CC),
    only_interpreted(0xA280DE), only_interpreted(0xA280F8), only_interpreted(0xA28105),
    only_interpreted(0xA28114), only_interpreted(0xA28123), only_interpreted(0xA28132),
    only_interpreted(0xA28141), only_interpreted(0xA28150), only_interpreted(0xA2815F),
    only_interpreted(0xA28195), only_interpreted(0xA28198), only_interpreted(0xA281B3),
    only_interpreted(0xA281C6), only_interpreted(0xA281D5), only_interpreted(0xA28205),
    only_interpreted(0xA2821E), only_interpreted(0xA2825C), only_interpreted(0xA28275),
    only_interpreted(0xA2828E), only_interpreted(0xA282B6), only_interpreted(0xA28305),
    only_interpreted(0xA28316), only_interpreted(0xA28346), only_interpreted(0xA283BF),
    only_interpreted(0xA283DF), only_interpreted(0xA28400), only_interpreted(0xA28413),
    only_interpreted(0xA2843F), only_interpreted(0xA2844A), only_interpreted(0xA2846D),
    only_interpreted(0xA28474), only_interpreted(0xA2849F), only_interpreted(0xA284AD),
    only_interpreted(0xA284BB), only_interpreted(0xA284CA), only_interpreted(0xA284E3),
    only_interpreted(0xA284FF), only_interpreted(0xA28512), only_interpreted(0xA28587),
    only_interpreted(0xA285AD), only_interpreted(0xA28616), only_interpreted(0xA2866B),
    only_interpreted(0xA286B8), only_interpreted(0xA28703), only_interpreted(0xA28804),
    only_interpreted(0xA28806), only_interpreted(0xA28907), only_interpreted(0xA28909),
    only_interpreted(0xA28992),
    // Guard row past the end: never a guest address.
    only_interpreted(0xFFFFFFFF),
};
const size_t g_dispatch_table_count = std::size(g_dispatch_table) - 1;

// No translated routine lives in work RAM: only the sentinel.
const RecompRamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFF, 0, 0}};
const size_t g_ram_routine_guard_count = 1;
