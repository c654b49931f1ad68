// Mod sets: the text of every enabled feature that can change the game, which two peers compare
// and adopt, and the presentation-only rule that leaves a feature out of it. A claim counts only
// when every plugin of the feature is a registered presentation plugin and the installed package
// ships nothing but manifests; its package must also be on the cosmetic allowlist.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/base/dorvak_log.h"
#include "mods/mod_archive.h"
#include "mods/mod_lifecycle.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state.h"
#include "mods/mod_text.h"
#include "mods/mod_validate.h"

// Builds a text of the enabled features that could change the game, and compares or takes over
// such a text from a peer. The C functions at the end work on the one shared runtime record.
// Beneath them, claim_admissible and cosmetic_allowed decide what is exempt, and effective_set
// builds the text in the order visit_enabled gives. check_set compares it byte for byte, so a
// change to its order or format makes equal setups on two builds differ. adopt_set runs check_set
// first, then edits the selections and saves them.
static_assert(sizeof(PlanRow) == 384, "PlanRow is a fixed 384-byte C record");

namespace Corvane {
namespace fs = std::filesystem;

namespace {

// Longest local set, in bytes, that check_set still compares: 4,095 passes, 4,096 answers code 4.
constexpr size_t kSetLimit = 4095;

// Folder links are not followed: a link could point anywhere, and what counts is what the
// package itself ships.
bool only_manifests(const fs::path& directory) {
  // The walk goes through subfolders, and a manifest.toml at a deeper level is accepted too. A
  // folder that cannot be opened or read counts as not clean, so an error refuses the claim
  // instead of admitting it.
  std::error_code ec;
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, ec);
  if (ec) return false;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const bool regular = it->is_regular_file(ec);
    if (ec) return false;
    if (regular && it->path().filename() != "manifest.toml") return false;
  }
  // On an error, increment(ec) makes the iterator equal to end, so the loop stops as if it had
  // finished. This check is what tells a broken walk from a complete one.
  return !ec;
}

