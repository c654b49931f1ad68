// Runs per-instruction 65816 test vectors (JSON Lines, one case per line) on the interpreter over a
// flat 16 MiB bus and compares registers, flags, memory and cycle counts.
//
// Usage: conformance_65816 [folder]   (default: the shared vectors folder)
// Exits 0 when every case passed or is excluded by a rule below, 1 on any other failure.
// The vectors are read at run time and never enter the tree; a missing folder is skipped.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/interp816/interp816.h"
#include "tools/vector_json.h"

namespace {

using vectors::Json;
using vectors::Counts;
using vectors::hex;

// --- The flat test bus. ------------------------------------------------------------------------

struct FlatBus {
  std::unique_ptr<uint8_t[]> mem{new uint8_t[1u << 24]()};
  std::vector<uint32_t> touched;  // addresses to zero again before the next case

  void poke(uint32_t a, uint8_t v) {
    mem[a & 0xFFFFFF] = v;
    touched.push_back(a & 0xFFFFFF);
  }
  void clear() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
  }
};

uint8_t bus_read(void* u, uint32_t a) { return static_cast<FlatBus*>(u)->mem[a & 0xFFFFFF]; }
void bus_write(void* u, uint32_t a, uint8_t v) { static_cast<FlatBus*>(u)->poke(a, v); }

// --- State of a case. --------------------------------------------------------------------------

struct State {
  uint32_t pc, s, p, a, x, y, dbr, d, pbr, e;
  vectors::Ram ram;
};

bool read_state(const Json* j, State& st) {
  return vectors::read_state(j,
                             {{"pc", &st.pc, 0xFFFF}, {"s", &st.s, 0xFFFF}, {"p", &st.p, 0xFFFF},
                              {"a", &st.a, 0xFFFF}, {"x", &st.x, 0xFFFF}, {"y", &st.y, 0xFFFF},
                              {"dbr", &st.dbr, 0xFFFF}, {"d", &st.d, 0xFFFF}, {"pbr", &st.pbr, 0xFFFF},
                              {"e", &st.e, 0xFFFF}},
                             0xFFFFFF, st.ram);
}

// --- Where this interpreter departs from the hardware on purpose. ------------------------------
//
// A rule either excludes a whole case (its final state differs by design) or only leaves its
// cycle count uncompared (its state agrees, its timing is counted differently by design). Rules
// look at the case's initial state only, never at whether it failed.

struct Case {
  uint8_t op;
  const State& in;
  const std::vector<uint8_t>& operand;  // bytes after the opcode, from the initial memory
  const uint8_t* mem;                   // the initial memory (flat 24-bit)
  bool sbc_decimal;                     // an SBC with d = 1 ...
  uint32_t sbc_operand;                 // ... and the value it subtracts
};

struct Rule {
  const char* text;
  bool cycles_only;
  bool (*applies)(const Case& c);
};

