// Abandoned computed dispatches: the guest stack is balanced and each site lands in the ledger
// that the reports print as JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kit/json.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "runtime/unresolved_abandon.h"

namespace {

// The dump function writes to a FILE*, so the text goes through a temporary file: written,
// rewound, then read back in 512-byte blocks. Without the rewind, reading would start at the end
// of the text and return nothing.
std::string ledger_json() {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  CpuUnresolvedAbandonDumpJson(f);
  std::string out;
  rewind(f);
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// The fragment is one member of the report's object, comma-terminated: close it to parse it.
kit::JsonValue parse_ledger() {
  std::string doc = "{\n" + ledger_json() + "  \"end\": 0\n}";
  kit::JsonValue v;
  std::string err;
  EXPECT_TRUE(kit::json_parse(doc, &v, &err)) << err << "\n" << doc;
  const kit::JsonValue* l = v.get("unresolved_abandons");
  EXPECT_NE(l, nullptr);
  // A copy is returned because l points into v, which dies with this call; after a failure the
  // caller gets a default value.
  return l ? *l : kit::JsonValue{};
}

double num(const kit::JsonValue& v, const char* key) {
  const kit::JsonValue* m = v.get(key);
  EXPECT_NE(m, nullptr) << key;
  return m ? m->number : -1;
}

// The new S is the entry S plus the hrv value, whatever S holds at the call: $1FA + 3 = $1FD here,
// although S was $1F0. Nothing in these tests clears the ledger, so the exact totals depend on no
// earlier call in the same process having recorded a site.
TEST(UnresolvedAbandon, BalancesTheStackAndRecordsTheSite) {
  CpuState st{};
  st.S = 0x1F0;
  snes_frame_counter = 12;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&st, 0x80ABCD, 0x1FA, 3), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[unresolved-abandon] first hit site=$80ABCD frame=12 entry_s=$01FA hrv=3 (handler side effects "
            "SKIPPED \xE2\x80\x94 authorize this dispatch)\n");
  EXPECT_EQ(st.S, 0x1FD);
  snes_frame_counter = 20;
  st.S = 0x100;
  ::testing::internal::CaptureStderr();
  cpu_unresolved_abandon_balanced(&st, 0x80ABCD, 0x1FA, 2);
  cpu_unresolved_abandon_balanced(&st, 0x008000, 0xFFFF, 2);  // S wraps within 16 bits
  // $FFFF + 2 = $10001, cut to $0001.
  EXPECT_EQ(st.S, 0x0001);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("site=$80ABCD"), std::string::npos);  // reported on the first hit only
  EXPECT_NE(err.find("site=$008000"), std::string::npos);

  kit::JsonValue l = parse_ledger();
  // Two hits at $80ABCD and one at $008000. Sites are listed in order of first hit, not by
  // address, so $80ABCD is item 0.
  EXPECT_EQ(num(l, "total_hits"), 3);
  EXPECT_EQ(num(l, "distinct_sites"), 2);
  EXPECT_EQ(num(l, "overflowed_hits"), 0);
  const kit::JsonValue* sites = l.get("sites");
  ASSERT_NE(sites, nullptr);
  ASSERT_EQ(sites->items.size(), 2u);
  const kit::JsonValue& a = sites->items[0];
  EXPECT_EQ(a.get("site")->text, "0x80ABCD");
  EXPECT_EQ(num(a, "hits"), 2);
  EXPECT_EQ(num(a, "first_frame"), 12);
  EXPECT_EQ(num(a, "last_frame"), 20);
  EXPECT_EQ(num(a, "last_hrv"), 2);
  EXPECT_EQ(sites->items[1].get("site")->text, "0x008000");
}

TEST(UnresolvedAbandon, EmptyLedgerIsValidJson) {
  EXPECT_EQ(ledger_json(),
            "  \"unresolved_abandons\": {\n    \"total_hits\": 0,\n    \"distinct_sites\": 0,\n"
            "    \"overflowed_hits\": 0,\n    \"sites\": [\n    ]\n  },\n");
  kit::JsonValue l = parse_ledger();
  EXPECT_EQ(l.get("sites")->items.size(), 0u);
}

