// The translation engine on a kit machine: which bytes each pass writes into the ROM image, work
// RAM and VRAM, the language chain, the restore on "off", the dirty flags, and the status texts.
#include "mods/xlate/text_xlate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/ppu/ppu.h"
#include "kit/machine_fixture.h"
#include "kit/temp_dir.h"

namespace {

// Runs the translation engine against a test machine and compares memory byte by byte. Tests put
// source bytes into ROM, work RAM or VRAM, load a table with Load and call
// snes_text_xlate_on_frame_c for one pass. The engine keeps its patches, dirty flags and write
// counters in the global Corvane::Xlate::state(), so the fixture shuts it down around each test.
// The ROM and VRAM steps run only while their flag is set, whereas RAM is compared on every pass.
// Addresses in the edge tests follow from this ROM size: a two-byte patch fits at 0x7FFE at the
// latest.
constexpr uint32_t kRomSize = 0x8000;

class TextXlate : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    snes_text_xlate_shutdown_c();
  }
  // The engine is shut down while the machine still exists, the reverse of the order in SetUp.
  void TearDown() override {
    snes_text_xlate_shutdown_c();
    kit::MachineTest::TearDown();
  }

  void LoadRom() {
    // The filler 0xEE makes untouched bytes easy to recognise, and several tables use it as their
    // source bytes.
    std::vector<uint8_t> rom(kRomSize, 0xEE);
    cart_load(snes_->cart, static_cast<int>(CartType::LoRom), rom.data(), kRomSize, 0);
  }
  // LoadRom must have run first, and nothing checks the range: at plus the number of bytes may not
  // exceed kRomSize.
  void PutRom(uint32_t at, const std::vector<uint8_t>& bytes) { std::memcpy(snes_->cart->rom + at, bytes.data(), bytes.size()); }
  std::vector<uint8_t> Rom(uint32_t at, size_t n) { return {snes_->cart->rom + at, snes_->cart->rom + at + n}; }
  // Here at is an offset into work RAM and not a console address, so $7E0010 is read as 0x10.
  std::vector<uint8_t> Ram(uint32_t at, size_t n) { return {ram_.begin() + at, ram_.begin() + at + n}; }

  // Writes the table and loads it; expects success.
  void Load(const std::string& table, const char* language) {
    const std::string path = dir_.file("translation.toml");
    ASSERT_TRUE(kit::WriteFile(path, table));
    // A failed ASSERT returns from this helper only, and the calling test carries on. Each load
    // also starts the counters again, which the RAM address cases depend on.
    ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), language), 1) << snes_text_xlate_last_error_c();
  }

  std::string Stats() {
    char buf[512];
    snes_text_xlate_debug_json_c("stats", buf, sizeof buf);
    return buf;
  }

  kit::TempDir dir_{"xlate_engine"};
};

TEST_F(TextXlate, LoadFailuresLeaveTheEngineDisabled) {
  LoadRom();
  PutRom(0, {1, 2});
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(snes_text_xlate_init_c(path, "en"), 0);
    EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing translation table path");
    char id[8];
    snes_text_xlate_identity_c(id, sizeof id);
    EXPECT_STREQ(id, "off");
  }
  const std::string bad = dir_.file("bad.toml");
  ASSERT_TRUE(kit::WriteFile(bad, "[[rom_patch]]\nsource_hex = \"0102\"\nen_hex = \"0304\"\nbroken\n"));
  EXPECT_EQ(snes_text_xlate_init_c(bad.c_str(), "en"), 0);
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "invalid translation line 4");
  // The patch read before the bad line is still in the list, but the engine is disabled, so this
  // pass must leave the ROM alone.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(0, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Corvane::Xlate::state().rom_patches.size(), 1u);  // kept from before the bad line
}

