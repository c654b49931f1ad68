// The menu's private copy of the service table the game binds first thing in main. Every menu unit
// reads its services through RecompMenuServices at the moment of use.
#include "host/recomp_menu_service_table.h"

namespace {

RecompMenuServiceTable services;
bool bound = false;

}  // namespace

bool RecompMenuBindHost(const RecompMenuServiceTable* table) {
  if (!table || table->version != kRecompMenuServiceVersion || table->size != 304) return false;
  // Slots 2..37 must all be set, except slot 30 (the activation rumble is optional).
  const void* const* slots = reinterpret_cast<const void* const*>(table);
  for (size_t i = 2; i < sizeof(RecompMenuServiceTable) / sizeof(void*); ++i)
    if (i != 30 && !slots[i]) return false;
  services = *table;
  bound = true;
  return true;
}

const RecompMenuServiceTable* RecompMenuServices() { return bound ? &services : nullptr; }
