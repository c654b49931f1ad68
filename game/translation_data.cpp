// The game's data for the translation converter. The real digests and package texts are not part
// of this tree: the digests come from build settings (empty when unset, so nothing is recognised)
// and the built-in English and Brazilian-Portuguese package texts are empty.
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

const DorvakTranslationData kDorvakTranslationData = {
    .stock_rom_md5 = kStockRomMd5,
    .english_ips_md5 = kEnglishIpsMd5,
    .ptbr_ips_md5 = kPtbrIpsMd5,
    .rom_sha256 = kDorvakRomSha256,
    .english_manifest = "",
    .ptbr_manifest = "",
    .english_table = "",
    .english_audit = "",
};

// The program links the game module whole, so this runs before main.
const bool kRegistered = [] {
  DorvakTranslationSetData(&kDorvakTranslationData);
  return true;
}();

}  // namespace
