// The manifest reader: one pass over the lines, a record per [[header]], then the checks that need
// the whole file (plugins are attached as their record ends; options and resources may name
// features declared later).
#include "mods/mod_package.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "mods/mod_text.h"

namespace Corvane {
namespace {

// 1 MiB, 1048576 bytes. A file of exactly that size is still accepted.
constexpr size_t kManifestByteLimit = 1u << 20;

// Upper-case digits are refused, so two spellings of one hash cannot occur and hashes can be
// compared as plain strings.
bool is_lower_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// u8string() yields char8_t, which does not convert to std::string, so the bytes are copied over
// for use in messages.
std::string path_text(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// Tells which record the next key lines belong to. No header leads back to kTop, so package fields
// have to stand before the first [[header]].
enum class Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kResource };

// Held apart from the package because the feature it belongs to is known only after its own lines
// have been read.
struct PendingPlugin {
  std::string feature;
  std::string id;
};

// Feed it the lines in order with line(), then call finish() once; after the first false, stop and
// take error(). Records go straight into the caller's package, so after a failure that package is
// partly filled.
class ManifestReader {
 public:
  explicit ManifestReader(Package* package) : pkg_(*package) {}

  bool line(std::string_view raw, int number) {
    std::string_view text = trim(strip_comment(raw));
    if (text.empty()) return true;
    // The length test comes first so that neither size() - 2 nor size() - 4 can wrap around.
    // "[[]]" passes with an empty name, which header() then refuses.
    if (text.size() >= 4 && text.substr(0, 2) == "[[" && text.substr(text.size() - 2) == "]]")
      return header(trim(text.substr(2, text.size() - 4)));
    std::string_view key, value;
    if (!split_key_value(text, &key, &value))
      return fail("invalid manifest line " + std::to_string(number));
    // field() answers false both for an unknown key and for a value of the wrong form, hence the
    // one message for the two.
    if (!field(key, value))
      return fail("invalid or unsupported manifest field '" + std::string(key) + "' on line " +
                  std::to_string(number));
    return true;
  }

  // A plugin may be the last record in the file, with no header after it to close it, so it is
  // attached before the checks.
  bool finish() { return end_plugin() && final_checks(); }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool header(std::string_view name) {
    // Has to run before `section_` and `plugin_` change, or the plugin just read would be lost.
    if (!end_plugin()) return false;
    if (name == "target") {
      pkg_.targets.emplace_back();
      section_ = Section::kTarget;
    } else if (name == "feature") {
      pkg_.features.emplace_back();
      section_ = Section::kFeature;
    } else if (name == "option") {
      pkg_.options.emplace_back();
      section_ = Section::kOption;
    } else if (name == "option.choice") {
      // A choice joins the latest option, even when other sections came in between.
      if (pkg_.options.empty()) return fail("option.choice appears before option");
      pkg_.options.back().choices.emplace_back();
      section_ = Section::kChoice;
    } else if (name == "plugin") {
      plugin_ = PendingPlugin{};
      section_ = Section::kPlugin;
    } else if (name == "resource" || name == "external_rom") {
      // Both header names produce the same record, and nothing notes which one was used.
      pkg_.resources.emplace_back();
      section_ = Section::kResource;
    } else {
      return fail("unsupported manifest section [[" + std::string(name) + "]]");
    }
    return true;
  }

  // A plugin record ends at the next header and at the end of the file.
  bool end_plugin() {
    // Both fields empty means that no plugin is open. A [[plugin]] header without any values is
    // therefore passed over.
    if (plugin_.feature.empty() && plugin_.id.empty()) return true;
    // Looks among the features read so far, so a plugin must come after the feature it names,
    // unlike options and resources.
    for (Feature& feature : pkg_.features) {
      if (feature.id != plugin_.feature) continue;
      if (!valid_id(plugin_.id)) break;
      feature.plugins.push_back(plugin_.id);
      // Emptied once attached; otherwise the next header would attach the same plugin again.
      plugin_ = PendingPlugin{};
      return true;
    }
    return fail("plugin has an invalid feature or id");
  }

