// The user's choices in <root>/state.toml. The writer goes through "state.toml.tmp" and a rename so
// an interrupted write leaves the old file intact; the reader is lenient and skips what it does
// not understand, keeping choices for packages that are not installed.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "mods/mod_state.h"
#include "mods/mod_text.h"

namespace Corvane {
namespace fs = std::filesystem;

namespace {

bool state_fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// "what: the system's description", or `what` alone when the system named no error.
std::string with_reason(const char* what, int error) {
  std::string text = what;
  if (error) text += ": " + std::error_code(error, std::generic_category()).message();
  return text;
}

// The whole file as text, as it would be written; false when it cannot be read.
bool read_text(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::in);
  if (!in.is_open()) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  *out = text.str();
  return true;
}

void write_selections(std::ostream& out, const Runtime& rt) {
  out << "format_version = 1\n";
  for (const auto& [id, sel] : rt.selections)
    out << "\n[[package]]\nid = " << quote_toml(id) << "\nversion = " << quote_toml(sel.version) << "\n";
  for (const auto& [pid, sel] : rt.selections) {
    for (const auto& [fid, fs] : sel.features) {
      out << "\n[[feature]]\npackage_id = " << quote_toml(pid) << "\nid = " << quote_toml(fid)
          << "\nenabled = " << (fs.enabled ? "true" : "false") << "\n";
      if (!fs.values.empty()) {
        out << "\n[feature.values]\n";
        for (const auto& [oid, value] : fs.values) out << oid << " = " << quote_toml(value) << "\n";
      }
      for (const auto& [rid, path] : fs.resources) {
        if (path.empty()) continue;
        out << "\n[[resource]]\npackage_id = " << quote_toml(pid) << "\nfeature_id = " << quote_toml(fid)
            << "\nid = " << quote_toml(rid) << "\npath = " << quote_toml(path) << "\n";
      }
    }
  }
}

enum class StateSection { kNone, kPackage, kFeature, kValues, kResource };

// A [[resource]] record without feature_id: the first feature of the selected version that
// declares a resource of that id.
const Feature* owner_of_resource(const Runtime& rt, const std::string& package_id, const std::string& resource_id) {
  const Package* pkg = selected_package(rt, package_id);
  if (!pkg) return nullptr;
  for (const Feature& f : pkg->features)
    for (const Resource& r : pkg->resources)
      if (r.feature == f.id && r.id == resource_id) return &f;
  return nullptr;
}

}  // namespace

bool save_state(Runtime& rt, std::string* error) {
  std::ostringstream text;
  write_selections(text, rt);
  const std::string content = text.str();
  const fs::path target = rt.root / "state.toml";
  const fs::path tmp = rt.root / "state.toml.tmp";
  // The same choices are already on disk: nothing needs writing, so a full disk cannot refuse them.
  std::string current;
  if (read_text(target, &current) && current == content) return true;
  std::error_code ec;
  fs::create_directories(rt.root, ec);  // a failure shows in the open below
  errno = 0;
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return state_fail(error, with_reason("cannot write mod state", errno));
  bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size() && std::fflush(out) == 0;
  int why = written ? 0 : errno;
  if (std::fclose(out) != 0 && written) {
    written = false;
    why = errno;
  }
  if (!written) {
    // A cut-short copy is of no use, and on a full disk it would only take more room.
    fs::remove(tmp, ec);
    return state_fail(error, with_reason("cannot finish writing mod state", why));
  }
  fs::rename(tmp, target, ec);
  if (ec) {
    // Platforms that refuse renaming over some files: drop the old one and try once more.
    std::error_code ignored;
    fs::remove(target, ignored);
    ec.clear();
    fs::rename(tmp, target, ec);
    if (ec) return state_fail(error, "cannot publish mod state: " + ec.message());
  }
  return true;
}

bool read_state(Runtime& rt) {
  const fs::path path = rt.root / "state.toml";
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return true;
  std::ifstream in(path, std::ios::in);
  if (!in.is_open()) {
    rt.last_error = "cannot read mod state";
    return false;
  }
  StateSection section = StateSection::kNone;
  std::string p, f, r;
  std::string line;
  while (read_line(in, &line)) {
    std::string_view text = trim(strip_comment(line));
    if (text.empty()) continue;
    if (text == "[[package]]" || text == "[[feature]]" || text == "[[resource]]") {
      section = text == "[[package]]"   ? StateSection::kPackage
                : text == "[[feature]]" ? StateSection::kFeature
                                        : StateSection::kResource;
      p.clear();
      f.clear();
      r.clear();
      continue;
    }
    if (text == "[feature.values]") {
      section = StateSection::kValues;
      continue;
    }
    std::string_view key, raw;
    if (!split_key_value(text, &key, &raw)) continue;
    std::string value;
    bool is_string = parse_string(raw, &value);
    switch (section) {
      case StateSection::kNone: break;
      case StateSection::kPackage:
        if (key == "id" && is_string) {
          p = value;
          rt.selections[p];
        } else if (key == "version" && is_string && !p.empty()) {
          rt.selections[p].version = value;
        }
        break;
      case StateSection::kFeature: {
        bool flag = false;
        if (key == "package_id" && is_string) {
          p = value;
          rt.selections[p];
        } else if (key == "id" && is_string) {
          f = value;
          if (!p.empty()) rt.selections[p].features[f];
        } else if (key == "enabled" && parse_bool(raw, &flag) && !p.empty() && !f.empty()) {
          FeatureSelection& fs = rt.selections[p].features[f];
          fs.enabled = flag;
          fs.enabled_set = true;
        }
        break;
      }
      case StateSection::kValues:
        if (is_string && !p.empty() && !f.empty()) rt.selections[p].features[f].values[std::string(key)] = value;
        break;
      case StateSection::kResource:
        if (key == "package_id" && is_string) {
          p = value;
          rt.selections[p];
        } else if (key == "feature_id" && is_string) {
          f = value;
          if (!p.empty()) rt.selections[p].features[f];
        } else if (key == "id" && is_string) {
          r = value;
          if (p.empty()) break;
          if (f.empty()) {
            const Feature* owner = owner_of_resource(rt, p, r);
            if (!owner) break;
            f = owner->id;
          }
          rt.selections[p].features[f].resources[r];
        } else if (key == "path" && is_string && !p.empty() && !f.empty() && !r.empty()) {
          rt.selections[p].features[f].resources[r] = value;
        }
        break;
    }
  }
  return true;
}

}  // namespace Corvane
