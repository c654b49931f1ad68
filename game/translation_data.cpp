// The game's data for the translation converter. The real digests are not part of this tree: they
// come from build settings (empty when unset, so nothing is recognised). The two packages'
// manifests are ours; the English table is the game's own text converted, which this tree does not
// hold, so it is a valid table without patches (and the Brazilian-Portuguese patch, made on the
// English ROM, converts against the stock image alone).
#include "game/rom_guard.h"
#include "mods/dorvak/translation_data.h"

namespace {

#ifdef DORVAK_STOCK_ROM_MD5
constexpr char kStockRomMd5[] = DORVAK_STOCK_ROM_MD5;
#else
constexpr char kStockRomMd5[] = "";
#endif
#ifdef DORVAK_EN_IPS_MD5
constexpr char kEnglishIpsMd5[] = DORVAK_EN_IPS_MD5;
#else
constexpr char kEnglishIpsMd5[] = "";
#endif
#ifdef DORVAK_PTBR_IPS_MD5
constexpr char kPtbrIpsMd5[] = DORVAK_PTBR_IPS_MD5;
#else
constexpr char kPtbrIpsMd5[] = "";
#endif

// The job puts the target digest where "%s" stands.
constexpr char kEnglishManifest[] =
    "format_version = 1\n"
    "id = \"dorvak.translation.en\"\n"
    "version = \"1.0\"\n"
    "name = \"Dorvak english translation\"\n"
    "author = \"The English translation team\"\n"
    "description = \"English translation of the game's text, converted from the registered English IPS patch. "
    "Replaces the Japanese text in ROM, work RAM and VRAM while the game runs.\"\n"
    "resolver = \"declarative\"\n"
    "save_compatibility = \"shared\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"dorvak-jp\"\n"
    "rom_sha256 = \"%s\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"english\"\n"
    "name = \"Dorvak english translation\"\n"
    "default_enabled = false\n"
    "\n"
    "[[plugin]]\n"
    "feature = \"english\"\n"
    "id = \"dorvak.translation.en\"\n";

constexpr char kPtbrManifest[] =
    "format_version = 1\n"
    "id = \"dorvak.translation.ptbr\"\n"
    "version = \"1.0\"\n"
    "name = \"Dorvak PT-BR translation\"\n"
    "author = \"The Brazilian-Portuguese translation team\"\n"
    "description = \"Brazilian-Portuguese translation of the game's text, converted from the registered PT-BR "
    "IPS patch, which was made on the English-patched ROM. Replaces the Japanese text in ROM, work RAM and "
    "VRAM while the game runs.\"\n"
    "resolver = \"declarative\"\n"
    "save_compatibility = \"shared\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"dorvak-jp\"\n"
    "rom_sha256 = \"%s\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"ptbr\"\n"
    "name = \"Dorvak PT-BR translation\"\n"
    "default_enabled = false\n"
    "\n"
    "[[plugin]]\n"
    "feature = \"ptbr\"\n"
    "id = \"dorvak.translation.ptbr\"\n";

// The converted English text is not here: a table without patches.
constexpr char kEnglishTable[] = "schema = 1\ndefault_lang = \"en\"\n\n";

const DorvakTranslationData kDorvakTranslationData = {
    .stock_rom_md5 = kStockRomMd5,
    .english_ips_md5 = kEnglishIpsMd5,
    .ptbr_ips_md5 = kPtbrIpsMd5,
    .rom_sha256 = kDorvakRomSha256,
    .english_manifest = kEnglishManifest,
    .ptbr_manifest = kPtbrManifest,
    .english_table = kEnglishTable,
    .english_audit = "",
};

// The program links the game module whole, so this runs before main.
const bool kRegistered = [] {
  DorvakTranslationSetData(&kDorvakTranslationData);
  return true;
}();

}  // namespace