  static bool string_into(std::string_view value, std::string* out) { return parse_string(value, out); }

  // The back() calls rely on header() having added a record before it switched `section_`, so the
  // lists are not empty here. A repeated key overwrites the earlier value.
  bool field(std::string_view key, std::string_view value) {
    switch (section_) {
      case Section::kTop: return top_field(key, value);
      case Section::kTarget: {
        Target& t = pkg_.targets.back();
        if (key == "game_id") return string_into(value, &t.game_id);
        if (key == "rom_sha256") return string_into(value, &t.rom_sha256);
        return false;
      }
      case Section::kFeature: return feature_field(pkg_.features.back(), key, value);
      case Section::kOption: return option_field(pkg_.options.back(), key, value);
      case Section::kChoice: {
        Choice& c = pkg_.options.back().choices.back();
        if (key == "value") return string_into(value, &c.value);
        if (key == "label") return string_into(value, &c.label);
        return false;
      }
      case Section::kPlugin:
        if (key == "feature") return string_into(value, &plugin_.feature);
        if (key == "id") return string_into(value, &plugin_.id);
        return false;
      case Section::kResource: return resource_field(pkg_.resources.back(), key, value);
    }
    return false;
  }

  // Takes values by form alone; whether the id is valid or a required field is absent is settled
  // in final_checks().
  bool top_field(std::string_view key, std::string_view value) {
    if (key == "format_version") {
      int64_t v = 0;
      if (!parse_int(value, &v) || v != 1) return false;
      pkg_.format_version = 1;
      return true;
    }
    if (key == "id") return string_into(value, &pkg_.id);
    if (key == "version") return string_into(value, &pkg_.version);
    if (key == "name") return string_into(value, &pkg_.name);
    if (key == "author") return string_into(value, &pkg_.author);
    if (key == "description") return string_into(value, &pkg_.description);
    if (key == "license") return string_into(value, &pkg_.license);
    std::string text;
    // "declarative" is the one accepted resolver and is not stored. `save_compatibility` may be
    // any string and is dropped as well.
    if (key == "resolver") return parse_string(value, &text) && text == "declarative";
    if (key == "save_compatibility") return parse_string(value, &text);
    return false;
  }

  static bool feature_field(Feature& f, std::string_view key, std::string_view value) {
    if (key == "id") return string_into(value, &f.id);
    if (key == "name") return string_into(value, &f.name);
    if (key == "description") return string_into(value, &f.description);
    if (key == "group") return string_into(value, &f.group);
    if (key == "default_enabled") return parse_bool(value, &f.default_enabled);
    if (key == "presentation_only") return parse_bool(value, &f.presentation_only);
    return false;
  }

  static bool option_field(Option& o, std::string_view key, std::string_view value) {
    if (key == "feature") return string_into(value, &o.feature);
    if (key == "id") return string_into(value, &o.id);
    if (key == "label") return string_into(value, &o.label);
    if (key == "description") return string_into(value, &o.description);
    if (key == "group") return string_into(value, &o.group);
    if (key == "type") {
      // An unknown type name fails at once, so `type` is not set to anything but the three known
      // kinds.
      std::string text;
      if (!parse_string(value, &text)) return false;
      if (text == "boolean") o.type = kOptionBoolean;
      else if (text == "choice") o.type = kOptionChoice;
      else if (text == "integer") o.type = kOptionInteger;
      else return false;
      return true;
    }
    // The default is kept as text whatever its form, so 5 and "5" both become "5", and true
    // becomes "true". The `type` line may come later, so whether the value suits the option is
    // judged in final_checks().
    if (key == "default") {
      std::string text;
      bool flag = false;
      int64_t number = 0;
      if (parse_string(value, &text)) o.default_ = std::move(text);
      else if (parse_bool(value, &flag)) o.default_ = flag ? "true" : "false";
      else if (parse_int(value, &number)) o.default_ = std::to_string(number);
      else return false;
      return true;
    }
    // The bounds are not compared with each other here. With min above max no integer fits, so the
    // default fails validation and the manifest with it.
    if (key == "min") return parse_int(value, &o.min);
    if (key == "max") return parse_int(value, &o.max);
    if (key == "step") return parse_int(value, &o.step);
    return false;
  }