TEST_F(TextXlate, RomPatchesFollowTheLanguageAndOffRestoresTheSource) {
  LoadRom();
  PutRom(0x100, {0x10, 0x11});
  PutRom(0x200, {0x20, 0x21});
  PutRom(0x300, {0x99, 0x99});  // foreign bytes: never touched
  Load("[[rom_patch]]\naddress = 0x100\nsource_hex = \"1011\"\nen_hex = \"4142\"\nes = \"HO\"\n"
       "[[rom_patch]]\naddress = 0x200\nsource_hex = \"2021\"\nen_hex = \"4344\"\n"
       "[[rom_patch]]\naddress = 0x300\nsource_hex = \"3031\"\nen_hex = \"4546\"\n",
       "en");
  EXPECT_EQ(Rom(0x100, 2), (std::vector<uint8_t>{0x10, 0x11})) << "nothing before the first pass";
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(0x100, 2), (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_EQ(Rom(0x200, 2), (std::vector<uint8_t>{0x43, 0x44}));
  EXPECT_EQ(Rom(0x300, 2), (std::vector<uint8_t>{0x99, 0x99}));

  snes_text_xlate_set_language_c("es");  // over English: another language's bytes may be replaced
  // Address 0x100 now holds the English 41 42 and not the source. The patch accepts that because
  // the bytes are one of its own translations.
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(0x100, 2), (std::vector<uint8_t>{'H', 'O'}));
  EXPECT_EQ(Rom(0x200, 2), (std::vector<uint8_t>{0x20, 0x21})) << "no Spanish: the source comes back";

  snes_text_xlate_set_language_c("off");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(0x100, 2), (std::vector<uint8_t>{0x10, 0x11}));
  EXPECT_EQ(Rom(0x200, 2), (std::vector<uint8_t>{0x20, 0x21}));
  // English writes two patches, Spanish writes HO and one restored source, and "off" writes only
  // 0x100, since 0x200 already holds its source: 2 + 2 + 1 = 5. The foreign bytes at 0x300 add
  // nothing.
  EXPECT_EQ(Corvane::Xlate::state().rom_applies, 5u);
}

struct ChainCase {
  const char* name;
  std::string fallbacks;
  const char* language;
  const char* patch_languages;  // "<lang>_hex = ..." lines
  uint8_t expect;               // the byte written; 0x00 = the source stays
};

TEST_F(TextXlate, LanguageChainPicksTheFirstLanguageWithBytes) {
  // The chain holds at most eight names, counting the starting language: a to h are tried and i is
  // cut. Both spellings, fallback_pt and es_fallback, are accepted.
  const ChainCase cases[] = {
      {"pt falls to es then en", "fallback_pt = \"es\"\nes_fallback = \"en\"\n", "pt", "en_hex = \"0e\"\n", 0x0E},
      {"the nearer language wins", "fallback_pt = \"es\"\nfallback_es = \"en\"\n", "pt",
       "en_hex = \"0e\"\nes_hex = \"05\"\n", 0x05},
      {"a loop stops at the repeat", "fallback_a = \"b\"\nfallback_b = \"a\"\n", "a", "en_hex = \"0e\"\n", 0x00},
      {"a loop still reaches its members", "fallback_a = \"b\"\nfallback_b = \"a\"\n", "a", "b_hex = \"0b\"\n", 0x0B},
      {"off ends the chain", "fallback_a = \"off\"\nfallback_off = \"en\"\n", "a", "en_hex = \"0e\"\n", 0x00},
      {"eighth name is used",
       "fallback_a = \"b\"\nfallback_b = \"c\"\nfallback_c = \"d\"\nfallback_d = \"e\"\nfallback_e = \"f\"\n"
       "fallback_f = \"g\"\nfallback_g = \"h\"\nfallback_h = \"i\"\n",
       "a", "h_hex = \"08\"\n", 0x08},
      {"ninth name is cut",
       "fallback_a = \"b\"\nfallback_b = \"c\"\nfallback_c = \"d\"\nfallback_d = \"e\"\nfallback_e = \"f\"\n"
       "fallback_f = \"g\"\nfallback_g = \"h\"\nfallback_h = \"i\"\n",
       "a", "i_hex = \"09\"\n", 0x00},
  };
  LoadRom();
  for (const ChainCase& c : cases) {
    // Puts the source byte back, because loading a new table does not undo what the previous case
    // wrote.
    PutRom(0x40, {0x00});
    Load(c.fallbacks + "[[rom_patch]]\naddress = 0x40\nsource_hex = \"00\"\n" + c.patch_languages, c.language);
    snes_text_xlate_on_frame_c();
    EXPECT_EQ(Rom(0x40, 1)[0], c.expect) << c.name;
  }
}

