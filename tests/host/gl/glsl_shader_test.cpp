// Shader preset and shader source parsing, without any GL context.
#include "host/gl/glsl_shader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/temp_dir.h"

namespace {

using kit::TempDir;
using kit::WriteFile;

// Feeds small text files, written into temporary directories, to the preset parser, the source
// reader and the create call, then checks the resulting records together with the exact stderr
// text. Parsed stores a preset as p.glslp, captures what the parser prints and releases the
// records when it leaves scope. The source tests parse a minimal preset first, because read_source
// needs a GlslShader to hold the parameters that a source declares. Stderr can have a single
// capture at a time in googletest, so a capture has to be closed before the next parse or read
// starts.
struct Parsed {
  GlslShader* gs = nullptr;
  std::string err;
  Parsed(const TempDir& dir, const std::string& text) {
    const std::string path = dir.file("p.glslp");
    WriteFile(path, text);
    // The capture opens after the file is written and closes right after the parse, so err holds
    // the parser's messages alone.
    testing::internal::CaptureStderr();
    gs = GlslShader_ParsePreset(path.c_str());
    err = testing::internal::GetCapturedStderr();
  }
  // gs is null after a rejected preset, so this call is made with null as well.
  ~Parsed() { GlslShader_FreeRecords(gs); }
};

// A count that is zero, too large or not a number gives the same result as a file that does not
// exist: null and one "Unable to read file" line.
TEST(GlslPreset, PassCountOutOfRangeIsUnreadable) {
  TempDir dir;
  for (const char* count : {"0", "21", "x"}) {
    Parsed p(dir, std::string("shaders = ") + count + "\nshader0 = a.glsl\n");
    EXPECT_EQ(p.gs, nullptr);
    EXPECT_EQ(p.err, "Unable to read file '" + dir.file("p.glslp") + "'\n");
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(GlslShader_ParsePreset(dir.file("missing.glslp").c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read file '" + dir.file("missing.glslp") + "'\n");
}

TEST(GlslPreset, FirstKeyMustBeShaders) {
  TempDir dir;
  Parsed p(dir, "# comment\n\nshader0 = a.glsl\nshaders = 1\n");
  EXPECT_EQ(p.gs, nullptr);
  const std::string f = dir.file("p.glslp");
  EXPECT_EQ(p.err, f + ":3: Expecting 'shaders'\nUnable to read file '" + f + "'\n");
}

// A bad line is reported and skipped while the preset still loads. With two passes the valid
// numbers are 0 and 1, so filter_linear3 counts as an unknown key, and so does the z axis in
// scale_type_z0.
TEST(GlslPreset, BadKeysAreReportedWithLineNumbers) {
  TempDir dir;
  Parsed p(dir,
           "shaders = 2\n"
           "shader0 = a.glsl\n"
           "filter_linear3 = true\n"
           "no equals sign here\n"
           "shader1 = b.glsl   # trailing comment\n"
           "scale_type_z0 = source\n");
  ASSERT_NE(p.gs, nullptr);
  const std::string f = dir.file("p.glslp");
  EXPECT_EQ(p.err, f + ":3: Unknown key 'filter_linear3'\n" + f + ":4: Expecting key=value\n" + f +
                       ":6: Unknown key 'scale_type_z0'\n");
  // shader1 lands in pass[2], because pass[0] belongs to no shaderN key. The trailing comment and
  // the blanks before it are not part of the path.
  EXPECT_STREQ(p.gs->pass[2].path, "b.glsl");
}

TEST(GlslPreset, EveryKeyLandsInItsRecord) {
  TempDir dir;
  Parsed p(dir,
           "shaders = \"3\"\n"
           "  shader0 = \"dir/first pass.glsl\"\n"
           "shader1=b.glsl\n"
           "shader2 = c.glsl\n"
           "filter_linear0 = true\n"
           "filter_linear1 = off\n"
           "scale_type0 = Viewport\n"
           "scale_type_x1 = absolute\n"
           "scale_type_y1 = source\n"
           "scale_type_x2 = bogus\n"
           "scale0 = 2\n"
           "scale_x1 = 320\n"
           "scale_y1 = 0.5\n"
           "wrap_mode0 = REPEAT\n"
           "wrap_mode1 = clamp_to_edge\n"
           "wrap_mode2 = clamp\n"
           "mipmap_input1 = yes\n"
           "frame_count_mod2 = 60\n"
           "float_framebuffer0 = 1\n"
           "srgb_framebuffer1 = true\n"
           "alias0 = whatever\n"
           "textures = lut;noise;lut\n"
           "textures = other\n"
           "lut = luts/a.png\n"
           "lut_wrap_mode = repeat\n"
           "lut_mipmap = true\n"
           "lut_linear = true\n"
           "noise = n.png\n"
           "parameters = gamma;strength;gamma\n"
           "gamma = 2.2\n"
           "undeclared = 5\n");
  ASSERT_NE(p.gs, nullptr);
  GlslShader* gs = p.gs;
  // The single message also shows what passes silently: alias0 is accepted, and the scale type
  // "bogus" is no error. The repeated textures line and the duplicate names inside the lists are
  // not reported either.
  EXPECT_EQ(p.err, dir.file("p.glslp") + ":31: Unknown key 'undeclared'\n");
  // n_pass counts the shaders and leaves out pass[0], so three shaders fill pass[1] to pass[3].
  ASSERT_EQ(gs->n_pass, 3);
  const GlslPass& a = gs->pass[1];
  const GlslPass& b = gs->pass[2];
  const GlslPass& c = gs->pass[3];
  EXPECT_STREQ(a.path, "dir/first pass.glsl");
  EXPECT_STREQ(b.path, "b.glsl");
  // The filter has three states: true gives GL_LINEAR, an explicit off gives GL_NEAREST, and a key
  // that is left out stays 0, which keeps "not set" apart from "nearest".
  EXPECT_EQ(a.filter, GLenum(GL_LINEAR));
  EXPECT_EQ(b.filter, GLenum(GL_NEAREST));
  EXPECT_EQ(c.filter, 0u);
  // Scale types are stored as 0 for unset or unrecognised, 1 for source, 2 for viewport and 3 for
  // absolute. The key without an axis sets x and y together, and "Viewport" shows that case is
  // ignored.
  EXPECT_EQ(a.scale_type_x, 2);
  EXPECT_EQ(a.scale_type_y, 2);
  EXPECT_EQ(b.scale_type_x, 3);
  EXPECT_EQ(b.scale_type_y, 1);
  EXPECT_EQ(c.scale_type_x, 0);
  EXPECT_EQ(a.scale_x, 2.0f);
  EXPECT_EQ(a.scale_y, 2.0f);
  EXPECT_EQ(b.scale_x, 320.0f);
  EXPECT_EQ(b.scale_y, 0.5f);
  // No scale key names this pass, so it keeps the default factor of 1.
  EXPECT_EQ(c.scale_x, 1.0f);
  EXPECT_EQ(a.wrap_mode, GLenum(GL_REPEAT));
  EXPECT_EQ(b.wrap_mode, GLenum(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(c.wrap_mode, GLenum(GL_CLAMP));  // made CLAMP_TO_EDGE when built in a core context
  EXPECT_EQ(gs->pass[0].wrap_mode, GLenum(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(b.mipmap_input, 1);
  EXPECT_EQ(a.mipmap_input, 0);
  EXPECT_EQ(c.frame_count_mod, 60u);
  EXPECT_EQ(a.float_framebuffer, 1);
  EXPECT_EQ(b.srgb_framebuffer, 1);
  // A name already in the list is dropped and a second textures line appends: lut and noise from
  // the first line, then other from the second, make three.
  ASSERT_EQ(gs->n_textures, 3);
  EXPECT_STREQ(gs->textures[2].name, "other");
  EXPECT_STREQ(gs->textures[0].name, "lut");
  EXPECT_STREQ(gs->textures[0].path, "luts/a.png");
  EXPECT_EQ(gs->textures[0].wrap_mode, GLenum(GL_REPEAT));
  EXPECT_EQ(gs->textures[0].mipmap, 1);
  EXPECT_EQ(gs->textures[0].filter, GLenum(GL_LINEAR));
  EXPECT_STREQ(gs->textures[1].name, "noise");
  EXPECT_STREQ(gs->textures[1].path, "n.png");
  // A lookup texture without a linear key defaults to GL_NEAREST, unlike a pass, whose unset
  // filter is 0.
  EXPECT_EQ(gs->textures[1].filter, GLenum(GL_NEAREST));
  EXPECT_EQ(gs->textures[1].wrap_mode, GLenum(GL_CLAMP_TO_BORDER));
  ASSERT_EQ(gs->n_params, 2);
  EXPECT_STREQ(gs->params[0].name, "gamma");
  // The flag records that the preset assigned a value. strength is declared without one and keeps
  // 0.
  EXPECT_EQ(gs->params[0].set_by_preset, 1);
  EXPECT_FLOAT_EQ(gs->params[0].value, 2.2f);
  EXPECT_STREQ(gs->params[1].name, "strength");
  EXPECT_EQ(gs->params[1].set_by_preset, 0);
  // The rest of the key after the prefix must be a whole pass number in range. With three passes
  // shader2 gives pass[3], while number 3, a missing number and the trailing x give null.
  EXPECT_EQ(ParseConfigKeyPass(gs, "shader2", "shader"), &gs->pass[3]);
  EXPECT_EQ(ParseConfigKeyPass(gs, "shader3", "shader"), nullptr);
  EXPECT_EQ(ParseConfigKeyPass(gs, "shader", "shader"), nullptr);
  EXPECT_EQ(ParseConfigKeyPass(gs, "shader1x", "shader"), nullptr);
}

// Twelve names are listed and the first ten are kept, so index 9 is j while k and l are dropped.
// The preset still loads.
TEST(GlslPreset, AtMostTenLookupTextures) {
  TempDir dir;
  Parsed p(dir, "shaders = 1\ntextures = a;b;c;d;e;f;g;h;i;j;k;l\n");
  ASSERT_NE(p.gs, nullptr);
  EXPECT_EQ(p.gs->n_textures, 10);
  EXPECT_STREQ(p.gs->textures[9].name, "j");
}

// Returns the expanded source as a string. The bytes are copied into out before the buffer is
// destroyed, and err is overwritten, not appended to, when the caller passes one.
std::string read_source(GlslShader* gs, const std::string& path, std::string* err = nullptr) {
  ByteArray data{};
  testing::internal::CaptureStderr();
  GlslShader_ReadShaderFile(gs, path.c_str(), &data);
  std::string e = testing::internal::GetCapturedStderr();
  if (err) *err = e;
  std::string out(reinterpret_cast<const char*>(data.data), data.size);
  ByteArray_Destroy(&data);
  return out;
}

TEST(GlslSource, IncludesAndParameterDeclarations) {
  TempDir dir;
  WriteFile(dir.file("common.inc"), "float helper() { return 1.0; }\n");
  WriteFile(dir.file("main.glsl"),
            "#version 130\n"
            "#include \"common.inc\"\n"
            "#pragma parameter gamma \"Gamma value\" 1.5 0.5 3.0\n"
            "#pragma parameter fresh \"New one\" 4.0 -1.0 2.0\n"
            "#include missing.inc\n"
            "void main() {}");
  // The preset sits in a different directory from the source, so finding common.inc shows that an
  // include is resolved against the file that names it.
  TempDir preset_dir;
  Parsed p(preset_dir, "shaders = 1\nparameters = gamma\ngamma = 9\n");
  ASSERT_NE(p.gs, nullptr);
  std::string err;
  EXPECT_EQ(read_source(p.gs, dir.file("main.glsl"), &err),
            "#version 130\nfloat helper() { return 1.0; }\nvoid main() {}\n");
  EXPECT_EQ(err, "Unable to read file '" + dir.file("missing.inc") + "'\n");
  GlslParam* g = GlslShader_GetParam(p.gs, "gamma");
  ASSERT_NE(g, nullptr);
  EXPECT_FLOAT_EQ(g->value, 9.0f);  // the preset's value wins; the clamp comes at creation
  EXPECT_FLOAT_EQ(g->min, 0.5f);
  EXPECT_FLOAT_EQ(g->max, 3.0f);
  GlslParam* f = GlslShader_GetParam(p.gs, "fresh");
  ASSERT_NE(f, nullptr);
  EXPECT_FLOAT_EQ(f->value, 4.0f);
  EXPECT_FLOAT_EQ(f->min, -1.0f);
}

TEST(GlslSource, SelfAndMutualIncludesStop) {
  TempDir dir;
  WriteFile(dir.file("self.glsl"), "#include \"self.glsl\"\nline\n");
  WriteFile(dir.file("a.inc"), "a\n#include b.inc\n");
  WriteFile(dir.file("b.inc"), "b\n#include a.inc\n");
  Parsed p(dir, "shaders = 1\n");
  ASSERT_NE(p.gs, nullptr);
  std::string err;
  std::string src = read_source(p.gs, dir.file("self.glsl"), &err);
  // The nesting limit reports the deeper include as unreadable and keeps every level's own lines.
  std::string expect;
  // Depth counts from 0 for the file being read, so a limit of N yields N + 1 copies of the line.
  for (int i = 0; i <= kGlslMaxIncludeDepth; ++i) expect += "line\n";
  EXPECT_EQ(src, expect);
  EXPECT_EQ(err, "Unable to read file '" + dir.file("self.glsl") + "'\n");
  src = read_source(p.gs, dir.file("a.inc"), &err);
  // Each level adds two bytes of its own, "a\n" or "b\n", and the include lines add none.
  EXPECT_EQ(src.size(), 2u * (kGlslMaxIncludeDepth + 1));
  EXPECT_NE(err.find("Unable to read file"), std::string::npos);
}

// Files that include one file several times fan out exponentially within the depth limit: a file
// that includes itself, or a chain in which each file includes the next twice. Each file is read
// once, the included text as a whole stays within its bound, and the one file past a limit is
// reported once.
TEST(GlslSource, IncludeFanOutStopsAtTheTextLimit) {
  struct File {
    std::string name, text, body;  // body: the line the file adds to the source
  };
  // The includes stand before the body, so nested text comes out first. The name inside the body
  // makes it unique to its file, which lets the test count reads by searching the output.
  auto file = [](const std::string& name, int includes, const std::string& include, size_t body_size) {
    File f{name, "", "body " + name + " " + std::string(body_size, 'y') + "\n"};
    for (int i = 0; i < includes; ++i) f.text += "#include \"" + include + "\"\n";
    f.text += f.body;
    return f;
  };
  std::vector<File> chain;
  // The last file has index kGlslMaxIncludeDepth and includes nothing, so the chain fits the
  // nesting limit exactly and the text limit has to stop it. Unchecked, file i would be read 2^i
  // times.
  for (int i = 0; i <= kGlslMaxIncludeDepth; ++i) {
    char name[16], next[16];
    std::snprintf(name, sizeof name, "c%02d.glsl", i);
    std::snprintf(next, sizeof next, "c%02d.glsl", i + 1);
    chain.push_back(file(name, i < kGlslMaxIncludeDepth ? 2 : 0, next, 4096));
  }
  struct Case {
    const char* name;
    std::vector<File> files;  // the first is read
  } const cases[] = {
      {"three self-includes", {file("fan.glsl", 3, "fan.glsl", 1)}},
      {"two self-includes and a 4 KB line", {file("fan.glsl", 2, "fan.glsl", 4096)}},
      {"a chain including each next file twice", chain},
  };
  TempDir preset_dir;
  // One GlslShader serves all the cases, so text counted for one read must not be charged to the
  // next.
  Parsed p(preset_dir, "shaders = 1\n");
  ASSERT_NE(p.gs, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const File& f : c.files) WriteFile(dir.file(f.name), f.text);
    std::string err;
    const std::string src = read_source(p.gs, dir.file(c.files[0].name), &err);
    // Every read of a file adds its body line once; the first read is the source itself.
    size_t included = 0, largest = 0;
    for (const File& f : c.files) {
      size_t reads = 0;
      for (size_t at = src.find(f.body); at != std::string::npos; at = src.find(f.body, at + 1)) ++reads;
      included += reads * f.text.size();
      largest = std::max(largest, f.text.size());
    }
    included -= c.files[0].text.size();
    EXPECT_LE(included, kGlslMaxIncludedText);
    // One more copy of the largest file would have passed the bound, so reading went on until the
    // limit was really near.
    EXPECT_GT(included + largest, kGlslMaxIncludedText);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err.substr(0, 500);
    // rfind with position 0 tests for a prefix. Which file hits the limit is left open, so the
    // directory is as far as the check goes.
    EXPECT_EQ(err.rfind("Unable to read file '" + dir.path() + "/", 0), 0u) << err.substr(0, 500);
  }
  // The bound belongs to one read: the next source takes its includes in again.
  TempDir dir;
  WriteFile(dir.file("inc.glsl"), "b\n");
  WriteFile(dir.file("main.glsl"), "a\n#include inc.glsl\n#include inc.glsl\n");
  std::string err;
  EXPECT_EQ(read_source(p.gs, dir.file("main.glsl"), &err), "a\nb\nb\n");
  EXPECT_EQ(err, "");
}

// These failures come before any GL call, so they run here with leak checking on.
TEST(GlslCreate, FailuresBeforeCompilingFreeEverything) {
  TempDir dir;
  WriteFile(dir.file("empty.glsl"), "");
  // shader0 is missing, yet a pass path, a texture and a parameter have already been recorded, so
  // the failure has something to free.
  WriteFile(dir.file("nopath.glslp"), "shaders = 2\nshader1 = empty.glsl\ntextures = t\nt = t.png\nparameters = a\n");
  WriteFile(dir.file("empty.glslp"), "shaders = 1\nshader0 = empty.glsl\n");
  struct Case {
    const char* file;
    std::string message;
  };
  // A path from a preset is printed as the preset wrote it, without the directory. A .glsl name
  // goes straight to the source reader, so its failure prints the reader's message first and then
  // the caller's.
  const Case cases[] = {
      {"nopath.glslp", "shader0 attribute missing\n"},
      {"empty.glslp", "Couldn't read shader in file 'empty.glsl'\n"},
      {"missing.glsl", "Unable to read file '" + dir.file("missing.glsl") + "'\nCouldn't read shader in file '" +
                           dir.file("missing.glsl") + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GlslShader_CreateFromFile(dir.file(c.file).c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