  static bool resource_field(Resource& r, std::string_view key, std::string_view value) {
    if (key == "feature") return string_into(value, &r.feature);
    if (key == "id") return string_into(value, &r.id);
    if (key == "label") return string_into(value, &r.label);
    if (key == "description") return string_into(value, &r.description);
    if (key == "format") return string_into(value, &r.format);
    if (key == "identity") return string_into(value, &r.identity);
    if (key == "normalized_sha1") return string_into(value, &r.normalized_sha1);
    if (key == "file_patterns") return string_into(value, &r.file_patterns);
    if (key == "file_description") return string_into(value, &r.file_description);
    // Zero and negative sizes are refused here, and `size` keeps its initial value when parsing
    // fails.
    if (key == "size") {
      int64_t v = 0;
      if (!parse_int(value, &v) || v <= 0) return false;
      r.size = v;
      return true;
    }
    if (key == "required") return parse_bool(value, &r.required);
    return false;
  }

  bool has_feature(const std::string& id) const {
    for (const Feature& f : pkg_.features)
      if (f.id == id) return true;
    return false;
  }

  // Runs after the last line, when features named ahead of their declaration are known. Besides
  // checking, it fills in missing file patterns and descriptions, so it changes the package.
  bool final_checks() {
    if (pkg_.format_version != 1 || !valid_id(pkg_.id) || pkg_.version.empty() || pkg_.name.empty() ||
        pkg_.targets.empty() || pkg_.features.empty())
      return fail("manifest is missing required package fields");
    for (const Target& t : pkg_.targets)
      if (t.game_id.empty() || !valid_sha256(t.rom_sha256)) return fail("manifest has an invalid target");
    std::set<std::string> feature_ids;
    // insert().second is false for an id already in the set, which is how duplicates are caught.
    for (const Feature& f : pkg_.features)
      if (!valid_id(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
        return fail("manifest has an invalid or duplicate feature");
    // Keyed by feature and id together: two features may both have an option "speed", but one
    // feature may not have it twice.
    std::set<std::pair<std::string, std::string>> option_keys;
    for (const Option& o : pkg_.options) {
      if (!has_feature(o.feature) || !valid_id(o.id) || o.label.empty() ||
          !option_keys.insert({o.feature, o.id}).second)
        return fail("manifest has an invalid option");
      std::string message;
      // A bad default refuses the whole manifest. For a choice option, the default must equal the
      // value of one of its choices.
      if (!validate_option_value(o, o.default_, &message)) return fail(std::move(message));
      // The default check has already required one matching choice; this adds that no choice in
      // the list lacks a value or a label.
      if (o.type == kOptionChoice) {
        bool ok = !o.choices.empty();
        for (const Choice& c : o.choices) ok = ok && !c.value.empty() && !c.label.empty();
        if (!ok) return fail("choice option has no valid choices");
      }
    }
    std::set<std::pair<std::string, std::string>> resource_keys;
    for (Resource& r : pkg_.resources) {
      if (!has_feature(r.feature) || !valid_id(r.id) || r.label.empty() ||
          !resource_keys.insert({r.feature, r.id}).second)
        return fail("manifest has an invalid resource");
      // The SHA-1 is optional, but one that is given must have the full form.
      if (!r.normalized_sha1.empty() && !valid_sha1(r.normalized_sha1))
        return fail("manifest has an invalid resource sha1");
      // Folders are not picked by file pattern, so they skip the defaults below.
      if (resource_is_directory(r)) continue;
      bool n64 = r.format == "n64";
      // Fills in only what the manifest left empty; its own patterns and description are kept.
      if (r.file_patterns.empty()) r.file_patterns = n64 ? "*.z64,*.v64,*.n64" : "*";
      if (r.file_description.empty()) r.file_description = n64 ? "Nintendo 64 ROM" : "Owner resource";
    }
    return true;
  }

  // A reference to the caller's package, which has to outlive the reader.
  Package& pkg_;
  Section section_ = Section::kTop;
  PendingPlugin plugin_;
  std::string error_;
};

}  // namespace

// 1 to 96 characters from a-z, 0-9, '-', '.' and '_'. The installer uses the id as a folder name,
// so separators and a dot at either end are refused, which also rules out "." and "..".
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char ch : id) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// 32 bytes make 64 hex digits here, and the 20 bytes of a SHA-1 make 40 below.
bool valid_sha256(std::string_view text) { return is_lower_hex(text, 64); }
bool valid_sha1(std::string_view text) { return is_lower_hex(text, 40); }

bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

// Judges a value in text form against the option's type. `message` may be null; otherwise a
// failure writes the label followed by the reason, and success leaves it untouched.
bool validate_option_value(const Option& option, std::string_view value, std::string* message) {
  const char* reason = nullptr;
  switch (option.type) {
    case kOptionBoolean:
      if (value != "true" && value != "false") reason = " must be true or false";
      break;
    case kOptionChoice: {
      bool known = false;
      for (const Choice& c : option.choices) known = known || c.value == value;
      if (!known) reason = " has an unknown choice";
      break;
    }
    case kOptionInteger: {
      int64_t v = 0;
      // `step > 0` is part of this test so that the remainder below cannot divide by zero. With
      // min 1, max 10 and step 3 the accepted values are 1, 4, 7 and 10; 5 leaves a remainder of 1
      // and is refused.
      bool ok = parse_int(value, &v) && option.min <= v && v <= option.max && option.step > 0;
      // v >= min, so the unsigned difference is the exact distance even across the whole range.
      if (ok) ok = (static_cast<uint64_t>(v) - static_cast<uint64_t>(option.min)) %
                       static_cast<uint64_t>(option.step) == 0;
      if (!ok) reason = " is outside its allowed range";
      break;
    }
    // A type outside the three known kinds accepts no value.
    default:
      reason = " is outside its allowed range";
  }
  if (!reason) return true;
  if (message) *message = option.label + reason;
  return false;
}

// Adds to `package` without clearing it first, so pass a fresh one, and do not use its contents
// after a false result.
bool read_manifest(const std::filesystem::path& path, Package* package, std::string* error) {
  std::ifstream in(path, std::ios::in);
  if (!in) {
    if (error) *error = "cannot open manifest: " + path_text(path);
    return false;
  }
  // A manifest is a few KiB: a file past the cap is refused at the line that crosses it, having
  // read no more than one chunk past it.
  std::string text;
  char chunk[16384];
  do {
    in.read(chunk, sizeof chunk);
    // A short last read sets the stream's fail state but still delivers bytes, so gcount() is
    // appended before the loop condition looks at the stream.
    text.append(chunk, static_cast<size_t>(in.gcount()));
  } while (in && text.size() <= kManifestByteLimit);
  if (text.size() > kManifestByteLimit) {
    // One plus the line breaks in the first 1 MiB gives the line holding the first byte past the
    // cap. The range stays inside `text` because its size is above the limit here.
    const auto crossing = 1 + std::count(text.begin(), text.begin() + kManifestByteLimit, '\n');
    if (error) *error = "invalid manifest line " + std::to_string(crossing);
    return false;
  }
  std::istringstream lines(text);
  ManifestReader reader(package);
  std::string line;
  int number = 0;
  bool ok = true;
  while (ok && read_line(lines, &line)) ok = reader.line(line, ++number);
  // Skipped after a bad line, so the message for that line is not replaced by a later complaint
  // about missing fields.
  if (ok) ok = reader.finish();
  if (!ok && error) *error = reader.error();
  return ok;
}

}  // namespace Corvane
