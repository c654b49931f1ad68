// Shared helpers of the DSP-1 tests: a scratch working directory, firmware files, clock stepping
// and host-port exchanges.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"
#include "coprocessors/dsp1_block.h"
#include "kit/upd77c25.h"

namespace dsp1test {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kDspHz = 7600000;

// Runs the test inside a fresh temporary directory (the firmware search looks in the working
// directory) with CORVANE_DSP1_ROM unset.
class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/dsp1-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    unsetenv("CORVANE_DSP1_ROM");
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }

  std::filesystem::path old_, dir_;
};

// Owns a block; frees it at scope end.
struct Chip {
  Dsp1* d = dsp1_create();
  uint64_t t = 1000;
  Chip() { dsp1_sync(d, t); }
  ~Chip() { dsp1_destroy(d); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;
  // Advances the master time so that exactly n DSP cycles elapse.
  void steps(uint64_t n) {
    const uint64_t need = n * kMasterHz - (n ? d->remainder : 0);
    const uint64_t delta = (need + kDspHz - 1) / kDspHz;
    t += delta;
    dsp1_sync(d, t);
  }
  void master(uint64_t delta) {
    t += delta;
    dsp1_sync(d, t);
  }
  uint8_t sr() { return dsp1_read(d, 1); }
  // Polls SR (one DSP cycle between polls) until RQM is set; false after `limit` polls.
  bool wait_rqm(int limit = 10000) {
    for (int i = 0; i < limit; ++i) {
      if (sr() & 0x80) return true;
      steps(1);
    }
    return false;
  }
  void write16(uint16_t v) {
    dsp1_write(d, 0, uint8_t(v));
    dsp1_write(d, 0, uint8_t(v >> 8));
  }
  uint16_t read16() {
    const uint8_t lo = dsp1_read(d, 0);
    return uint16_t(lo | dsp1_read(d, 0) << 8);
  }
};

// The firmware used by most firmware-mode tests: waits for the host's value, answers value + 1.
// wide: 16-bit transfers (DRC = 0), else 8-bit.
inline std::vector<uint32_t> add_one_program(bool wide) {
  using namespace kit::upd;
  return {
      ld(0x0000, kDstNone),                // byte-order mark: an LD whose low byte is below $C0
      ld(wide ? 0x0000 : 0x0400, kDstSr),  // transfer width
      op({.src = kSrcDr}),                 // 2: RQM = 1, ready for the host
      jp(kJRqm, 3),                        // 3: until the host writes
      op({.src = kSrcDrNf, .dst = kDstA}),
      op({.alu = kInc}),
      op({.src = kSrcA, .dst = kDstDr}),   // answer, RQM = 1
      jp(kJRqm, 7),                        // 7: until the host has read it
      jp(kJmp, 2),
  };
}

}  // namespace dsp1test
