// Writes and reads the menu service table's slots by index in tests. Through memcpy: the slots are
// pointers of many types, and stores through one pointer type may be dropped by an optimised build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/recomp_menu_service_table.h"

inline void set_slot(RecompMenuServiceTable* t, size_t i, uintptr_t value) {
  std::memcpy(reinterpret_cast<unsigned char*>(t) + i * sizeof(void*), &value, sizeof value);
}

inline void set_slots(RecompMenuServiceTable* t, size_t from, size_t to, uintptr_t value) {
  for (size_t i = from; i < to; ++i) set_slot(t, i, value);
}

inline uintptr_t slot(const RecompMenuServiceTable* t, size_t i) {
  uintptr_t value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(t) + i * sizeof(void*), sizeof value);
  return value;
}
