// The game data the translation converter compares and embeds: digests of the supported ROM and of
// the registered patches, and the built-in package texts. The game module fills it at start-up;
// until then every text is empty, so no patch is registered and no ROM is accepted.
#pragma once

struct DorvakTranslationData {
  const char* stock_rom_md5;     // 32 lowercase hex digits of the 0x140000-byte image
  const char* english_ips_md5;   // the registered English patch
  const char* ptbr_ips_md5;      // the registered Brazilian-Portuguese patch (made on the English ROM)
  const char* rom_sha256;        // 64 lowercase hex digits, as the game descriptor holds it, or empty
                                 // when the build names none (the stock image's own digest is used)
  // manifest.toml of the English and the Brazilian-Portuguese package; the first "%s" marks where
  // the target's rom_sha256 goes.
  const char* english_manifest;
  const char* ptbr_manifest;
  const char* english_table;     // translation.toml: the registered English patch, converted
  const char* english_audit;     // conversion.json of the English package
};

// Keeps the record (not a copy: it must outlive the job); null puts back the empty one.
void DorvakTranslationSetData(const DorvakTranslationData* data);
// Never null; null members read as empty texts.
const DorvakTranslationData& DorvakTranslationGameData();
