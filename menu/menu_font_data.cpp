// The stored font: Open Sans Regular, embedded from assets/fonts at build time. The atlas reads it
// in place and never frees it.
#include <cstddef>

#include "menu/menu_look.h"

extern const unsigned char g_menu_font_data[];
extern const size_t g_menu_font_data_size;

const unsigned char* RecompMenuBundledFontData(size_t* size) {
  if (size) *size = g_menu_font_data_size;
  return g_menu_font_data;
}
