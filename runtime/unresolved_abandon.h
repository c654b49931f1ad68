// Ledger of computed dispatches the tier dispatch abandoned without a target: the guest stack
// is balanced as if the handler had returned, and each site is remembered for the reports.
#pragma once

#include <cstdint>
#include <cstdio>

struct CpuState;

// Sets state->S to entry_s + kind (kind 1, an old boolean form: entry_s) and records the hit.
// Always returns 0: the caller returns normally without running the handler.
int cpu_unresolved_abandon_balanced(CpuState* state, uint32_t site, uint16_t entry_s, uint8_t kind);

// The ledger as a report fragment: one "unresolved_abandons" member of an enclosing object,
// ending with a comma.
void CpuUnresolvedAbandonDumpJson(FILE* f);
