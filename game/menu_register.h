// The game's menu service table and its registration with the menu.
#pragma once

#include "host/recomp_menu_service_table.h"

extern const RecompMenuServiceTable kDorvakMenuServices;

// Binds a copy of the table to the menu; the binding's result.
bool DorvakMenuRegister();
