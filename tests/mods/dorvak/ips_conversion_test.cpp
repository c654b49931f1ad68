// The converter's pieces: MD5 against the RFC 1321 vectors, the IPS applier's accepted and refused
// forms, the scan that applies the built-in English table (64-bit bounds), the run scan's
// translation.toml, the generic manifest and audit texts, and a round trip: a synthetic stock ROM
// and a random IPS become an archive, which the installer takes and whose table makes the
// translation engine's ROM equal the IPS-patched image byte for byte.
#include "mods/dorvak/dorvak_ips.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "host/base/sha256.h"
#include "kit/machine_fixture.h"
#include "kit/temp_dir.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/xlate/text_xlate.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Size of the full images used here; the applier's boundary cases are written relative to it.
constexpr size_t kRom = kDorvakTranslationRomSize;

// The buffer holds 32 hex digits and the terminator. The result becomes a std::string before the
// buffer goes out of scope.
std::string Md5(const std::string& data) {
  char out[33];
  return DorvakTranslationMd5(data.data(), data.size(), out);
}

// Takes ownership of a heap string from the converter: it is copied, then freed. A null result
// becomes "<null>", so a failed call shows up as a text mismatch, since building a std::string
// from a null pointer is undefined; free accepts null.
std::string Owned(char* text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// The last two inputs need a second 64-byte block. With the 0x80 byte and the 8-byte length, 62
// bytes grow to 71, so only padding spills over, while 80 bytes carry message data into the second
// block.
TEST(TranslationMd5, MatchesTheRfc1321Vectors) {
  const struct {
    std::string in, md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5(c.in), c.md5) << c.in;
}

TEST(IpsApply, AcceptsAndRefusesTheseForms) {
  const std::string kEof = "EOF";
  // Builds a data record: a 3-byte offset and a 2-byte size, both big-endian, then the data.
  // rec(0x10, "ab") gives 00 00 10 00 02 61 62.
  auto rec = [](uint32_t offset, const std::string& data) {
    std::string r{static_cast<char>(offset >> 16), static_cast<char>(offset >> 8), static_cast<char>(offset)};
    r += {static_cast<char>(data.size() >> 8), static_cast<char>(data.size())};
    return r + data;
  };
  // Builds a run record, marked by a size of 0 and followed by a 2-byte length and the fill byte.
  // run(0x20, 3, 0x7f) gives 00 00 20 00 00 00 03 7F, always 8 bytes, which is what the substr
  // calls below cut into.
  auto run = [](uint32_t offset, uint16_t length, char fill) {
    return std::string{static_cast<char>(offset >> 16), static_cast<char>(offset >> 8), static_cast<char>(offset), 0, 0,
                       static_cast<char>(length >> 8), static_cast<char>(length), fill};
  };
  struct Case {
    const char* what;
    std::string ips;
    bool ok;
    std::vector<std::pair<uint32_t, uint8_t>> expect;  // bytes that must hold afterwards
  };
  // The bounds are tested from both sides: one byte at kRom - 1 ends exactly at the image end and
  // is accepted, while two bytes there, or a run of 3 from kRom - 2, end at kRom + 1 and are
  // refused. Refused cases with an empty expect list say nothing about the image afterwards.
  // Strings containing NUL bytes need their explicit length, or they would stop at the first one.
  const Case cases[] = {
      {"PATCH and EOF alone", "PATCH" + kEof, true, {{0, 0}}},
      {"data after EOF", "PATCH" + kEof + "x", false, {}},
      {"a record after EOF", "PATCH" + kEof + rec(1, "a") + kEof, false, {}},
      {"a data record", "PATCH" + rec(0x10, "ab") + kEof, true, {{0x10, 'a'}, {0x11, 'b'}, {0x12, 0}}},
      {"a run", "PATCH" + run(0x20, 3, '\x7f') + kEof, true, {{0x20, 0x7f}, {0x22, 0x7f}, {0x23, 0}}},
      {"a run of length 0", "PATCH" + run(0x20, 0, 1) + kEof, false, {}},
      {"a later record wins", "PATCH" + rec(5, "xy") + rec(6, "z") + kEof, true, {{5, 'x'}, {6, 'z'}}},
      {"a record ending at the image end", "PATCH" + rec(kRom - 1, "e") + kEof, true, {{kRom - 1, 'e'}}},
      {"a record one byte past the end", "PATCH" + rec(kRom - 1, "ee") + kEof, false, {}},
      {"a run one byte past the end", "PATCH" + run(kRom - 2, 3, 1) + kEof, false, {}},
      {"truncated data", "PATCH" + rec(0, "abcd").substr(0, 7), false, {}},
      {"a size cut short", "PATCH" + std::string("\0\0\1\0", 4), false, {{1, 0}}},
      {"a run header cut short", "PATCH" + run(0, 2, 1).substr(0, 6) + "xxx", false, {}},
      // One byte short at each bound: the record is not applied.
      {"a record's data one byte short", "PATCH" + rec(0x10, "abcd").substr(0, 8), false, {{0x10, 0}, {0x12, 0}}},
      {"a run without its fill byte", "PATCH" + run(0x20, 2, 'z').substr(0, 7), false, {{0x20, 0}, {0x21, 0}}},
      {"EOF cut to two bytes", "PATCH" + rec(0x30, "a") + "EO", false, {}},
      {"no EOF", "PATCH" + rec(0, "abc"), false, {}},
      {"shorter than 8 bytes", "PATCHEO", false, {}},
      {"not PATCH", "PATCX" + kEof, false, {}},
  };
  // Each patch twice: in a buffer of exactly its size, where the sanitizer sees any read past the
  // end, and followed by 0xFF bytes, which a read past the end would take for a record.
  for (const Case& c : cases) {
    for (const size_t beyond : {size_t{0}, size_t{512}}) {
      // A fresh zeroed image for each pass lets an expected 0 mean that the byte was not written.
      Bytes rom(kRom, 0);
      Bytes ips(c.ips.begin(), c.ips.end());
      ips.resize(c.ips.size() + beyond, 0xFF);
      // The length passed is that of the patch, not of the padded buffer, so the 0xFF bytes lie
      // outside what the applier may read.
      const bool ok = DorvakIpsApply(ips.data(), c.ips.size(), rom.data(), rom.size());
      EXPECT_EQ(ok, c.ok) << c.what;
      // This also runs for refused patches, where it shows that the incomplete record left its
      // target bytes at 0.
      for (auto [at, value] : c.expect) EXPECT_EQ(rom[at], value) << c.what << " at " << at;
    }
  }
  Bytes rom(16);
  // The length of 8 is the minimum for a patch, so it gives no reason for refusal; the null patch
  // pointer does.
  EXPECT_FALSE(DorvakIpsApply(nullptr, 8, rom.data(), rom.size()));
  // PATCHEOF is a complete patch that the cases above accept, so here the null image is what gets
  // refused.
  EXPECT_FALSE(DorvakIpsApply(reinterpret_cast<const uint8_t*>("PATCHEOF"), 8, nullptr, 16));
}

// Each byte of the 256-byte image equals its own address, so the right source_hex for an address
// can be read off directly: address 3 holds 03.
TEST(EnglishTableScan, AppliesOnlyMatchingSourcesWithinTheImage) {
  struct Case {
    const char* what;
    std::string table;
    bool ok;
    Bytes first4;  // the image's first four bytes afterwards, when it succeeded
  };
  // In the two-section case 0102 at address 1 becomes AA BB and 03 at address 3 becomes CC, giving
  // 00 AA BB CC; it also covers hex and decimal addresses and mixed-case digits. At 0xff the first
  // source byte matches, but two bytes would end at 0x101. An empty run at 0x100 touches nothing
  // and is accepted. For 0xffffffffffffffff, address plus length 1 wraps to 0 in 64 bits, so a
  // bound tested on that sum would let it through.
  const Case cases[] = {
      {"no sections", "schema = 1\n", true, {0, 1, 2, 3}},
      {"two sections", "[[rom_patch]]\naddress = 0x1\nsource_hex = \"0102\"\nen_hex = \"AaBb\"\n\n"
                       "[[rom_patch]]\naddress = 3\nsource_hex = \"03\"\nen_hex = \"cc\"\n",
       true, {0, 0xaa, 0xbb, 0xcc}},
      {"source differs", "[[rom_patch]]\naddress = 0\nsource_hex = \"01\"\nen_hex = \"ff\"\n", false, {}},
      {"odd length", "[[rom_patch]]\naddress = 0\nsource_hex = \"000\"\nen_hex = \"fff\"\n", false, {}},
      {"lengths differ", "[[rom_patch]]\naddress = 0\nsource_hex = \"00\"\nen_hex = \"ffff\"\n", false, {}},
      {"not hex", "[[rom_patch]]\naddress = 0\nsource_hex = \"0g\"\nen_hex = \"ff\"\n", false, {}},
      {"en_hex missing", "[[rom_patch]]\naddress = 0\nsource_hex = \"00\"\n", false, {}},
      {"unterminated", "[[rom_patch]]\naddress = 0\nsource_hex = \"00\"\nen_hex = \"ff", false, {}},
      {"past the end", "[[rom_patch]]\naddress = 0xff\nsource_hex = \"ff00\"\nen_hex = \"0000\"\n", false, {}},
      {"empty run at the end", "[[rom_patch]]\naddress = 0x100\nsource_hex = \"\"\nen_hex = \"\"\n", true, {0, 1, 2, 3}},
      // Cut to 32 bits this would be address 0, whose byte matches.
      {"address beyond 32 bits", "[[rom_patch]]\naddress = 0x100000000\nsource_hex = \"00\"\nen_hex = \"ff\"\n", false, {}},
      {"address beyond 64 bits", "[[rom_patch]]\naddress = 0xffffffffffffffff\nsource_hex = \"00\"\nen_hex = \"ff\"\n",
       false, {}},
  };
  for (const Case& c : cases) {
    Bytes rom(0x100);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(DorvakTranslationApplyEnglish(rom.data(), rom.size(), c.table.c_str()), c.ok) << c.what;
    // The image is compared only after a success; its content after a refusal is not part of what
    // is checked.
    if (c.ok) {
      EXPECT_EQ(Bytes(rom.begin(), rom.begin() + 4), c.first4) << c.what;
    }
  }
}

TEST(TranslationTableText, OneSectionPerRunOfChangedBytes) {
  Bytes stock(16), patched(16);
  for (size_t i = 0; i < 16; ++i) stock[i] = patched[i] = static_cast<uint8_t>(i);
  // Changes at 10, 12 and 14 to 15 give three sections, because a single unchanged byte (11, then
  // 13) is enough to end a run. The last run reaches the end of the image, so it has to be written
  // out with no unchanged byte after it.
  patched[10] = 0xAB;
  patched[12] = 0xCD;
  patched[14] = 0x01;
  patched[15] = 0x02;
  EXPECT_EQ(Owned(DorvakTranslationBuildTable(stock.data(), patched.data(), stock.size())),
            "schema = 1\ndefault_lang = \"en\"\n\n"
            "[[rom_patch]]\naddress = 0xa\nsource_hex = \"0a\"\nen_hex = \"ab\"\n\n"
            "[[rom_patch]]\naddress = 0xc\nsource_hex = \"0c\"\nen_hex = \"cd\"\n\n"
            "[[rom_patch]]\naddress = 0xe\nsource_hex = \"0e0f\"\nen_hex = \"0102\"\n\n");
  // Identical images still give the header, so the result is a valid table without sections and
  // not null.
  EXPECT_EQ(Owned(DorvakTranslationBuildTable(stock.data(), stock.data(), stock.size())),
            "schema = 1\ndefault_lang = \"en\"\n\n");
  // With size 0 nothing is compared, although the two buffers differ.
  EXPECT_EQ(Owned(DorvakTranslationBuildTable(stock.data(), patched.data(), 0)), "schema = 1\ndefault_lang = \"en\"\n\n");
}

TEST(TranslationTableText, GenericManifestAndAudit) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string sha(64, 'c');
  // The MD5 of the source patch is part of the version, the name and the description, so different
  // patches become different versions of one package id. The feature is off by default, and the
  // plugin entry ties it to the activation id.
  EXPECT_EQ(Owned(DorvakTranslationGenericManifest(md5.c_str(), sha.c_str())),
            "format_version = 1\n"
            "id = \"dorvak.translation.generic\"\n"
            "version = \"1.0-0123456789abcdef0123456789abcdef\"\n"
            "name = \"Dorvak custom IPS 0123456789abcdef0123456789abcdef\"\n"
            "author = \"Unknown\"\n"
            "description = \"Unverified generic IPS conversion. Source MD5: 0123456789abcdef0123456789abcdef. "
            "Gameplay compatibility is not guaranteed.\"\n"
            "resolver = \"declarative\"\n"
            "save_compatibility = \"shared\"\n"
            "\n"
            "[[target]]\n"
            "game_id = \"dorvak-jp\"\n"
            "rom_sha256 = \"" + sha + "\"\n"
            "\n"
            "[[feature]]\n"
            "id = \"generic\"\n"
            "name = \"Custom IPS\"\n"
            "default_enabled = false\n"
            "\n"
            "[[plugin]]\n"
            "feature = \"generic\"\n"
            "id = \"dorvak.translation.generic\"\n");
  // An empty base digest keeps its key with an empty string, and registered is a JSON boolean
  // without quotes.
  EXPECT_EQ(Owned(DorvakTranslationAudit(md5.c_str(), 8, "", false)),
            "{\"ips_md5\":\"0123456789abcdef0123456789abcdef\",\"ips_size\":8,\"english_base_md5\":\"\","
            "\"converter\":\"native-c\",\"registered\":false}");
  EXPECT_EQ(Owned(DorvakTranslationAudit(md5.c_str(), 19872, "ffffffffffffffffffffffffffffffff", true)),
            "{\"ips_md5\":\"0123456789abcdef0123456789abcdef\",\"ips_size\":19872,"
            "\"english_base_md5\":\"ffffffffffffffffffffffffffffffff\",\"converter\":\"native-c\",\"registered\":true}");
}