bool is_one_of(uint8_t op, std::initializer_list<uint8_t> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

uint32_t index_x(const Case& c) { return (c.in.e || (c.in.p & 0x10)) ? (c.in.x & 0xFF) : c.in.x; }
uint32_t index_y(const Case& c) { return (c.in.e || (c.in.p & 0x10)) ? (c.in.y & 0xFF) : c.in.y; }
bool wide_index(const Case& c) { return !c.in.e && !(c.in.p & 0x10); }
uint32_t operand16(const Case& c) { return c.operand[0] | (c.operand[1] << 8); }

bool page_crossed(uint32_t base, uint32_t index) { return ((base + index) >> 8) != (base >> 8); }

const Rule kRules[] = {
    {"TCS and TXS copy all 16 bits into S in emulation mode too; S returns to page 1 at the next "
     "push or pull",
     false,
     [](const Case& c) {
       if (!c.in.e || !is_one_of(c.op, {0x1B, 0x9A})) return false;
       uint32_t src = c.op == 0x1B ? c.in.a : index_x(c);
       return (src >> 8) != 0x01;
     }},
    {"in emulation mode every push and pull keeps S in page 1, also for the 65816-only stack "
     "instructions (PEA, PEI, PER, PHD, PLD, PHB, PLB, PHK, JSL, RTL), which leave page 1 on "
     "hardware",
     false,
     [](const Case& c) {
       if (!c.in.e) return false;
       // Bytes pushed (> 0) or pulled (< 0); the case counts when a 16-bit S would leave page 1.
       int n = 0;
       switch (c.op) {
         case 0xF4: case 0xD4: case 0x62: case 0x0B: n = 2; break;
         case 0x8B: case 0x4B: n = 1; break;
         case 0x22: n = 3; break;
         case 0x2B: n = -2; break;
         case 0xAB: n = -1; break;
         case 0x6B: n = -3; break;
         default: return false;
       }
       int low = (int)(c.in.s & 0xFF);
       return n > 0 ? low < n : low - n > 0xFF;
     }},
    {"direct-page addresses are not confined to one page in emulation mode (D low byte 0)", false,
     [](const Case& c) {
       if (!c.in.e || (c.in.d & 0xFF) != 0) return false;
       uint32_t o = c.operand[0];
       // Cases whose direct-page access or pointer would cross the page.
       if (is_one_of(c.op, {0x15, 0x16, 0x34, 0x35, 0x36, 0x55, 0x56, 0x74, 0x75, 0x76, 0x94, 0x95, 0xB4,
                            0xB5, 0xD5, 0xD6, 0xF5, 0xF6}))
         return o + index_x(c) > 0xFF;
       if (is_one_of(c.op, {0x96, 0xB6})) return o + index_y(c) > 0xFF;
       if (is_one_of(c.op, {0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1})) return o + index_x(c) >= 0xFF;
       if (is_one_of(c.op, {0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2, 0x11, 0x31, 0x51, 0x71, 0x91,
                            0xB1, 0xD1, 0xF1, 0xD4}))
         return o == 0xFF;
       return false;
     }},
    {"COP uses the vector at $00:FFE4 in emulation mode too", false,
     [](const Case& c) { return c.op == 0x02 && c.in.e; }},
    {"BRK costs 7 cycles in native mode too", true, [](const Case& c) { return c.op == 0x00 && !c.in.e; }},
    {"COP and RTI take their extra cycle in emulation mode too", true,
     [](const Case& c) { return (c.op == 0x02 || c.op == 0x40) && c.in.e; }},
    {"decimal SBC corrects each nibble by -6 kept within the nibble, C = carry out (the vectors' "
     "chip carries out of a correction that goes below zero, reachable only with non-BCD digits)",
     false,
     [](const Case& c) {
       if (!c.sbc_decimal) return false;
       bool wide = !c.in.e && !(c.in.p & 0x20);
       uint32_t a = c.in.a;
       uint32_t w = ~c.sbc_operand;
       uint32_t carry = c.in.p & 1;
       for (int k = 0; k < (wide ? 4 : 2); k++) {
         uint32_t sum = ((a >> (4 * k)) & 0xF) + ((w >> (4 * k)) & 0xF) + carry;
         if (sum < 6) return true;  // the -6 (or top -$60) correction goes below zero
         carry = sum > 0xF;
       }
       return false;
     }},
    {"PEA $C2AE also clears Y (the game depends on it)", false,
     [](const Case& c) { return c.op == 0xF4 && operand16(c) == 0xC2AE; }},
    {"absolute,X, absolute,Y and (direct),Y add one cycle when the index crosses a page or the "
     "instruction writes memory while x = 0, not the published rule (over this table's write bases "
     "the vectors differ for 16-bit index reads that do not cross and for such writes)",
     true,
     [](const Case& c) {
       uint32_t base;
       uint32_t index;
       if (is_one_of(c.op, {0x1D, 0x3D, 0x5D, 0x7D, 0x9D, 0xBD, 0xDD, 0xFD, 0x1E, 0x3E, 0x5E, 0x7E, 0x9E, 0xDE,
                            0xFE, 0x3C, 0xBC})) {
         base = operand16(c);
         index = index_x(c);
       } else if (is_one_of(c.op, {0x19, 0x39, 0x59, 0x79, 0x99, 0xB9, 0xD9, 0xF9, 0xBE})) {
         base = operand16(c);
         index = index_y(c);
       } else if (is_one_of(c.op, {0x11, 0x31, 0x51, 0x71, 0x91, 0xB1, 0xD1, 0xF1})) {
         uint32_t p = (c.in.d + c.operand[0]) & 0xFFFF;
         base = c.mem[p] | (c.mem[(p + 1) & 0xFFFF] << 8);
         index = index_y(c);
       } else {
         return false;
       }
       bool writes = is_one_of(c.op, {0x9D, 0x9E, 0x99, 0x91, 0x1E, 0x3E, 0x5E, 0x7E, 0xDE, 0xFE});
       bool crossed = page_crossed(base, index);
       return writes ? (crossed || wide_index(c)) : (wide_index(c) && !crossed);
     }},
    {"a taken branch costs one extra cycle, never a second one for crossing a page", true,
     [](const Case& c) {
       static const uint8_t ops[] = {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x80};
       static const uint8_t flag[] = {0x80, 0x80, 0x40, 0x40, 0x01, 0x01, 0x02, 0x02, 0x00};
       if (!c.in.e) return false;
       const uint8_t* at = std::find(std::begin(ops), std::end(ops), c.op);
       if (at == std::end(ops)) return false;
       size_t k = (size_t)(at - ops);
       bool set = (c.in.p & flag[k]) != 0;
       bool taken = c.op == 0x80 || (k % 2 == 0 ? !set : set);
       uint32_t next = (c.in.pc + 2) & 0xFFFF;
       uint32_t target = (next + (uint32_t)(int8_t)c.operand[0]) & 0xFFFF;
       return taken && (next >> 8) != (target >> 8);
     }},
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : DORVAK_SHARED_DIR "/vectors/65816";
  std::vector<std::filesystem::path> files;
  if (!vectors::list_vector_files("conformance_65816", folder, files)) return 0;

  auto bus = std::make_unique<FlatBus>();
  Interp816Cpu* cpu = interp816_init(bus.get(), bus_read, bus_write);
  if (!cpu) {
    fprintf(stderr, "conformance_65816: out of memory\n");
    return 1;
  }
  // The vectors follow the hardware's BRK.
  interp816_set_brk_hook_enabled(cpu, 0);

  std::map<std::string, Counts> per_file;
  std::vector<int> rule_hits(std::size(kRules), 0);
  Counts total;
  int bad_lines = 0;
  int cycles_uncompared = 0;
  int reported = 0;

  for (const auto& path : files) {
    std::string stem = path.stem().string();  // "69.e"
    if (stem.size() < 2 || !isxdigit((unsigned char)stem[0]) || !isxdigit((unsigned char)stem[1])) continue;
    uint8_t op = (uint8_t)strtoul(stem.substr(0, 2).c_str(), nullptr, 16);
    Counts& cnt = per_file[stem];
    std::ifstream in(path);
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
      lineno++;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      State ini{}, fin{};
      size_t cycles = 0;
      std::string name = stem + ":" + std::to_string(lineno);
      if (!vectors::read_case(line, read_state, ini, fin, cycles, name)) {
        fprintf(stderr, "%s:%d: unreadable case\n", path.string().c_str(), lineno);
        bad_lines++;
        cnt.failed++;
        continue;
      }

      // The bus is 24 bits wide: a program bank past $FF has no place on it.
      if (ini.pbr > 0xFF || fin.pbr > 0xFF) {
        fprintf(stderr, "%s:%d: program bank $%X is not a bank\n", path.string().c_str(), lineno,
                std::max(ini.pbr, fin.pbr));
        bad_lines++;
        cnt.failed++;
        continue;
      }

      bus->clear();
      for (auto& [a, v] : ini.ram) bus->poke(a, (uint8_t)v);
      std::vector<uint8_t> operand(3);
      for (int k = 0; k < 3; k++) operand[k] = bus->mem[(ini.pbr << 16) | ((ini.pc + 1 + k) & 0xFFFF)];

      auto load = [&](uint32_t p) {
        cpu->A = (uint16_t)ini.a;
        cpu->X = (uint16_t)ini.x;
        cpu->Y = (uint16_t)ini.y;
        cpu->SP = (uint16_t)ini.s;
        cpu->PC = (uint16_t)ini.pc;
        cpu->DP = (uint16_t)ini.d;
        cpu->K = (uint8_t)ini.pbr;
        cpu->DB = (uint8_t)ini.dbr;
        cpu->e = ini.e ? 1 : 0;
        interp816_setFlags(cpu, (uint8_t)p);
        cpu->irq_wanted = cpu->nmi_wanted = cpu->waiting = cpu->stopped = 0;
      };
      // A decimal SBC's operand, whatever its addressing mode: the same instruction in binary
      // mode gives A' = A + ~v + C. SBC only reads, so the memory stays as it was.
      bool sbc_decimal = (ini.p & 0x08) && is_one_of(op, {0xE1, 0xE3, 0xE5, 0xE7, 0xE9, 0xED, 0xEF, 0xF1,
                                                          0xF2, 0xF3, 0xF5, 0xF7, 0xF9, 0xFD, 0xFF});
      uint32_t sbc_operand = 0;
      if (sbc_decimal) {
        load(ini.p & ~0x08u);
        uint32_t mask = (!ini.e && !(ini.p & 0x20)) ? 0xFFFF : 0xFF;
        interp816_runOpcode(cpu);
        sbc_operand = ~(uint32_t)(cpu->A - ini.a - (ini.p & 1)) & mask;
      }

      Case cs{op, ini, operand, bus->mem.get(), sbc_decimal, sbc_operand};
      const Rule* excluded_by = nullptr;
      bool compare_cycles = true;
      for (size_t r = 0; r < std::size(kRules); r++) {
        if (!kRules[r].applies(cs)) continue;
        rule_hits[r]++;
        if (kRules[r].cycles_only) {
          compare_cycles = false;
        } else if (!excluded_by) {
          excluded_by = &kRules[r];
        }
      }
      if (excluded_by) {
        cnt.excluded++;
        continue;
      }
      if (!compare_cycles) cycles_uncompared++;

      load(ini.p);
      int used = interp816_runOpcode(cpu);

      std::string why;
      auto check = [&](const char* what, uint32_t got, uint32_t want, int w) {
        if (got != want) why += std::string(" ") + what + "=" + hex(got, w) + " want " + hex(want, w);
      };
      check("pc", cpu->PC, fin.pc, 4);
      check("s", cpu->SP, fin.s, 4);
      // In emulation mode bit 4 of P is the break bit, not a register: the vectors show 0 where
      // this interpreter keeps x = 1.
      uint32_t pmask = fin.e ? 0xEF : 0xFF;
      check("p", interp816_getFlags(cpu) & pmask, fin.p & pmask, 2);
      check("a", cpu->A, fin.a, 4);
      check("x", cpu->X, fin.x, 4);
      check("y", cpu->Y, fin.y, 4);
      check("dbr", cpu->DB, fin.dbr, 2);
      check("d", cpu->DP, fin.d, 4);
      check("pbr", cpu->K, fin.pbr, 2);
      check("e", cpu->e, fin.e, 1);
      for (auto& [a, v] : fin.ram) {
        uint32_t got = bus->mem[a];
        if (got != v) why += " [" + hex(a, 6) + "]=" + hex(got, 2) + " want " + hex(v, 2);
      }
      if (compare_cycles) check("cycles", (uint32_t)used, (uint32_t)cycles, 1);

      cnt.run++;
      if (why.empty()) {
        cnt.passed++;
      } else {
        cnt.failed++;
        if (reported++ < 40) printf("FAIL %s:%s\n", name.c_str(), why.c_str());
      }
    }
  }
  interp816_free(cpu);

  printf("%-8s %6s %6s %6s %8s\n", "file", "run", "passed", "failed", "excluded");
  for (auto& [stem, c] : per_file) {
    printf("%-8s %6d %6d %6d %8d\n", stem.c_str(), c.run, c.passed, c.failed, c.excluded);
    total.run += c.run;
    total.passed += c.passed;
    total.failed += c.failed;
    total.excluded += c.excluded;
  }
  printf("%-8s %6d %6d %6d %8d\n", "total", total.run, total.passed, total.failed, total.excluded);
  printf("cycle counts not compared (timing rule differs by design): %d\n", cycles_uncompared);
  printf("rules:\n");
  for (size_t r = 0; r < std::size(kRules); r++)
    printf("  %5d %s: %s\n", rule_hits[r], kRules[r].cycles_only ? "cycles" : "case  ", kRules[r].text);
  if (bad_lines) printf("unreadable cases: %d\n", bad_lines);
  return total.failed == 0 ? 0 : 1;
}