TEST_F(TextXlate, RamAddressesMapToWorkRamOffsets) {
  struct RamCase {
    const char* address;
    uint32_t offset;  // where the bytes land; ~0u: skipped
  };
  // $7E0000 to $7FFFFF lose their base, so 0x7F0000 becomes 0x10000, and smaller addresses count
  // as offsets already. Work RAM ends at 0x1FFFF, so two bytes fit at 0x1FFFE but not at 0x1FFFF.
  const RamCase cases[] = {
      {"0x7E1000", 0x1000}, {"0x001000", 0x1000}, {"0x7F0000", 0x10000}, {"0x7FFFFE", 0x1FFFE},
      {"0x1FFFE", 0x1FFFE}, {"0x1FFFF", ~0u},     {"0x800000", ~0u},     {"0xFFFFFFFF", ~0u},
  };
  for (const RamCase& c : cases) {
    std::fill(ram_.begin(), ram_.end(), 0);
    // The source bytes are placed at every offset used by the cases, so a wrongly mapped address
    // can still find a match and show up in the counter or in the bytes.
    ram_[0x1000] = ram_[0x1001] = 0xAA;
    ram_[0x10000] = ram_[0x10001] = 0xAA;
    ram_[0x1FFFE] = ram_[0x1FFFF] = 0xAA;
    Load(std::string("[[ram_patch]]\naddress = ") + c.address + "\nsource_hex = \"aaaa\"\nen_hex = \"1234\"\n", "en");
    snes_text_xlate_on_frame_c();
    if (c.offset != ~0u) {
      EXPECT_EQ(Ram(c.offset, 2), (std::vector<uint8_t>{0x12, 0x34})) << c.address;
      EXPECT_EQ(Corvane::Xlate::state().ram_applies, 1u) << c.address;
    } else {
      EXPECT_EQ(Corvane::Xlate::state().ram_applies, 0u) << c.address;
    }
  }
}

TEST_F(TextXlate, RamIsPatchedEveryFrameButForeignBytesAreKept) {
  // An [[entry]] record is handled as a RAM patch. Its guard ff ff matches nothing in this RAM and
  // must make no difference.
  Load("[[entry]]\naddress = 0x7E0010\nsource_hex = \"0102\"\nen_hex = \"0a0b\"\nguard_hex = \"ffff\"\n", "en");
  ram_[0x10] = 1;
  ram_[0x11] = 2;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Ram(0x10, 2), (std::vector<uint8_t>{0x0A, 0x0B})) << "the guard of a RAM patch is not read";
  ram_[0x10] = 1;  // the game writes the untranslated text again
  ram_[0x11] = 2;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Ram(0x10, 2), (std::vector<uint8_t>{0x0A, 0x0B}));
  ram_[0x10] = 7;  // something else entirely
  for (int frame = 0; frame < 3; ++frame) snes_text_xlate_on_frame_c();
  // The second byte still equals the translation, but a patch is compared as a whole, so 07 0B
  // counts as foreign.
  EXPECT_EQ(Ram(0x10, 2), (std::vector<uint8_t>{7, 0x0B}));
  // The two passes that found 01 02 wrote once each, and the three passes over foreign bytes wrote
  // nothing.
  EXPECT_EQ(Corvane::Xlate::state().ram_applies, 2u);

  snes_text_xlate_set_language_c("off");  // RAM patches never restore
  // This completes the English bytes again. A ROM patch would now go back to its source, but the
  // RAM patch leaves them.
  ram_[0x10] = 0x0A;
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Ram(0x10, 2), (std::vector<uint8_t>{0x0A, 0x0B}));
}

TEST_F(TextXlate, VramPatchesKeepTheOtherHalfOfEachWord) {
  g_ppu->vram[0x100] = 0x2211;  // bytes $200 = 11, $201 = 22
  g_ppu->vram[0x101] = 0x4433;  // bytes $202 = 33, $203 = 44
  g_ppu->vram[0x7FFF] = 0x0055;
  // VRAM is an array of 16-bit words while patches use byte addresses: an even address is the low
  // half of word address / 2 and an odd one the high half. The first patch starts at an odd
  // address and so crosses two words.
  Load("[[vram_patch]]\naddress = 0x201\nsource_hex = \"2233\"\nen_hex = \"aabb\"\n"
       "[[vram_patch]]\naddress = 0xFFFF\nsource_hex = \"00\"\nen_hex = \"cc\"\n"
       "[[vram_patch]]\naddress = 0xFFFF\nsource_hex = \"0000\"\nen_hex = \"cccc\"\n",
       "en");
  snes_text_xlate_on_frame_c();
  // 22 in the high half becomes AA while the low 11 stays. In the next word only the low half
  // changes, from 33 to BB.
  EXPECT_EQ(g_ppu->vram[0x100], 0xAA11);
  EXPECT_EQ(g_ppu->vram[0x101], 0x44BB);
  EXPECT_EQ(g_ppu->vram[0x7FFF], 0xCC55) << "the last byte of VRAM; two bytes from there are skipped";
  EXPECT_EQ(Corvane::Xlate::state().vram_applies, 2u);
}