TEST(TranslationArchive, ThreeStoredEntriesDatedNineteenEighty) {
  // The second entry has no data, so an empty file must still get its local and central records.
  const DorvakArchiveFile files[3] = {{"manifest.toml", "m", 1}, {"translation.toml", "", 0}, {"conversion.json", "{}", 2}};
  size_t size = 0;
  uint8_t* block = DorvakTranslationArchive(files, &size);
  ASSERT_NE(block, nullptr);
  // The archive is copied into a string so that the block can be freed before any check fails.
  const std::string zip(reinterpret_cast<char*>(block), size);
  std::free(block);
  // 22 bytes for the end record, 30 + 46 = 76 for the two headers of each entry, each name stored
  // twice and 3 data bytes: 22 + 228 + 88 + 3 = 341. Any extra field or comment would break the
  // sum.
  EXPECT_EQ(size, 22 + 3 * 76 + 2 * (13 + 16 + 15) + 3u);
  // The first local header: version 20, no flags, stored, time 0, date $0021, CRC of "m".
  EXPECT_EQ(zip.substr(0, 18), std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\x21\0\x68\xf2\x01\xe1", 18));
  // The first central record's date and external attributes.
  const size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Offset 12 of a central record holds the time, then the date. $0021 is year 0, month 1, day 1
  // counted from 1980, so the bytes do not depend on the clock.
  EXPECT_EQ(zip.substr(central + 12, 4), std::string("\0\0\x21\0", 4));
  // The attributes are little-endian, so these bytes are $81A40000; the upper half is the Unix
  // mode 0100644.
  EXPECT_EQ(zip.substr(central + 38, 4), std::string("\0\0\xa4\x81", 4));
}

// Every byte: peers compare the SHA-256 of the archive, so no field may move.
TEST(TranslationArchive, ThreeFilesGiveTheseExactBytes) {
  // One-letter names keep the offsets easy to follow. The local entries take 30 + 1 + 2 = 33, 31
  // and 33 bytes, so they start at 0, $21 and $40 and the central directory at $61. Its size is 3
  // * 47 = 141 = $8D; both numbers stand in the end record.
  const DorvakArchiveFile files[3] = {{"m", "ab", 2}, {"t", nullptr, 0}, {"c", "{}", 2}};
  size_t size = 0;
  uint8_t* block = DorvakTranslationArchive(files, &size);
  ASSERT_NE(block, nullptr);
  static const char* d = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) hex += {d[block[i] >> 4], d[block[i] & 15]};
  std::free(block);
  // Stored, time 0, date $0021; the central records carry attributes $81A40000 (a regular file, 0644).
  EXPECT_EQ(hex,
            "504b0304140000000000000021006d48839e0200000002000000010000006d6162"
            "504b0304140000000000000021000000000000000000000000000100000074"
            "504b03041400000000000000210043bfa6a3020000000200000001000000637b7d"
            "504b01021400140000000000000021006d48839e0200000002000000010000000000000000000000a481000000006d"
            "504b0102140014000000000000002100000000000000000000000000010000000000000000000000a4812100000074"
            "504b010214001400000000000000210043bfa6a30200000002000000010000000000000000000000a4814000000063"
            "504b050600000000030003008d000000610000000000");
}