// Tests the plugins before the folder, as the registry lookup needs no disk access. A feature that
// lists no plugins passes the loop and depends on the folder test alone.
bool claim_admissible(Runtime& rt, const Package& pkg, const Feature& feature) {
  if (!feature.presentation_only) return false;
  const auto& registry = registered_plugins();
  for (const std::string& plugin : feature.plugins) {
    auto it = registry.find(plugin);
    if (it == registry.end() || !it->second.activate || !it->second.presentation) {
      DorvakLogPrint(stderr,
                     "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                     "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                     pkg.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  const std::string key = pkg.id + "@" + pkg.version;
  auto cached = rt.claim_cache.find(key);
  // The folder is walked once per id@version and the verdict, good or bad, is kept in claim_cache.
  // While that entry stays, a later change to the folder's files does not alter the answer.
  const bool clean = cached != rt.claim_cache.end() ? cached->second
                                                    : (rt.claim_cache[key] = only_manifests(pkg.directory));
  if (!clean) {
    DorvakLogPrint(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
                   pkg.id.c_str());
    return false;
  }
  return true;
}

// Ignores the case of ASCII letters, since an allowlist entry may spell its hexadecimal digest in
// upper case.
bool same_digest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks the ";"-separated entries with views into rt.cosmetic_allow, so that string must not
// change during the loop. With "a@1;b@2" the first semicolon is at 3, giving "a@1"; removing 4
// bytes leaves "b@2", which has no semicolon and is the last entry. Blank entries are skipped.
bool cosmetic_allowed(Runtime& rt, const Package& pkg) {
  if (rt.cosmetic_allow.empty() || pkg.id.empty() || pkg.version.empty()) return false;
  const std::string wanted = pkg.id + "@" + pkg.version;
  std::string_view rest = rt.cosmetic_allow;
  while (true) {
    const size_t semi = rest.find(';');
    const std::string_view entry = trim(rest.substr(0, semi));
    if (!entry.empty()) {
      const size_t hash = entry.find('#');
      const std::string_view name = trim(entry.substr(0, hash));
      if (name == wanted) {
        // An entry without "#" allows that version whatever its contents, and no digest is
        // computed.
        if (hash == std::string_view::npos) return true;
        std::string digest;
        if (!package_digest(rt, pkg.id, pkg.version, &digest)) return false;
        // A digest that does not match only rules out this entry; a later one for the same version
        // can still allow the package.
        if (same_digest(std::string(trim(entry.substr(hash + 1))), digest)) return true;
      }
    }
    if (semi == std::string_view::npos) return false;
    rest.remove_prefix(semi + 1);
  }
}

// The claim goes first, so a refused claim never costs a package digest.
bool exempt(Runtime& rt, const Package& pkg, const Feature& feature) {
  return claim_admissible(rt, pkg, feature) && cosmetic_allowed(rt, pkg);
}

// Every enabled feature of the selected versions, in package-id then manifest order.
template <typename Visit>
void visit_enabled(Runtime& rt, Visit visit) {
  // The ids are copied before the visits because a visitor may record choices in rt.selections,
  // and the loop should not depend on that container staying unchanged.
  std::vector<std::string> ids;
  for (const auto& [id, sel] : rt.selections) ids.push_back(id);
  for (const std::string& id : ids) {
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    for (const Feature& feature : pkg->features)
      if (feature_enabled(rt, *pkg, feature)) visit(*pkg, feature);
  }
}

std::string effective_set(Runtime& rt) {
  if (!rt.initialized || rt.selections.empty()) return "(none)\n";
  std::string text;
  visit_enabled(rt, [&](const Package& pkg, const Feature& feature) {
    if (exempt(rt, pkg, feature)) return;
    const FeatureSelection& fs = touch_feature_selection(rt, pkg, feature);
    text += pkg.id + "@" + rt.selections[pkg.id].version + "/" + feature.id;
    std::vector<const Option*> options;
    for (const Option& o : pkg.options)
      if (o.feature == feature.id) options.push_back(&o);
    // Sorting by id makes the text independent of the order in which a manifest lists its options.
    std::stable_sort(options.begin(), options.end(), [](const Option* a, const Option* b) { return a->id < b->id; });
    for (const Option* o : options) {
      auto v = fs.values.find(o->id);
      // An option without a stored choice is written with its default, so a player who picked the
      // default and one who never touched the option produce the same text.
      text += " " + o->id + "=" + (v != fs.values.end() ? v->second : o->default_);
    }
    text += "\n";
  });
  return text.empty() ? "(none)\n" : text;
}

struct PeerLine {
  std::string id, version, feature, options;
};

// The peer's lines that name a feature; the rest (blank, "(none)", malformed) are skipped.
std::vector<PeerLine> peer_lines(std::string_view text) {
  std::vector<PeerLine> lines;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.empty() || line == "(none)") continue;
    const size_t at = line.find('@');
    if (at == std::string_view::npos) continue;
    const size_t slash = line.find('/', at + 1);
    if (slash == std::string_view::npos) continue;
    PeerLine p;
    p.id = line.substr(0, at);
    p.version = line.substr(at + 1, slash - at - 1);
    const std::string_view tail = line.substr(slash + 1);
    const size_t space = tail.find(' ');
    p.feature = tail.substr(0, space);
    if (space != std::string_view::npos) p.options = tail.substr(space + 1);
    lines.push_back(std::move(p));
  }
  return lines;
}

// Splits at white space; runs of it yield no empty tokens.
std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string token;
  for (char c : text) {
    if (is_space(static_cast<unsigned char>(c))) {
      if (!token.empty()) out.push_back(std::move(token));
      // A moved-from string has an unspecified value, so it must be cleared before the next token
      // is collected.
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) out.push_back(std::move(token));
  return out;
}

// Equality is decided on the whole texts alone. The peer's lines are parsed only after a mismatch,
// to find the first reason worth reporting, so the order of the tests decides which code the
// caller sees.
int check_set(Runtime& rt, const char* peer, std::string* message) {
  message->clear();
  if (!peer) {
    *message = "no set supplied";
    return 3;
  }
  const std::string local = effective_set(rt);
  if (local.size() > kSetLimit) {
    *message = "local mod set too large to compare";
    return 4;
  }
  // The final line break counts too: the same lines without it are not equal and end in code 3.
  if (local == peer) return 0;
  for (const PeerLine& line : peer_lines(peer)) {
    auto it = rt.packages.find(line.id);
    if (it == rt.packages.end() || it->second.empty()) {
      *message = "missing mod: " + line.id;
      return 1;
    }
    auto v = it->second.find(line.version);
    if (v == it->second.end()) {
      *message = line.id + " needs version " + line.version;
      return 2;
    }
    if (!find_feature(v->second, line.feature)) {
      *message = line.id + " has no feature " + line.feature;
      return 3;
    }
    for (const std::string& token : tokens(line.options)) {
      const size_t eq = token.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
      const Option* option = find_option(v->second, line.feature, key);
      if (!option) {
        *message = line.id + " has no option " + key;
        return 3;
      }
      if (!validate_option_value(*option, value, nullptr)) {
        *message = key + "=" + value + " not available here";
        return 3;
      }
    }
  }
  *message = "your selection differs; match the host's";
  // No parsed line named something lacking here, so the difference lies in what is enabled or
  // chosen.
  return 3;
}

int adopt_set(Runtime& rt, const char* peer, std::string* message) {
  message->clear();
  if (!peer) {
    *message = "no set supplied";
    return 3;
  }
  std::string checked;
  const int code = check_set(rt, peer, &checked);
  if (code == 0) return 0;
  // Codes 1, 2 and 4 stop here, before a feature has been switched. Code 3 goes on, as it is also
  // the answer for a plain difference in choices.
  if (code != 3) {
    *message = checked.substr(0, 95);
    return code;
  }
  // Everything that is not exempt goes off first, so the peer's lines alone decide what is on.
  std::vector<std::string> ids;
  for (const auto& [id, sel] : rt.selections) ids.push_back(id);
  for (const std::string& id : ids) {
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    // The feature ids are gathered before the first switch, so the package pointer is not used
    // once provider_feature_enable has begun changing things.
    std::vector<std::string> off;
    for (const Feature& feature : pkg->features)
      if (!claim_admissible(rt, *pkg, feature) || !cosmetic_allowed(rt, *pkg)) off.push_back(feature.id);
    for (const std::string& feature : off) provider_feature_enable(id.c_str(), feature.c_str(), false);
  }
  for (const PeerLine& line : peer_lines(peer)) {
    auto it = rt.packages.find(line.id);
    // The version is selected before the feature is enabled, because provider_feature_enable is
    // given no version.
    if (it != rt.packages.end() && it->second.count(line.version)) rt.selections[line.id].version = line.version;
    if (!provider_feature_enable(line.id.c_str(), line.feature.c_str(), true)) {
      *message = "could not enable " + line.id + "/" + line.feature;
      return 3;
    }
    for (const std::string& token : tokens(line.options)) {
      const size_t eq = token.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
      // Package, feature and option are looked up afresh for each token from the current
      // selection; a miss at one stage leaves the later pointers null.
      const Package* pkg = selected_package(rt, line.id);
      const Feature* feature = pkg ? find_feature(*pkg, line.feature) : nullptr;
      const Option* option = feature ? find_option(*pkg, line.feature, key) : nullptr;
      std::string refusal;
      if (option && validate_option_value(*option, value, &refusal)) {
        touch_feature_selection(rt, *pkg, *feature).values[option->id] = value;
        refresh_validation();
        rt.last_error.clear();
        continue;
      }
      if (option) rt.last_error = refusal;
      *message = "could not set " + token;
      return 3;
    }
  }
  // Option values were written straight into the selections above, and this save puts them on
  // disk. The reason for a failure lands in rt.last_error, from which the message is taken.
  if (!save_state(rt, &rt.last_error)) {
    *message = rt.last_error.empty() ? "could not save the adopted settings" : rt.last_error;
    return 3;
  }
  return 0;
}

// Lists enabled features that pass the first half of the exemption test but not the second: adding
// their package to the allowlist would exempt them.
std::string unapproved_cosmetics(Runtime& rt) {
  if (!rt.initialized) return "";
  std::string text;
  visit_enabled(rt, [&](const Package& pkg, const Feature& feature) {
    if (claim_admissible(rt, pkg, feature) && !cosmetic_allowed(rt, pkg))
      text += pkg.id + "@" + rt.selections[pkg.id].version + "/" + feature.id + "\n";
  });
  return text;
}

std::string exempted_packages(Runtime& rt) {
  if (!rt.initialized) return "";
  std::string text;
  std::string last;
  visit_enabled(rt, [&](const Package& pkg, const Feature& feature) {
    // Features of one package are visited in a row, so comparing with the last id is enough to
    // give one line per package. It is tested first to spare repeated exemption checks.
    if (pkg.id == last || !exempt(rt, pkg, feature)) return;
    last = pkg.id;
    std::string digest;
    if (!package_digest(rt, pkg.id, pkg.version, &digest)) digest.clear();
    text += pkg.id + "@" + pkg.version + "#" + digest + "\n";
  });
  return text;
}

int plan_rows(Runtime& rt, PlanRow* rows, int capacity) {
  if (!rows || capacity <= 0 || !rt.initialized || rt.selections.empty()) return 0;
  std::vector<std::string> ids;
  for (const auto& [id, sel] : rt.selections) ids.push_back(id);
  int written = 0;
  for (const std::string& id : ids) {
    if (written >= capacity) break;
    const Package* pkg = selected_package(rt, id);
    if (!pkg) continue;
    std::string features;
    for (const Feature& feature : pkg->features) {
      if (!feature_enabled(rt, *pkg, feature) || exempt(rt, *pkg, feature)) continue;
      if (!features.empty()) features += ",";
      features += feature.id;
    }
    const std::string& version = rt.selections[id].version;
    // Such a package is skipped before written is raised, so it leaves no gap in the rows. An id
    // of 95 bytes fits with its terminator; the longest valid id, 96 bytes, does not.
    if (features.empty() || id.size() >= sizeof(PlanRow::id) || version.size() >= sizeof(PlanRow::version)) continue;
    PlanRow& row = rows[written++];
    // The copies below carry no terminator; the zero fill supplies it and clears the unused bytes.
    std::memset(&row, 0, sizeof row);
    std::memcpy(row.id, id.data(), id.size());
    std::memcpy(row.version, version.data(), version.size());
    const std::string& name = pkg->name.empty() ? id : pkg->name;
    if (name.size() < sizeof row.name) std::memcpy(row.name, name.data(), name.size());
    // At most 191 bytes are copied, which can cut through a feature id.
    std::memcpy(row.features, features.data(), std::min(features.size(), sizeof row.features - 1));
  }
  return written;
}

// Answers the full length even when the text was cut, so a result of size or more means
// truncation: "abcdef" into 4 bytes leaves "abc" and answers 6. A null buffer or size 0 only
// measures.
int copy_text(const std::string& text, char* out, unsigned size) {
  if (out && size) {
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(text.size());
}

}  // namespace
}  // namespace Corvane