TEST_F(TextXlate, VramStepRunsAgainOnlyAfterADataPortWriteOrALanguageChange) {
  g_ppu->vram[0x10] = 0x0201;
  Load("[[vram_patch]]\naddress = 0x20\nsource_hex = \"0102\"\nen_hex = \"0a0b\"\n", "en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x10], 0x0B0A);
  g_ppu->vram[0x10] = 0x0201;  // rewritten behind the engine's back
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x10], 0x0201);
  // A write through $2118 elsewhere re-arms the step.
  ppu_write(g_ppu, 0x16, 0x00);
  // Together with the low half 00 this sets the word address to $4000, well away from the patched
  // word $10.
  ppu_write(g_ppu, 0x17, 0x40);
  ppu_write(g_ppu, 0x18, 0x77);
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x10], 0x0B0A);
  g_ppu->vram[0x10] = 0x0201;
  // Setting the language that is already active still re-arms the step; the call does not compare
  // it with the old one.
  snes_text_xlate_set_language_c("en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x10], 0x0B0A);
}

TEST_F(TextXlate, MatchingGuardOverridesTheBytesAtTheAddress) {
  g_ppu->vram[0x10] = 0x9999;  // neither source nor a language
  g_ppu->vram[0x40] = 0x3412;  // the guard's bytes $80,$81 = 12 34
  // The byte addresses 0x20, 0x30 and 0x40 are the words 0x10, 0x18 and 0x20 checked below. The
  // first guard matches the bytes 12 34 at 0x80, so its patch is written although 99 99 is not its
  // source.
  Load("[[vram_patch]]\naddress = 0x20\nsource_hex = \"0102\"\nen_hex = \"0a0b\"\nguard_address = 0x80\n"
       "guard_hex = \"1234\"\n"
       "[[vram_patch]]\naddress = 0x30\nsource_hex = \"0102\"\nen_hex = \"0a0b\"\nguard_address = 0x80\n"
       "guard_hex = \"1235\"\n"
       "[[vram_patch]]\naddress = 0x40\nsource_hex = \"0000\"\nen_hex = \"0a0b\"\nguard_address = 0xFFFF\n"
       "guard_hex = \"0000\"\n",
       "en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(g_ppu->vram[0x10], 0x0B0A);
  EXPECT_EQ(g_ppu->vram[0x18], 0x0000) << "a guard that does not match";
  // The source 00 00 does match the bytes at this address, yet nothing is written: a guard that
  // cannot be read in full blocks the patch.
  EXPECT_EQ(g_ppu->vram[0x20], 0x0000) << "a guard past the end of VRAM";
}

TEST_F(TextXlate, RomPatchesWaitForALanguageChangeAfterAPassWithoutRom) {
  Load("[[rom_patch]]\naddress = 0x10\nsource_hex = \"eeee\"\nen_hex = \"0102\"\n", "en");
  snes_text_xlate_on_frame_c();  // the cartridge holds no ROM yet
  LoadRom();
  snes_text_xlate_on_frame_c();
  // The pass without a ROM already cleared the dirty flag, and loading a cartridge does not set
  // it, so matching source bytes are not enough.
  EXPECT_EQ(Rom(0x10, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
  snes_text_xlate_set_language_c("en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(0x10, 2), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST_F(TextXlate, PassWithoutAMachineDoesNothing) {
  LoadRom();
  Load("[[rom_patch]]\naddress = 0x10\nsource_hex = \"eeee\"\nen_hex = \"0102\"\n"
       "[[ram_patch]]\naddress = 0\nsource_hex = \"00\"\nen_hex = \"01\"\n"
       "[[vram_patch]]\naddress = 0\nsource_hex = \"00\"\nen_hex = \"01\"\n",
       "en");
  // The machine pointers are put back right after the pass, because the checks below and the
  // fixture's TearDown still use the machine.
  Snes* saved = g_snes;
  Ppu* saved_ppu = g_ppu;
  g_snes = nullptr;
  g_ppu = nullptr;
  snes_text_xlate_on_frame_c();
  g_snes = saved;
  g_ppu = saved_ppu;
  // The flags are cleared although nothing was written, so these patches wait for the next event
  // that re-arms them, such as a language change.
  EXPECT_FALSE(Corvane::Xlate::state().rom_dirty);
  EXPECT_FALSE(Corvane::Xlate::state().vram_dirty);
  EXPECT_EQ(Rom(0x10, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
  EXPECT_EQ(ram_[0], 0);
}

TEST_F(TextXlate, EdgeAddressesAreSkippedWithoutReadingPastTheEnd) {
  LoadRom();
  PutRom(kRomSize - 2, {0xEE, 0xEE});
  // Adding the length 2 to 0xFFFFFFFF in 32 bits wraps round to 1, which would pass a simple
  // comparison with the ROM size. At 0x7FFF the second byte would lie just past the end.
  Load("[[rom_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"eeee\"\nen_hex = \"0102\"\n"
       "[[rom_patch]]\naddress = 0x7FFF\nsource_hex = \"eeee\"\nen_hex = \"0102\"\n"
       "[[rom_patch]]\naddress = 0x7FFE\nsource_hex = \"eeee\"\nen_hex = \"0102\"\n"
       "[[rom_patch]]\naddress = 0x10\nsource_hex = \"eeee\"\nen_hex = \"010203\"\n"
       "[[vram_patch]]\naddress = 0xFFFFFFFF\nsource_hex = \"00\"\nen_hex = \"01\"\n"
       "[[vram_patch]]\naddress = 0xFFFF\nsource_hex = \"0000\"\nen_hex = \"0101\"\n",
       "en");
  snes_text_xlate_on_frame_c();
  EXPECT_EQ(Rom(kRomSize - 2, 2), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(Rom(0x10, 2), (std::vector<uint8_t>{0xEE, 0xEE})) << "a replacement of another length";
  // Only the patch at 0x7FFE counts, as it ends exactly with the ROM.
  EXPECT_EQ(Corvane::Xlate::state().rom_applies, 1u);
  EXPECT_EQ(Corvane::Xlate::state().vram_applies, 0u);
}

TEST_F(TextXlate, TextIsEncodedThroughGlyphsAndAMissingGlyphFallsBack) {
  LoadRom();
  PutRom(0x20, {0xEE, 0xEE, 0xEE});
  // A hex escape takes in every hex digit after it, so the letters A and B are written as \x41\x42
  // to keep them out of the escape before them.
  Load("fallback_pt = \"en\"\n"
       "[[glyph]]\nchar = \"A\"\nhex = \"c1\"\n[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"e9e9\"\n"
       "[[rom_patch]]\naddress = 0x20\nsource_hex = \"eeeeee\"\npt = \"\xC3\xA7\x41\x42\"\nen = \"\xC3\xA9Z\"\n",
       "pt");
  snes_text_xlate_on_frame_c();
  // The first character of the Portuguese text has no glyph, so that whole text is given up and
  // English is used: E9 E9 for the accented letter and 5A for Z, three bytes like the source.
  EXPECT_EQ(Rom(0x20, 3), (std::vector<uint8_t>{0xE9, 0xE9, 'Z'})) << "glyph bytes, then ASCII as itself";
  // The message is recorded even though the fallback language succeeded.
  EXPECT_STREQ(snes_text_xlate_last_error_c(), "missing glyph mapping for '\xC3\xA7'");
}

TEST_F(TextXlate, EncodingSplitsCharactersByLeadBytes) {
  // encode_text takes its glyphs from the state passed in, so this test needs neither a table nor
  // the global engine.
  Corvane::Xlate::State st;
  st.glyphs = {{"\xE2\x82\xAC", {0x80}}, {"\xF0\x9F\x98\x80", {0x81}}, {"AB", {0x82}}, {"\x80", {0x83}}};
  struct EncodeCase {
    std::string text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const EncodeCase cases[] = {
      {"", true, {}},
      {"AB", true, {'A', 'B'}},                        // a glyph of two characters never matches
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", true, {0x80, 0x81}},
      {"\x80", true, {0x83}},                           // a lone continuation byte is one character
      {"x\xE2\x82", false, {}},                         // cut short: each byte alone, $E2 has no glyph
      {"\xFF", false, {}},
  };
  for (const EncodeCase& c : cases) {
    // The leftover 9 shows that a successful call replaces the output: empty text must give an
    // empty vector. After a failure the contents are left unchecked.
    std::vector<uint8_t> out{9};
    std::string error;
    EXPECT_EQ(Corvane::Xlate::encode_text(st, c.text, out, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(Corvane::Xlate::encode_text(st, "x\xE2\x82", out, error));
  // x stands for itself as ASCII. $E2 announces three bytes but only two are left, so it is taken
  // alone and is the first character without a glyph.
  EXPECT_EQ(error, "missing glyph mapping for '\xE2'");
}

TEST_F(TextXlate, IdentityReportsTheActiveLanguage) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  snes_text_xlate_set_language_c("pt");  // recorded while disabled, but not active
  snes_text_xlate_identity_c(buf, sizeof buf);
  EXPECT_STREQ(buf, "off");
  // An empty table loads successfully. The name has 7 characters and fills the 8-byte buffer
  // exactly with its terminator.
  Load("", "pt-BR-x");
  snes_text_xlate_identity_c(buf, sizeof buf);
  EXPECT_STREQ(buf, "pt-BR-x");
  snes_text_xlate_identity_c(buf, 3);
  // A size of 3 leaves room for two characters and the terminator.
  EXPECT_STREQ(buf, "pt");
  std::memset(buf, 'x', sizeof buf);
  snes_text_xlate_identity_c(buf, 1);
  // A size of 1 holds the terminator alone, so the second byte must keep its x. The calls with
  // size 0 or a null buffer then write nothing at all.
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], 'x');
  snes_text_xlate_identity_c(buf, 0);
  snes_text_xlate_identity_c(nullptr, 8);
  EXPECT_EQ(buf[1], 'x');
}

TEST_F(TextXlate, StatsReportIsGolden) {
  LoadRom();
  PutRom(0x10, {0xEE});
  // The tab and the quotes in the file name must come out escaped, or the report would not be
  // valid JSON.
  const std::string path = dir_.file("tab\t\"q\".toml");
  ASSERT_TRUE(kit::WriteFile(path, "fallback_pt = \"es\"\nfallback_es = \"en\"\n[[glyph]]\nchar = \"A\"\nhex = \"01\"\n"
                                   "[[rom_patch]]\naddress = 0x10\nsource_hex = \"ee\"\nen_hex = \"01\"\n"
                                   "[[ram_patch]]\n[[entry]]\n[[vram_patch]]\n"));
  ASSERT_EQ(snes_text_xlate_init_c(path.c_str(), "pt"), 1);
  snes_text_xlate_on_frame_c();
  std::string escaped = dir_.path() + "/tab\\t\\\"q\\\".toml";
  // The patch has bytes for English only, the end of the chain pt, es, en, and that is the
  // effective language reported. Records without keys still count, and [[entry]] is added to the
  // RAM patches, which makes two.
  EXPECT_EQ(Stats(), "{\"ok\":true,\"language\":\"pt\",\"effective_language\":\"en\",\"table\":\"" + escaped +
                         "\",\"rom_patches\":1,\"ram_patches\":2,\"vram_patches\":1,\"glyphs\":1,"
                         "\"language_fallbacks\":2,\"rom_applies\":1,\"ram_applies\":0,\"vram_applies\":0}");
  char small[10];
  const int full = snes_text_xlate_debug_json_c(nullptr, small, sizeof small);
  // A null command gives the same report as "stats". The return value is the full length even when
  // the text is cut, here to 9 characters and a terminator, so a caller can detect the cut.
  EXPECT_EQ(full, static_cast<int>(Stats().size()));
  EXPECT_STREQ(small, Stats().substr(0, 9).c_str());
  char buf[128];
  snes_text_xlate_debug_json_c("dump", buf, sizeof buf);
  EXPECT_STREQ(buf, "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
  // Without a usable buffer the result is 0 and not the length, so this call cannot be used to ask
  // for the size needed.
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", nullptr, 10), 0);
  EXPECT_EQ(snes_text_xlate_debug_json_c("stats", buf, 0), 0);
  snes_text_xlate_set_language_c("off");
  EXPECT_NE(Stats().find("\"language\":\"off\",\"effective_language\":\"off\""), std::string::npos);
}

}  // namespace
