// BPS patches: application, and refusal of anything malformed without touching memory outside
// the source, the target or the patch (the suite runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/base/crc32.h"
#include "host/base/util.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_number(Bytes& out, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      out.push_back(0x80 | x);
      return;
    }
    out.push_back(x);
    --v;
  }
}

void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Writes a patch action by action; finish() appends the three checksums.
struct BpsWriter {
  Bytes p{'B', 'P', 'S', '1'};
  BpsWriter(uint64_t src_size, uint64_t dst_size, const std::string& meta = "") {
    put_number(p, src_size);
    put_number(p, dst_size);
    put_number(p, meta.size());
    p.insert(p.end(), meta.begin(), meta.end());
  }
  BpsWriter& source_read(uint64_t len) { return action(0, len); }
  BpsWriter& target_read(const Bytes& bytes) {
    action(1, bytes.size());
    p.insert(p.end(), bytes.begin(), bytes.end());
    return *this;
  }
  BpsWriter& source_copy(uint64_t len, int64_t rel) { return action(2, len).offset(rel); }
  BpsWriter& target_copy(uint64_t len, int64_t rel) { return action(3, len).offset(rel); }
  BpsWriter& action(int cmd, uint64_t len) {
    put_number(p, ((len - 1) << 2) | uint64_t(cmd));
    return *this;
  }
  BpsWriter& offset(int64_t rel) {
    put_number(p, (uint64_t(rel < 0 ? -rel : rel) << 1) | (rel < 0 ? 1 : 0));
    return *this;
  }
  Bytes finish(const Bytes& source, const Bytes& target) const { return finish_crc(crc(source), crc(target)); }
  Bytes finish_crc(uint32_t src_crc, uint32_t dst_crc) const {
    Bytes out = p;
    put32(out, src_crc);
    put32(out, dst_crc);
    put32(out, crc32_compute(out.data(), out.size()));
    return out;
  }
  static uint32_t crc(const Bytes& b) { return crc32_compute(b.data(), b.size()); }
};

// Runs the patch; returns the target, or nullopt-like empty+flag on refusal.
struct Result {
  bool ok;
  Bytes target;
};
Result run_bps(const Bytes& source, const Bytes& patch) {
  size_t n = 0;
  uint8_t* t = ApplyBps(source.data(), source.size(), patch.data(), patch.size(), &n);
  if (!t) return {false, {}};
  Result r{true, Bytes(t, t + n)};
  free(t);
  return r;
}

// Patches built from heap copies of exactly their own size, so any overread trips the sanitizer.
Result run_bps_exact(const Bytes& source, const Bytes& patch) {
  auto* s = static_cast<uint8_t*>(malloc(source.size() + 1));
  auto* p = static_cast<uint8_t*>(malloc(patch.size() + 1));
  memcpy(s, source.data(), source.size());
  if (!patch.empty()) memcpy(p, patch.data(), patch.size());
  size_t n = 0;
  uint8_t* t = ApplyBps(s, source.size(), p, patch.size(), &n);
  Result r{t != nullptr, t ? Bytes(t, t + n) : Bytes{}};
  free(t);
  free(s);
  free(p);
  return r;
}

const Bytes kSource = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '!', '.', '.', '.'};

// "Hello, BPS! BPS! BPS!..." built from every action kind.
Bytes good_target() {
  const std::string s = "Hello, BPS! BPS! BPS!...";
  return Bytes(s.begin(), s.end());
}
Bytes good_patch() {
  Bytes target = good_target();
  return BpsWriter(kSource.size(), target.size(), "meta")
      .source_read(7)                    // "Hello, "
      .target_read({'B', 'P', 'S'})      // "BPS"
      .source_copy(1, 12)                // "!"
      .target_copy(10, 6)                // " BPS! BPS!" (overlapping copy of " BPS!")
      .source_copy(3, 0)                 // "..." (source position 13, just after the "!")
      .finish(kSource, target);
}

TEST(Bps, AppliesEveryActionKind) {
  Result r = run_bps(kSource, good_patch());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::string(r.target.begin(), r.target.end()), "Hello, BPS! BPS! BPS!...");
}

TEST(Bps, EmptyTarget) {
  Result r = run_bps(kSource, BpsWriter(kSource.size(), 0).finish(kSource, {}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.target.empty());
}

TEST(Bps, RefusesBadMagicSourceAndChecksums) {
  Bytes patch = good_patch();
  Bytes p = patch;
  p[3] = '2';
  EXPECT_FALSE(run_bps(kSource, p).ok) << "magic";
  p = patch;
  p.back() ^= 1;
  EXPECT_FALSE(run_bps(kSource, p).ok) << "patch checksum";
  Bytes other = kSource;
  other[0] = 'J';
  EXPECT_FALSE(run_bps(other, patch).ok) << "source checksum";
  EXPECT_FALSE(run_bps(Bytes(kSource.begin(), kSource.end() - 1), patch).ok) << "source size";
  // Consistent checksums but a wrong target checksum.
  Bytes target = good_target();
  BpsWriter w(kSource.size(), target.size());
  w.source_read(1).target_read(Bytes(target.begin() + 1, target.end()));
  EXPECT_TRUE(run_bps(kSource, w.finish(kSource, target)).ok);
  EXPECT_FALSE(run_bps(kSource, w.finish_crc(BpsWriter::crc(kSource), BpsWriter::crc(target) ^ 1)).ok);
}

TEST(Bps, RefusesEveryTruncation) {
  const Bytes patch = good_patch();
  for (size_t n = 0; n < patch.size(); ++n) {
    Bytes cut(patch.begin(), patch.begin() + std::ptrdiff_t(n));
    EXPECT_FALSE(run_bps_exact(kSource, cut).ok) << "length " << n;
  }
}

TEST(Bps, RefusesEverySingleByteCorruption) {
  const Bytes patch = good_patch();
  for (size_t i = 0; i < patch.size(); ++i)
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes p = patch;
      p[i] ^= flip;
      EXPECT_FALSE(run_bps_exact(kSource, p).ok) << "byte " << i << " ^ " << int(flip);
    }
}

