// libFuzzer target: the input is a cosmetic allowlist and a peer's mod set, split at the first
// byte 0x01. Both go through check and adoption against a small mods root with options, a
// presentation-only package and a resource; adoption's state.toml is written to a scratch root.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/mod_lifecycle.h"
#include "mods/mod_runtime.h"

namespace {

namespace fs = std::filesystem;

int Cosmetic() { return 1; }

// The parent folders come first because an ofstream does not create them; the temporary stream
// closes at the end of its statement, so the file is complete on return.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The game id and hash must equal those the fuzz entry passes to mod_runtime_initialize. The tail
// has to open with a table header, since a bare key there would fall into the target table.
std::string manifest(const std::string& id, const std::string& version, const std::string& tail) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n[[target]]\n"
         "game_id = \"g\"\nrom_sha256 = \"" + std::string(64, '0') + "\"\n" + tail;
}

// Builds the fixture on the first call; later calls return the same path. mkdtemp fills in the
// X's, so each process gets its own folder.
const fs::path& root() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/mods_set_fuzz_XXXXXX";
    fs::path d = mkdtemp(tmpl);
    const std::string alpha =
        "[[feature]]\nid = \"main\"\nname = \"M\"\ndefault_enabled = true\n[[feature]]\nid = \"x\"\nname = \"X\"\n"
        "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = -5\nmax = 5\ndefault = 0\n"
        "[[option]]\nfeature = \"x\"\nid = \"b\"\nlabel = \"B\"\n"
        "[[option]]\nfeature = \"x\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"p\"\n"
        "[[option.choice]]\nvalue = \"p\"\nlabel = \"P\"\n[[option.choice]]\nvalue = \"q\"\nlabel = \"Q\"\n"
        "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"file\"\nrequired = false\n";
    // Both versions carry the same features and options, so a peer's set can name either one.
    put(d / "packages/a/1" / "manifest.toml", manifest("a", "1", alpha));
    put(d / "packages/a/2" / "manifest.toml", manifest("a", "2", alpha));
    put(d / "packages/c/1" / "manifest.toml",
        manifest("c", "1", "[[feature]]\nid = \"look\"\nname = \"L\"\npresentation_only = true\ndefault_enabled = true\n"
                           "[[plugin]]\nfeature = \"look\"\nid = \"fuzz.look\"\n"));
    snes_mod_register_presentation_plugin("fuzz.look", Cosmetic);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // For example, c, 0x01, a gives allow "c" and peer "a". Without a 0x01 the allowlist is empty
  // and the whole input is the peer's set; further 0x01 bytes stay in peer.
  const size_t split = input.find('\x01');
  const std::string allow = split == std::string::npos ? "" : input.substr(0, split);
  const std::string peer = split == std::string::npos ? input : input.substr(split + 1);
  std::error_code ec;
  // Drops the selections an earlier input's adoption may have left, so one input does not
  // influence the next; ec absorbs an error here.
  fs::remove(root() / "state.toml", ec);
  std::string error;
  if (!Corvane::mod_runtime_initialize(root(), "g", std::string(64, '0'), &error)) {
    std::fprintf(stderr, "fixture root does not start: %s\n", error.c_str());
    std::abort();
  }
  snes_mod_runtime_set_cosmetic_allow_c(allow.c_str());
  char message[128];
  char text[8192];
  snes_mod_runtime_check_set_c(peer.c_str(), message, sizeof message);
  snes_mod_runtime_adopt_set_c(peer.c_str(), message, sizeof message);
  // The set in force after adoption goes back through the check as if a peer had sent it.
  snes_mod_runtime_effective_set_c(text, sizeof text);
  snes_mod_runtime_check_set_c(text, message, sizeof message);
  snes_mod_runtime_exempted_packages_c(text, sizeof text);
  snes_mod_runtime_unapproved_cosmetics_c(text, sizeof text);
  PlanRow rows[4];
  snes_mod_runtime_plan_rows_c(rows, 4);
  return 0;
}
