// The GL-free half of the shader chains: preset files and shader sources.
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/base/dorvak_log.h"
#include "host/gl/glsl_shader.h"

namespace {

// The malloc copy is owned by the record it is stored in, and GlslShader_FreeRecords frees it.
// Returns null when memory runs out.
char* dup(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* r = static_cast<char*>(std::malloc(n));
  if (r) std::memcpy(r, s, n);
  return r;
}

// The memset drops any pointer the record held, so this fits only a record fresh from calloc.
// Scale and wrap mode follow it because their defaults are not zero.
void pass_defaults(GlslPass* p) {
  std::memset(p, 0, sizeof(*p));
  p->scale_x = p->scale_y = 1.0f;
  p->wrap_mode = GL_CLAMP_TO_BORDER;
}

GLenum parse_wrap(const char* v) {
  if (StringEqualsNoCase(v, "repeat")) return GL_REPEAT;
  if (StringEqualsNoCase(v, "clamp_to_edge")) return GL_CLAMP_TO_EDGE;
  if (StringEqualsNoCase(v, "clamp")) return GL_CLAMP;
  return GL_CLAMP_TO_BORDER;
}

// An unknown name gives 0, the same as a pass whose preset sets no scale type.
uint8_t parse_scale_type(const char* v) {
  if (StringEqualsNoCase(v, "source")) return 1;
  if (StringEqualsNoCase(v, "viewport")) return 2;
  if (StringEqualsNoCase(v, "absolute")) return 3;
  return 0;
}

// Finds or creates the record for a name, so a parameter listed in the preset and declared in
// several sources has one record. Growth can move the array, so pointers obtained earlier go stale
// once a record is added. Returns null when out of memory, with n_params unchanged.
GlslParam* add_param(GlslShader* gs, const char* name) {
  if (GlslParam* p = GlslShader_GetParam(gs, name)) return p;
  if (gs->n_params == gs->params_cap) {
    // Capacity goes 0, 8, 16, 32. The fields change only after realloc succeeds, so a failure
    // leaves the old array usable.
    int cap = gs->params_cap ? gs->params_cap * 2 : 8;
    auto* np = static_cast<GlslParam*>(std::realloc(gs->params, size_t(cap) * sizeof(GlslParam)));
    if (!np) return nullptr;
    gs->params = np;
    gs->params_cap = cap;
  }
  // Copied before n_params goes up, since GlslShader_GetParam runs strcmp on the name of each
  // counted record.
  char* n = dup(name);
  if (!n) return nullptr;
  GlslParam* p = &gs->params[gs->n_params++];
  std::memset(p, 0, sizeof(*p));
  p->name = n;
  // OpenGL ignores glUniform calls on location -1, whereas 0 is a valid location.
  for (GLint& u : p->uniform) u = -1;
  return p;
}

// Cuts the next line at its '\n'; null at the end. Text ending in '\n' has no empty last line.
char* next_line(char** cursor) {
  char* line = *cursor;
  if (!line) return nullptr;
  // "a\n\nb" yields "a", "" and "b": an empty line in the middle is a non-null pointer, so callers
  // loop until null.
  if (char* nl = std::strchr(line, '\n')) {
    *nl = 0;
    *cursor = nl + 1;
    return line;
  }
  *cursor = nullptr;
  return *line ? line : nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A key's value: blanks around it removed by the caller; a leading quote runs to the next quote.
char* unquote(char* v) {
  if (*v != '"') return v;
  ++v;
  if (char* e = std::strchr(v, '"')) *e = 0;
  return v;
}

bool parse_bool(const char* v) { return ParseBool(v, nullptr) != 0; }

// Returns false only for a key that matches nothing. Running out of memory still returns true, so
// a known key is not reported as unknown.
bool handle_key(GlslShader* gs, const char* key, char* value) {
  GlslPass* p;
  // ParseConfigKeyPass wants only digits after the name, so names that share a prefix do not
  // clash: for "scale_x0" the "scale" test is left with "_x0" and fails.
  if ((p = ParseConfigKeyPass(gs, key, "shader"))) {
    char* d = dup(value);
    if (!d) return true;
    std::free(p->path);
    p->path = d;
  } else if ((p = ParseConfigKeyPass(gs, key, "filter_linear"))) {
    p->filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type"))) {
    p->scale_type_x = p->scale_type_y = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type_x"))) {
    p->scale_type_x = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type_y"))) {
    p->scale_type_y = parse_scale_type(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale"))) {
    p->scale_x = p->scale_y = float(std::strtod(value, nullptr));
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_x"))) {
    p->scale_x = float(std::strtod(value, nullptr));
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_y"))) {
    p->scale_y = float(std::strtod(value, nullptr));
  } else if ((p = ParseConfigKeyPass(gs, key, "wrap_mode"))) {
    p->wrap_mode = parse_wrap(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "mipmap_input"))) {
    p->mipmap_input = parse_bool(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "frame_count_mod"))) {
    p->frame_count_mod = uint32_t(std::strtoul(value, nullptr, 10));
  } else if ((p = ParseConfigKeyPass(gs, key, "float_framebuffer"))) {
    p->float_framebuffer = parse_bool(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = parse_bool(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "alias"))) {
    // accepted and ignored
  } else if (std::strcmp(key, "textures") == 0) {
    {
      char* cur = value;
      while (cur && gs->n_textures < kGlslMaxTextures) {
        char* name = NextDelim(&cur, ';');
        if (!name || !*name) continue;
        bool seen = false;
        for (int i = 0; i < gs->n_textures; ++i) seen |= std::strcmp(gs->textures[i].name, name) == 0;
        if (seen) continue;
        GlslTexture* t = &gs->textures[gs->n_textures];
        std::memset(t, 0, sizeof(*t));
        t->name = dup(name);
        if (!t->name) break;
        t->filter = GL_NEAREST;
        t->wrap_mode = GL_CLAMP_TO_BORDER;
        // Counted only once the name is copied, so the loops that compare and free names never
        // meet a half-filled slot.
        gs->n_textures++;
      }
    }
  } else if (std::strcmp(key, "parameters") == 0) {
    char* cur = value;
    while (cur) {
      char* name = NextDelim(&cur, ';');
      if (name && *name) add_param(gs, name);
    }
  } else {
    // Texture and parameter names exist only after their "textures" or "parameters" line, which
    // must therefore come before keys that use them. With a texture "LUT", the key "LUT" sets the
    // path and "LUT_linear" the filter; "LUT2" leaves "2", fits no suffix and moves on to the next
    // texture.
    for (int i = 0; i < gs->n_textures; ++i) {
      GlslTexture* t = &gs->textures[i];
      const char* rest = SkipPrefix(key, t->name);
      if (!rest) continue;
      if (!*rest) {
        char* d = dup(value);
        if (!d) return true;
        std::free(t->path);
        t->path = d;
        return true;
      }
      if (std::strcmp(rest, "_wrap_mode") == 0) {
        t->wrap_mode = parse_wrap(value);
        return true;
      }
      if (std::strcmp(rest, "_mipmap") == 0) {
        t->mipmap = parse_bool(value);
        return true;
      }
      if (std::strcmp(rest, "_linear") == 0) {
        t->filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
        return true;
      }
    }
    // Textures are tried first and win over a parameter of the same name. set_by_preset keeps
    // read_shader_file from replacing this value with the source's default.
    if (GlslParam* prm = GlslShader_GetParam(gs, key)) {
      prm->value = float(std::strtod(value, nullptr));
      prm->set_by_preset = 1;
      return true;
    }
    return false;
  }
  return true;
}

}  // namespace