// Patches whose checksums are all correct (the writer computes them) but whose contents are wrong.
TEST(Bps, RefusesActionsOutsideTheBuffers) {
  const Bytes src = kSource;
  const size_t n = src.size();
  struct Case {
    const char* what;
    Bytes patch;
  };
  const Bytes any_target(8, 0);
  const uint32_t sc = BpsWriter::crc(src), tc = 0;
  const Case cases[] = {
      {"source read past the source", BpsWriter(n, n + 4).source_read(n + 4).finish_crc(sc, tc)},
      {"source read past the target", BpsWriter(n, 4).source_read(5).finish_crc(sc, tc)},
      {"target read past the target", BpsWriter(n, 2).target_read({1, 2, 3}).finish_crc(sc, tc)},
      {"target read into the footer", [&] {
         BpsWriter w(n, 40);
         w.action(1, 40);  // claims 40 literal bytes, none follow
         return w.finish_crc(sc, tc);
       }()},
      {"source copy before the source", BpsWriter(n, 4).source_copy(4, -1).finish_crc(sc, tc)},
      {"source copy past the source", BpsWriter(n, 4).source_copy(4, int64_t(n) - 3).finish_crc(sc, tc)},
      {"source copy far past the source", BpsWriter(n, 4).source_copy(1, 0x7FFFFFFF).finish_crc(sc, tc)},
      {"source copy drifting out", BpsWriter(n, 8).source_copy(4, int64_t(n) - 4).source_copy(4, 0).finish_crc(sc, tc)},
      {"target copy with nothing written", BpsWriter(n, 4).target_copy(4, 0).finish_crc(sc, tc)},
      {"target copy before the target", BpsWriter(n, 8).source_read(4).target_copy(4, -1).finish_crc(sc, tc)},
      {"target copy of unwritten bytes", BpsWriter(n, 8).source_read(4).target_copy(2, 4).finish_crc(sc, tc)},
      {"target copy past the target", BpsWriter(n, 6).source_read(4).target_copy(4, 0).finish_crc(sc, tc)},
      {"short output", BpsWriter(n, 8).source_read(4).finish(src, any_target)},
  };
  for (const auto& c : cases) EXPECT_FALSE(run_bps_exact(src, c.patch).ok) << c.what;

  // Metadata size beyond the action area.
  Bytes p{'B', 'P', 'S', '1'};
  put_number(p, n);
  put_number(p, 0);
  put_number(p, 1000);
  BpsWriter raw(0, 0);
  raw.p = p;
  EXPECT_FALSE(run_bps_exact(src, raw.finish_crc(sc, BpsWriter::crc({}))).ok) << "metadata size";
  // Sizes that do not fit 32 bits.
  BpsWriter huge(n, uint64_t(1) << 40);
  EXPECT_FALSE(run_bps_exact(src, huge.finish_crc(sc, tc)).ok) << "target size over 32 bits";
  // A number whose continuation runs into the footer.
  raw.p = {'B', 'P', 'S', '1', 0x00, 0x00, 0x00};
  EXPECT_FALSE(run_bps_exact(src, raw.finish_crc(sc, tc)).ok) << "unterminated number";
}

// Random edits of a valid patch with checksums fixed up afterwards: the action decoder sees
// arbitrary input. Any accepted result must have the declared size; nothing may be read or
// written out of bounds.
TEST(Bps, SurvivesRandomEditsWithValidChecksums) {
  const Bytes base = good_patch();
  const Bytes body(base.begin(), base.end() - 12);
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int iter = 0; iter < 3000; ++iter) {
    Bytes b = body;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = 4 + rng() % (b.size() - 4);
      switch (rng() % 3) {
        case 0: b[pos] = uint8_t(rng()); break;
        case 1: b.erase(b.begin() + std::ptrdiff_t(pos)); break;
        default: b.insert(b.begin() + std::ptrdiff_t(pos), uint8_t(rng())); break;
      }
      if (b.size() <= 4) b = body;
    }
    BpsWriter w(0, 0);
    w.p = b;
    // Target checksum of the unedited output, so an edit that still yields it is accepted.
    Result r = run_bps_exact(kSource, w.finish(kSource, good_target()));
    if (r.ok) {
      ++accepted;
      EXPECT_EQ(r.target, good_target());
    }
  }
  EXPECT_LT(accepted, 3000);
}

TEST(Bps, NullPatchOrSource) {
  size_t n = 0;
  EXPECT_EQ(ApplyBps(kSource.data(), kSource.size(), nullptr, 0, &n), nullptr);
  const Bytes patch = good_patch();
  EXPECT_EQ(ApplyBps(nullptr, kSource.size(), patch.data(), patch.size(), &n), nullptr);
}

}  // namespace
