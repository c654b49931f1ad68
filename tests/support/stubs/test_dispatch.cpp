/*
 * Each generated body records its id and the CPU state it received in shared globals, so a test
 * can tell which address and width ran; nothing here resets them between calls.
 */
#include "stubs/test_dispatch.h"

#include <iterator>

int g_test_dispatch_last_body = 0;
int g_test_dispatch_calls = 0;
int g_test_dispatch_result = 0;
CpuState g_test_dispatch_seen;

namespace {

template <int Id>
int body(CpuState* state) {
  g_test_dispatch_last_body = Id;
  ++g_test_dispatch_calls;
  g_test_dispatch_seen = *state;
  return g_test_dispatch_result;
}

// Row must match the entry's table index: row 2 yields ids 9 to 12, as test_dispatch_body_id
// computes.
template <int Row>
constexpr RecompDispatchEntry all_widths(uint32_t address, uint8_t args = 0) {
  return {address, {body<Row * 4 + 1>, body<Row * 4 + 2>, body<Row * 4 + 3>, body<Row * 4 + 4>}, args};
}

}  // namespace

// Sorted by address.
const RecompDispatchEntry g_dispatch_table[] = {
    all_widths<0>(kTestRoutineAll),
    {kTestRoutineM1X1, {nullptr, nullptr, nullptr, body<1 * 4 + 4>}, 0},
    all_widths<2>(kTestRoutineArgs, 2),
    all_widths<3>(kTestRoutineBank22),
    all_widths<4>(kTestRamGuarded),
    all_widths<5>(kTestRamUnguarded),
    all_widths<6>(kTestRoutineHigh),
    all_widths<7>(kTestRoutineC0),
};
const size_t g_dispatch_table_count = std::size(g_dispatch_table);

namespace {
constexpr uint32_t fnv1a(const uint8_t* p, int n) {
  uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
}  // namespace

const RecompRamRoutineGuard g_ram_routine_guards[] = {
    {kTestRamGuarded, 4, fnv1a(kTestRamGuardedBytes, 4)},
    {0xFFFFFFFF, 0, 0},
};
// Counts the closing 0xFFFFFFFF row too, so this is 2.
const size_t g_ram_routine_guard_count = std::size(g_ram_routine_guards);

// A null variant still gets an id: kTestRoutineM1X1 at width 0 gives 5, which no body records.
int test_dispatch_body_id(uint32_t address, int width_index) {
  for (size_t i = 0; i < g_dispatch_table_count; ++i)
    if (g_dispatch_table[i].address == address) return static_cast<int>(i) * 4 + width_index + 1;
  return 0;
}