GlslParam* GlslShader_GetParam(GlslShader* gs, const char* name) {
  for (int i = 0; i < gs->n_params; ++i)
    if (std::strcmp(gs->params[i].name, name) == 0) return &gs->params[i];
  return nullptr;
}

// Returns the pass a key such as "scale_x1" refers to, or null unless the name is followed by
// digits alone. Keys count from 0 but records from 1: "shader0" gives pass[1], so no key reaches
// pass[0].
GlslPass* ParseConfigKeyPass(GlslShader* gs, const char* key, const char* key_name) {
  const char* rest = SkipPrefix(key, key_name);
  if (!rest || !*rest || !gs->pass) return nullptr;
  long n = 0;
  for (const char* c = rest; *c; ++c) {
    if (*c < '0' || *c > '9') return nullptr;
    n = n * 10 + (*c - '0');
    // Tested after each digit, so a long number is refused before n can overflow.
    if (n >= gs->n_pass) return nullptr;
  }
  return &gs->pass[n + 1];
}

// Returns null when the file cannot be read or its first key is not a valid "shaders" count. Bad
// lines after that are reported and skipped.
GlslShader* GlslShader_ParsePreset(const char* path) {
  size_t len = 0;
  char* text = reinterpret_cast<char*>(ReadWholeFile(path, &len));
  if (!text) {
    DorvakLogPrint(stderr, "Unable to read file '%s'\n", path);
    return nullptr;
  }
  GlslShader* gs = static_cast<GlslShader*>(std::calloc(1, sizeof(GlslShader)));
  if (!gs) {
    std::free(text);
    return nullptr;
  }
  char* cur = text;
  int lineno = 0;
  bool have_count = false;
  while (char* line = next_line(&cur)) {
    ++lineno;
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    // Trimming the line's end before the split also trims the value's end and drops the '\r' of
    // CRLF files.
    size_t n = std::strlen(line);
    while (n && is_blank(line[n - 1])) line[--n] = 0;
    while (*line == ' ' || *line == '\t') ++line;
    if (!*line) continue;
    char* eq = std::strchr(line, '=');
    if (!eq) {
      DorvakLogPrint(stderr, "%s:%d: Expecting key=value\n", path, lineno);
      continue;
    }
    *eq = 0;
    char* key = line;
    size_t kn = std::strlen(key);
    while (kn && (key[kn - 1] == ' ' || key[kn - 1] == '\t')) key[--kn] = 0;
    char* value = eq + 1;
    while (*value == ' ' || *value == '\t') ++value;
    value = unquote(value);
    // handle_key can resolve "shader0" only once the pass array exists, so the count has to be the
    // first key.
    if (!have_count) {
      if (std::strcmp(key, "shaders") != 0) {
        DorvakLogPrint(stderr, "%s:%d: Expecting 'shaders'\n", path, lineno);
        break;
      }
      char* end = nullptr;
      long count = std::strtol(value, &end, 10);
      // Trailing text is refused too: "3x" stops at 'x'. The break leaves have_count false, which
      // leads to the null return below.
      if (end == value || *end || count < 1 || count > kGlslMaxPasses) break;
      // One record more than the count, because pass number n lives at index n + 1.
      gs->pass = static_cast<GlslPass*>(std::calloc(size_t(count) + 1, sizeof(GlslPass)));
      if (!gs->pass) break;
      gs->n_pass = int(count);
      for (int i = 0; i <= count; ++i) pass_defaults(&gs->pass[i]);
      have_count = true;
      continue;
    }
    if (!handle_key(gs, key, value)) DorvakLogPrint(stderr, "%s:%d: Unknown key '%s'\n", path, lineno, key);
  }
  std::free(text);
  if (!have_count) {
    DorvakLogPrint(stderr, "Unable to read file '%s'\n", path);
    GlslShader_FreeRecords(gs);
    return nullptr;
  }
  return gs;
}

