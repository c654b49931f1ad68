// Flat interface of the mod runtime that the framework calls. No exception crosses it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// One installed package version for a C caller: NUL-terminated texts, the rest always zero.
typedef struct InstalledRow {
  char id[96];
  char version[32];
  char name[64];
  unsigned char reserved[192];
} InstalledRow;

// One package of the mod plan for a C caller: NUL-terminated texts, the rest always zero.
typedef struct PlanRow {
  char id[96];
  char version[32];   // the selection's version
  char name[64];      // empty when too long
  char features[192]; // enabled features that are not exempt, ","-separated, cut to 191 bytes
} PlanRow;

// Hook registries (process-wide, never tied to one start of the runtime). Registration answers 1
// when the entry is (already) there, 0 when refused.
// A trusted plugin: id with the package-id syntax; a second function for a known id is refused.
int snes_mod_register_activation_plugin(const char* pluginId, int (*activate)());
// The same, marking the plugin as presentation-only (also when first registered plainly).
int snes_mod_register_presentation_plugin(const char* pluginId, int (*activate)());
// Callback lists in registration order, no function twice; null refused.
int snes_mod_register_reset_callback(void (*callback)());
int snes_mod_register_frame_callback(void (*callback)());
// Audio-port write filter: a non-zero answer consumes the write.
int snes_mod_register_apu_write_callback(int (*filter)(uint16_t address, uint8_t value));
// Cartridge SRAM for carts whose header asks none: a power of two 1024..131072; the first size wins.
int snes_mod_request_synthetic_sram_c(unsigned size);
// The requested SRAM size in bytes, 0 when none.
int snes_mod_runtime_synthetic_sram_size_c();
// Empties frame callbacks, write filters and the SRAM request, then runs the reset callbacks and
// the committed plugins. Does nothing before a successful start.
void snes_mod_runtime_activate_plugins_c();
// Calls every frame callback in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a filter consumed the write to an audio port (low 16 bits of the address, low 8 of the value).
int snes_mod_runtime_filter_apu_write_c(unsigned address, unsigned value);

// Starts the runtime for one game and ROM digest (64 lower-case hex digits) over a mods root
// (null: "mods"). 1 started; 0 with the reason, if any, in the last-error text.
int snes_mod_runtime_initialize_c(const char* root, const char* gameId, const char* romSha256);
// Installs a .snesmod archive handed over in memory after checking it against the caller's
// SHA-256 (hex, either case). Each output buffer is optional (null or size 0) and always
// terminated; on success id and version are written, on failure only the error text. 1 installed.
int snes_mod_runtime_install_blob_c(const unsigned char* data, uint32_t size, const char* expectedSha256,
                                    char* idOut, uint32_t idOutSize, char* versionOut, uint32_t versionOutSize,
                                    char* errorOut, uint32_t errorOutSize);
// Applies one package's selection (version, every feature on or off), or with a null id turns
// every feature of every installed package off. A change that does not validate is rolled back
// whole: 0 with "Package cannot be activated by this build.". 0 without a message for a package
// or version that is not installed, or before the start.
int snes_mod_runtime_select_package_c(const char* packageId, const char* version, int enabled);
// Commits the selected mod plan against the ROM file (null: no ROM check); 0 with a last-error text.
// 1 with a last-error text: committed with no package in play, but the choices were not saved.
int snes_mod_runtime_commit_c(const char* romPath);
// The text of the last failed operation, empty when none; valid until the next runtime call.
const char* snes_mod_runtime_last_error_c();

// Read-only queries of the installed packages and the user's choices. Texts go into the caller's
// buffer: "truncating" cuts to size - 1 and always terminates, "whole" copies only when it fits.
// -1 id null or not installed, 1 installed (in that version when one is asked), 0 not in that
// version. The name (truncating) is the lowest version's name, or the id.
int snes_mod_runtime_have_package_c(const char* packageId, const char* version, char* name, size_t nameSize);
// The installed directory of (id, version), or of the selected version; whole. 1 when copied.
int snes_mod_runtime_package_root_c(const char* packageId, const char* version, char* out, size_t outSize);
// Fills up to `capacity` rows in id and version order; ids or versions too long for a row are left out.
int snes_mod_runtime_installed_rows_c(InstalledRow* rows, int capacity);
// 1 when the feature of the selected version is enabled; asking records the choice entry.
int snes_mod_runtime_feature_enabled_c(const char* packageId, const char* featureId);
// The chosen value of an option, or its default (truncating). 1 when written.
int snes_mod_runtime_feature_option_value_c(const char* packageId, const char* featureId, const char* optionId,
                                            char* out, size_t outSize);
// The canonical archive of an installed version in a block from the C allocator (release it with
// snes_mod_runtime_free_blob_c) and its digest (buffer of at least 65 bytes when given). 1 done;
// else 0 with the message in the error buffer (truncating).
int snes_mod_runtime_export_package_c(const char* id, const char* version, unsigned char** outData, int32_t* outSize,
                                      char* digestOut, uint32_t digestOutSize, char* errorOut,
                                      uint32_t errorOutSize);
// The package digest of (id, version), or of the selected version when version is null or empty.
// 1 when known (and copied, when a buffer of at least 65 bytes is given). Writes no error text.
int snes_mod_runtime_package_digest_c(const char* id, const char* version, char* digestOut, uint32_t digestOutSize);
// Mod sets. The cosmetic allowlist: ";"-separated "id@version" or "id@version#digest" entries;
// a feature is exempt (left out of the set, never switched off by adoption) when its
// presentation_only claim is admitted and its package is allowed. Null reads as empty.
void snes_mod_runtime_set_cosmetic_allow_c(const char* allowlist);
// Texts go into the buffer truncating; each answers the whole text's length.
int snes_mod_runtime_get_cosmetic_allow_c(char* out, unsigned size);
// One line per enabled, not exempt feature: "id@version/feature opt=value ...", or "(none)\n".
int snes_mod_runtime_effective_set_c(char* out, unsigned size);
// Compares a peer's set with the local one: 0 equal, 1 a package missing, 2 another version,
// 3 differs (or no set), 4 the local set is over 4,095 bytes. The reason goes to `message`.
int snes_mod_runtime_check_set_c(const char* peerSet, char* message, unsigned size);
// Takes a peer's set over (codes as the check; 0 also when adopted and saved).
int snes_mod_runtime_adopt_set_c(const char* peerSet, char* message, unsigned size);
// "id@version/feature" lines of admitted claims whose package is not allowed.
int snes_mod_runtime_unapproved_cosmetics_c(char* out, unsigned size);
// "id@version#digest" lines of packages with an exempt feature.
int snes_mod_runtime_exempted_packages_c(char* out, unsigned size);
// One row per package with enabled, not exempt features, in id order; answers the rows written.
int snes_mod_runtime_plan_rows_c(PlanRow* rows, int capacity);
// Releases a block the runtime handed out; null is allowed.
void snes_mod_runtime_free_blob_c(void* block);
void* snes_mod_runtime_launcher_provider_c();
}