// An hrv of 1 adds nothing to S: it is handled and logged as 0, so S becomes $1F4 and not $1F5.
TEST(UnresolvedAbandon, LegacyKindRestoresTheEntryBaselineAndWarnsOnce) {
  CpuState st{};
  st.S = 0x1E0;
  ::testing::internal::CaptureStderr();
  cpu_unresolved_abandon_balanced(&st, 0x123456, 0x1F4, 1);
  EXPECT_EQ(st.S, 0x1F4);
  cpu_unresolved_abandon_balanced(&st, 0x123457, 0x1F6, 1);
  EXPECT_EQ(st.S, 0x1F6);
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string legacy =
      "[abandon_balanced] LEGACY hrv==1 seen at $123456 (S=$01E0 entry_s=$01F4) \xE2\x80\x94 a host_return_valid "
      "setter still writes boolean 1; frame size unknown, restoring entry baseline only\n";
  // Position 0 means the legacy warning comes before the first-hit line. The second search starts
  // behind it, so a repeat for $123457 would be found.
  EXPECT_EQ(err.find(legacy), 0u);
  EXPECT_EQ(err.find("LEGACY", legacy.size()), std::string::npos);
  EXPECT_NE(err.find("site=$123456 frame=0 entry_s=$01F4 hrv=0"), std::string::npos);
  kit::JsonValue l = parse_ledger();
  EXPECT_EQ(num(l.get("sites")->items[0], "last_hrv"), 0);
}

TEST(UnresolvedAbandon, FullLedgerCountsNewSitesAsOverflowButStillBalances) {
  CpuState st{};
  ::testing::internal::CaptureStderr();
  // Fills the ledger with 256 distinct sites, $7E0000 to $7E00FF, so item i is site $7E0000 + i.
  for (uint32_t i = 0; i < 256; ++i) cpu_unresolved_abandon_balanced(&st, 0x7E0000 + i, 0x1F0, 2);
  st.S = 0x100;
  // The 257th site gets no entry and raises only the total and the overflow count, yet S still
  // becomes $1E0 + 3 = $1E3.
  cpu_unresolved_abandon_balanced(&st, 0x7F0000, 0x1E0, 3);
  EXPECT_EQ(st.S, 0x1E3);
  cpu_unresolved_abandon_balanced(&st, 0x7E0005, 0x1E0, 2);  // a known site still counts
  ::testing::internal::GetCapturedStderr();
  kit::JsonValue l = parse_ledger();
  EXPECT_EQ(num(l, "total_hits"), 258);
  EXPECT_EQ(num(l, "distinct_sites"), 256);
  EXPECT_EQ(num(l, "overflowed_hits"), 1);
  ASSERT_EQ(l.get("sites")->items.size(), 256u);
  EXPECT_EQ(num(l.get("sites")->items[5], "hits"), 2);
}

TEST(ReportFragments, StackBalanceAndLedgerTogetherFormOneObject) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  fputs("{\n", f);
  RecompStackBalDumpJson(f);
  CpuUnresolvedAbandonDumpJson(f);
  fputs("  \"end\": 0\n}\n", f);
  std::string doc;
  rewind(f);
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) doc.append(buf, n);
  fclose(f);
  kit::JsonValue v;
  std::string err;
  ASSERT_TRUE(kit::json_parse(doc, &v, &err)) << err << "\n" << doc;
  ASSERT_NE(v.get("stack_balance"), nullptr);
  EXPECT_EQ(v.get("stack_balance")->type, kit::JsonValue::Type::Array);
  // The auditor is off in this test, so the array must be present but empty, with the flag beside
  // it true.
  EXPECT_TRUE(v.get("stack_balance")->items.empty());
  ASSERT_NE(v.get("stack_balance_disabled"), nullptr);
  EXPECT_TRUE(v.get("stack_balance_disabled")->boolean);
  EXPECT_NE(v.get("unresolved_abandons"), nullptr);
}

// The JSON reader itself must reject what a report parser would reject.
TEST(JsonReader, AcceptsValidAndRejectsMalformedDocuments) {
  kit::JsonValue v;
  EXPECT_TRUE(kit::json_parse(R"({"a": [1, -2.5e3, "x\u00e9\n"], "b": {"c": true, "d": null}})", &v));
  EXPECT_EQ(v.get("a")->items[1].number, -2500);
  EXPECT_EQ(v.get("a")->items[2].text, "x\xC3\xA9\n");
  // Each text breaks one rule: trailing comma, missing colon, single quotes, leading zero, raw tab
  // in a string, second document, unclosed array, cut-off literal, lone surrogate.
  for (const char* bad : {"{\"a\": 1,}", "[1, 2,]", "{\"a\" 1}", "{'a': 1}", "[01]", "\"tab\there\"", "{} {}",
                          "[1", "{\"a\": tru}", "\"\\ud800\""}) {
    EXPECT_FALSE(kit::json_parse(bad, &v)) << bad;
  }
}

}  // namespace
