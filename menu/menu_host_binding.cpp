// The menu's private copy of the service table the game binds first thing in main. Every menu unit
// reads its services through RecompMenuServices at the moment of use.
#include "host/recomp_menu_service_table.h"

namespace {

RecompMenuServiceTable services;
bool bound = false;

}  // namespace

bool RecompMenuBindHost(const RecompMenuServiceTable* table) {
  if (!RecompMenuServiceTableUsable(table)) return false;
  services = *table;
  bound = true;
  return true;
}

const RecompMenuServiceTable* RecompMenuServices() { return bound ? &services : nullptr; }