// Accepts a half-built record: calloc zeroed its counts and pointers, and std::free takes null.
// The pass loop is inclusive because the array has n_pass + 1 entries.
void GlslShader_FreeRecords(GlslShader* gs) {
  if (!gs) return;
  if (gs->pass)
    for (int i = 0; i <= gs->n_pass; ++i) std::free(gs->pass[i].path);
  std::free(gs->pass);
  for (int i = 0; i < gs->n_textures; ++i) {
    std::free(gs->textures[i].name);
    std::free(gs->textures[i].path);
  }
  for (int i = 0; i < gs->n_params; ++i) std::free(gs->params[i].name);
  std::free(gs->params);
  std::free(gs);
}

namespace {

// One source read with all its includes. The depth limit alone lets a file that includes itself
// several times (or a chain of files that each include the next twice) fan out exponentially, so
// each file is read from disk once, the included text as a whole is bounded, and each unreadable
// file is reported once.
struct IncludeReader {
  std::map<std::string, std::optional<std::string>, std::less<>> files;  // path -> text, none if unreadable
  std::set<std::string, std::less<>> reported;
  size_t included_bytes = 0;
  bool exhausted = false;  // the text bound was reached: no further include is read or reported
};

// A failed read is cached as an empty optional, so it is not tried again. The returned pointer
// stays valid while the reader lives, since std::map does not move its nodes on insertion.
const std::string* file_text(IncludeReader* reader, const char* path) {
  auto it = reader->files.find(std::string_view(path));
  if (it == reader->files.end()) {
    size_t len = 0;
    uint8_t* bytes = ReadWholeFile(path, &len);
    std::optional<std::string> text;
    if (bytes) text.emplace(reinterpret_cast<const char*>(bytes), len);
    std::free(bytes);
    it = reader->files.emplace(path, std::move(text)).first;
  }
  return it->second ? &*it->second : nullptr;
}

void read_shader_file(GlslShader* gs, const char* path, ByteArray* data, int depth, IncludeReader* reader) {
  if (reader->exhausted) return;
  // A file that includes itself, or two that include each other, stops at the depth limit.
  const std::string* text = depth > kGlslMaxIncludeDepth ? nullptr : file_text(reader, path);
  // The file that would cross the text bound is reported like one past the depth limit; after it
  // every include is left out silently.
  if (text && depth > 0) {
    // Each inclusion counts, even one served from the cache. included_bytes never passes the
    // bound, so the subtraction cannot wrap.
    if (text->size() > kGlslMaxIncludedText - reader->included_bytes) {
      text = nullptr;
      reader->exhausted = true;
    } else {
      reader->included_bytes += text->size();
    }
  }
  if (!text) {
    if (reader->reported.emplace(path).second) DorvakLogPrint(stderr, "Unable to read file '%s'\n", path);
    return;
  }
  // A copy is needed because next_line writes zeros into it, and the cached text may be included
  // again.
  std::string lines = *text;  // cut into lines in place
  char* cur = lines.data();
  while (char* line = next_line(&cur)) {
    if (const char* rest = SkipPrefix(line, "#include")) {
      char* c = const_cast<char*>(rest);
      char* name = NextPossiblyQuotedString(&c);
      if (name && *name) {
        char* full = ReplaceFilenameWithNewPath(path, name);
        if (full) {
          read_shader_file(gs, full, data, depth + 1, reader);
          std::free(full);
        }
      }
      continue;
    }
    // The prefix is 17 characters long. Name, description, initial value, minimum and maximum
    // follow; a missing number becomes 0.
    if (std::strlen(line) >= 17 && SkipPrefix(line, "#pragma parameter")) {
      char* c = line + 17;
      char* name = NextPossiblyQuotedString(&c);
      NextPossiblyQuotedString(&c);  // description
      char* init = NextPossiblyQuotedString(&c);
      char* mn = NextPossiblyQuotedString(&c);
      char* mx = NextPossiblyQuotedString(&c);
      if (name && *name) {
        if (GlslParam* p = add_param(gs, name)) {
          p->min = mn ? float(std::strtod(mn, nullptr)) : 0.0f;
          p->max = mx ? float(std::strtod(mx, nullptr)) : 0.0f;
          if (!p->set_by_preset) p->value = init ? float(std::strtod(init, nullptr)) : 0.0f;
        }
      }
      continue;
    }
    ByteArray_AppendData(data, reinterpret_cast<const uint8_t*>(line), std::strlen(line));
    // Restores the newline that next_line cut. A last line without one gains it, so an included
    // file cannot run into the line after its #include.
    ByteArray_AppendData(data, reinterpret_cast<const uint8_t*>("\n"), 1);
  }
}

}  // namespace

// The cache, the reports and the text bound last for one call, so the next source starts afresh.
// Text is appended to data, which is not cleared first.
void GlslShader_ReadShaderFile(GlslShader* gs, const char* path, ByteArray* data) {
  IncludeReader reader{};
  read_shader_file(gs, path, data, 0, &reader);
}