extern "C" {

void snes_mod_runtime_set_cosmetic_allow_c(const char* allowlist) {
  try {
    Corvane::Runtime& rt = Corvane::state();
    const std::string text = allowlist ? allowlist : "";
    // Setting the same list again changes nothing and logs nothing.
    if (text == rt.cosmetic_allow) return;
    rt.cosmetic_allow = text;
    DorvakLogPrint(stderr, "mods: cosmetic allowlist = %s\n", text.empty() ? "(nothing exempt)" : text.c_str());
  } catch (...) {
  }
}

int snes_mod_runtime_get_cosmetic_allow_c(char* out, unsigned size) {
  try {
    return Corvane::copy_text(Corvane::state().cosmetic_allow, out, size);
  } catch (...) {
    return 0;
  }
}

int snes_mod_runtime_effective_set_c(char* out, unsigned size) {
  try {
    return Corvane::copy_text(Corvane::effective_set(Corvane::state()), out, size);
  } catch (...) {
    // After an exception the caller still gets a terminated, empty buffer and length 0.
    return Corvane::copy_text("", out, size);
  }
}

int snes_mod_runtime_check_set_c(const char* peer, char* message, unsigned size) {
  // Declared outside the try block so that a message set before an exception still reaches the
  // caller, along with code 3.
  std::string text;
  int code = 3;
  try {
    code = Corvane::check_set(Corvane::state(), peer, &text);
  } catch (...) {
    code = 3;
  }
  Corvane::copy_text(text, message, size);
  return code;
}

int snes_mod_runtime_adopt_set_c(const char* peer, char* message, unsigned size) {
  std::string text;
  int code = 3;
  try {
    code = Corvane::adopt_set(Corvane::state(), peer, &text);
  } catch (...) {
    code = 3;
  }
  Corvane::copy_text(text, message, size);
  return code;
}

int snes_mod_runtime_unapproved_cosmetics_c(char* out, unsigned size) {
  try {
    return Corvane::copy_text(Corvane::unapproved_cosmetics(Corvane::state()), out, size);
  } catch (...) {
    return Corvane::copy_text("", out, size);
  }
}

int snes_mod_runtime_exempted_packages_c(char* out, unsigned size) {
  try {
    return Corvane::copy_text(Corvane::exempted_packages(Corvane::state()), out, size);
  } catch (...) {
    return Corvane::copy_text("", out, size);
  }
}

int snes_mod_runtime_plan_rows_c(PlanRow* rows, int capacity) {
  try {
    return Corvane::plan_rows(Corvane::state(), rows, capacity);
  } catch (...) {
    return 0;
  }
}
}