// A synthetic "stock" image: deterministic, every byte value present.
Bytes StockImage() {
  Bytes rom(kRom);
  uint32_t x = 0x12345678;
  for (auto& b : rom) {
    // The multiplication wraps modulo 2^32. The top byte is taken because the low bits of such a
    // generator repeat after short periods: the lowest byte has a period of at most 256.
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return rom;
}

// Random data and run records inside the image, some overlapping.
std::string RandomIps(uint32_t seed) {
  // The standard fixes the output of mt19937, and plain remainders are used in place of the
  // library's distributions, whose results may differ between implementations. A seed therefore
  // names the same patch everywhere.
  std::mt19937 rng(seed);
  std::string ips = "PATCH";
  for (int i = 0; i < 200; ++i) {
    const uint32_t length = 1 + rng() % 300;
    // length is 1 to 300 and offset is below kRom - length, so the record ends inside the image.
    uint32_t offset = rng() % (kRom - length);
    // 0x454F46 is "EOF" in ASCII, and a record at that offset would be read as the end mark. One
    // byte lower still fits the image.
    if (offset == 0x454F46) --offset;
    ips += {static_cast<char>(offset >> 16), static_cast<char>(offset >> 8), static_cast<char>(offset)};
    // About a quarter of the records are runs, written with the size 0 that marks them; the others
    // carry their own random bytes.
    if (rng() % 4 == 0) {
      ips += {0, 0, static_cast<char>(length >> 8), static_cast<char>(length), static_cast<char>(rng())};
    } else {
      ips += {static_cast<char>(length >> 8), static_cast<char>(length)};
      for (uint32_t k = 0; k < length; ++k) ips += static_cast<char>(rng());
    }
  }
  return ips + "EOF";
}

// The fixture supplies snes_, the machine whose cartridge the engine patches.
class RoundTrip : public kit::MachineTest {};

// The expected image comes from applying the IPS directly. The other path goes through the table,
// the archive, the installer and the engine, so a byte lost at any of these steps shows up in the
// final comparison.
TEST_F(RoundTrip, TheEngineTurnsAStockCopyIntoTheIpsPatchedImage) {
  const Bytes stock = StockImage();
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string ips = RandomIps(seed);
    // The patch goes into a copy, as the table is built from the differences between stock and
    // patched.
    Bytes patched = stock;
    ASSERT_TRUE(DorvakIpsApply(reinterpret_cast<const uint8_t*>(ips.data()), ips.size(), patched.data(), kRom));

    char md5[33];
    DorvakTranslationMd5(ips.data(), ips.size(), md5);
    uint8_t sha[32];
    sha256_compute(stock.data(), kRom, sha);
    // The digest of the stock image is written into the manifest's target and also given to the
    // runtime below, so the package is made for the ROM the runtime is told about.
    const std::string rom_sha = Corvane::hex32(sha);
    const std::string table = Owned(DorvakTranslationBuildTable(stock.data(), patched.data(), kRom));
    const std::string manifest = Owned(DorvakTranslationGenericManifest(md5, rom_sha.c_str()));
    const std::string audit = Owned(DorvakTranslationAudit(md5, ips.size(), "", false));
    const DorvakArchiveFile files[3] = {{"manifest.toml", manifest.data(), manifest.size()},
                                        {"translation.toml", table.data(), table.size()},
                                        {"conversion.json", audit.data(), audit.size()}};
    size_t size = 0;
    uint8_t* archive = DorvakTranslationArchive(files, &size);
    ASSERT_NE(archive, nullptr);
    uint8_t archive_sha[32];
    // The installer receives this digest together with the archive, so it has to be taken over the
    // exact bytes handed over.
    sha256_compute(archive, size, archive_sha);

    // A new mods root for each seed keeps the package of an earlier pass out of this one.
    kit::TempDir dir("ips_round_trip");
    ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path().c_str(), "dorvak-jp", rom_sha.c_str()), 1);
    char error[256] = {};
    const int installed = snes_mod_runtime_install_blob_c(archive, static_cast<uint32_t>(size),
                                                          Corvane::hex32(archive_sha).c_str(), nullptr, 0, nullptr, 0,
                                                          error, sizeof error);
    // Freed after the install call has used it but before the assertion, which would leave the
    // test early and leak it.
    std::free(archive);
    ASSERT_EQ(installed, 1) << error;
    char root[4096];
    ASSERT_EQ(snes_mod_runtime_package_root_c("dorvak.translation.generic", nullptr, root, sizeof root), 1);

    // The previous seed left the cartridge patched, so the stock image is loaded again before the
    // engine starts.
    cart_load(snes_->cart, static_cast<int>(CartType::LoRom), stock.data(), kRom, 0);
    const std::string table_path = std::string(root) + "/translation.toml";
    ASSERT_EQ(snes_text_xlate_init_c(table_path.c_str(), "en"), 1) << snes_text_xlate_last_error_c();
    // The ROM patches must be in place after this one frame call; no reset is made first.
    snes_text_xlate_on_frame_c();
    // The ROM is copied before the engine shuts down, and just the first kRom bytes are compared,
    // the part the table describes.
    const Bytes engine(snes_->cart->rom, snes_->cart->rom + kRom);
    snes_text_xlate_shutdown_c();
    EXPECT_TRUE(engine == patched) << "seed " << seed;
  }
}

}  // namespace
