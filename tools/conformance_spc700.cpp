// Runs per-instruction SPC700 test vectors (JSON Lines, one case per line) on the SPC700 core over a
// flat 64 KiB bus ($F0-$FF and $FFC0-$FFFF are plain memory here) and compares registers, PSW,
// the final memory and the cycle count of the instruction.
//
// Usage: conformance_spc700 [folder]   (default: the shared vectors folder)
// Exits 0 when every case passed or is excluded by a rule below, 1 on any other failure.
// The vectors are read at run time and never enter the tree; a missing folder is skipped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "console/apu/spc_core.h"
#include "tools/vector_json.h"

namespace {

using vectors::Json;
using vectors::Counts;
using vectors::hex;

struct FlatBus {
  uint8_t mem[0x10000] = {};
  uint8_t read(uint16_t a) { return mem[a]; }
  void write(uint16_t a, uint8_t v) { mem[a] = v; }
};

struct State {
  uint32_t pc = 0, a = 0, x = 0, y = 0, sp = 0, psw = 0;
  vectors::Ram ram;
};

bool read_state(const Json* j, State& st) {
  return vectors::read_state(j,
                             {{"pc", &st.pc, 0xFFFF}, {"a", &st.a, 0xFF}, {"x", &st.x, 0xFF},
                              {"y", &st.y, 0xFF}, {"sp", &st.sp, 0xFF}, {"psw", &st.psw, 0xFF}},
                             0xFFFF, st.ram);
}

// Where this core departs from the chip on purpose. A rule looks at the case's initial state
// only, never at whether it failed, and excludes the whole case.
struct Rule {
  const char* text;
  bool (*applies)(uint8_t op, const State& in);
};

const Rule kRules[] = {
    {"DIV YA,X is plain division: the chip's iterative divider gives other results when X = 0 or "
     "the quotient is above 511",
     [](uint8_t op, const State& in) {
       if (op != 0x9E) return false;
       const uint32_t ya = (in.y << 8) | in.a;
       return in.x == 0 || ya / in.x > 511;
     }},
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : DORVAK_SHARED_DIR "/vectors/spc700";
  std::vector<std::filesystem::path> files;
  if (!vectors::list_vector_files("conformance_spc700", folder, files)) return 0;

  static FlatBus bus;
  Spc spc{};
  SpcCore<FlatBus> core(spc, bus);

  std::map<std::string, Counts> per_file;
  std::vector<int> rule_hits(std::size(kRules), 0);
  Counts total;
  int bad_lines = 0;
  int reported = 0;

  for (const auto& path : files) {
    const std::string stem = path.stem().string();  // "e8"
    if (stem.size() != 2 || !isxdigit((unsigned char)stem[0]) || !isxdigit((unsigned char)stem[1])) continue;
    const uint8_t op = (uint8_t)strtoul(stem.c_str(), nullptr, 16);
    Counts& cnt = per_file[stem];
    std::ifstream in(path);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
      lineno++;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      State ini, fin;
      size_t cycles = 0;
      std::string name = stem + ":" + std::to_string(lineno);
      if (!vectors::read_case(line, read_state, ini, fin, cycles, name)) {
        fprintf(stderr, "%s:%d: unreadable case\n", path.string().c_str(), lineno);
        bad_lines++;
        cnt.failed++;
        continue;
      }

      const Rule* excluded_by = nullptr;
      for (size_t r = 0; r < std::size(kRules); r++) {
        if (!kRules[r].applies(op, ini)) continue;
        rule_hits[r]++;
        if (!excluded_by) excluded_by = &kRules[r];
      }
      if (excluded_by) {
        cnt.excluded++;
        continue;
      }

      // Only the listed memory is specified; everything else starts at 0.
      std::fill(std::begin(bus.mem), std::end(bus.mem), uint8_t{0});
      for (auto& [a, v] : ini.ram) bus.mem[a] = (uint8_t)v;
      spc = Spc{};
      spc.A = (uint8_t)ini.a;
      spc.X = (uint8_t)ini.x;
      spc.Y = (uint8_t)ini.y;
      spc.SP = (uint8_t)ini.sp;
      spc.PC = (uint16_t)ini.pc;
      core.setPsw((uint8_t)ini.psw);
      const int used = core.step();

      std::string why;
      auto check = [&](const char* what, uint32_t got, uint32_t want, int w) {
        if (got != want) why += std::string(" ") + what + "=" + hex(got, w) + " want " + hex(want, w);
      };
      check("pc", spc.PC, fin.pc, 4);
      check("a", spc.A, fin.a, 2);
      check("x", spc.X, fin.x, 2);
      check("y", spc.Y, fin.y, 2);
      check("sp", spc.SP, fin.sp, 2);
      check("psw", core.psw(), fin.psw, 2);
      // Compared as an address map: the lists are unsorted and may name an address twice.
      std::map<uint32_t, uint32_t> want_ram;
      for (auto& [a, v] : fin.ram) want_ram[a] = v;
      for (auto& [a, v] : want_ram)
        if (bus.mem[a] != v) why += " [" + hex(a, 4) + "]=" + hex(bus.mem[a], 2) + " want " + hex(v, 2);
      check("cycles", (uint32_t)used, (uint32_t)cycles, 1);

      cnt.run++;
      if (why.empty()) {
        cnt.passed++;
      } else {
        cnt.failed++;
        if (reported++ < 40) printf("FAIL %s:%s\n", name.c_str(), why.c_str());
      }
    }
  }

  printf("%-8s %6s %6s %6s %8s\n", "file", "run", "passed", "failed", "excluded");
  for (auto& [stem, c] : per_file) {
    if (c.failed || c.excluded) printf("%-8s %6d %6d %6d %8d\n", stem.c_str(), c.run, c.passed, c.failed, c.excluded);
    total.run += c.run;
    total.passed += c.passed;
    total.failed += c.failed;
    total.excluded += c.excluded;
  }
  printf("%-8s %6d %6d %6d %8d\n", "total", total.run, total.passed, total.failed, total.excluded);
  printf("conformance_spc700: %d cases ran, %d passed, %d excluded\n", total.run, total.passed, total.excluded);
  printf("rules:\n");
  for (size_t r = 0; r < std::size(kRules); r++) printf("  %5d %s\n", rule_hits[r], kRules[r].text);
  if (bad_lines) printf("unreadable cases: %d\n", bad_lines);
  return total.failed == 0 ? 0 : 1;
}
