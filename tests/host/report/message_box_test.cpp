// The text a message box shows: long lines broken at spaces so that the box fits a small screen.
#include "host/report/message_box.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BoxText, LongLinesBreakAtSpacesAndNothingElseChanges) {
  const std::string path = "/home/player/" + std::string(80, 'p') + "/";
  struct Case {
    const char* name;
    std::string text;
    size_t width;
    std::string shown;
  };
  const Case cases[] = {
      {"a short line", "Save not written", 20, "Save not written"},
      {"a line exactly as long as a line holds", "abcd efgh ij", 12, "abcd efgh ij"},
      {"a long line, at the last space that fits", "one two three four five six", 10, "one two\nthree four\nfive six"},
      {"its own line breaks kept, also empty lines", "one two three\n\nfour five six seven\n", 10,
       "one two\nthree\n\nfour five\nsix seven\n"},
      {"a word longer than a line, whole on a line of its own", "in " + path + ": it does not start", 20,
       "in\n" + path + ":\nit does not start"},
      {"a long first word", std::string(30, 'w') + " and more", 10, std::string(30, 'w') + "\nand more"},
      {"the spaces at a break go with it, others stay", "  one  two   three", 8, "  one\ntwo\nthree"},
      {"UTF-8 counts one a character", "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9 ab", 9, "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9\nab"},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_box_wrap(c.text, c.width), c.shown);
  }
}

// The "Already playing" text with a folder path in it, at the width boxes use: no line is longer than
// 70 characters but the path, and the words read as before.
TEST(BoxText, TheAlreadyPlayingTextWrapsToBoxWidth) {
  const std::string folder = "/home/player/games/dorvak-with-a-rather-long-folder-name/";
  const std::string text = "Another copy of the game is playing in " + folder +
                           ": this one does not start, so that neither writes over the other's saves. Close the other "
                           "copy first, or run this one from a folder of its own.";
  const std::string shown = host_box_wrap(text);
  std::string joined = shown;
  for (char& c : joined)
    if (c == '\n') c = ' ';
  EXPECT_EQ(joined, text);
  size_t lines = 0;
  for (size_t start = 0; start <= shown.size(); ++lines) {
    size_t lf = shown.find('\n', start);
    if (lf == std::string::npos) lf = shown.size();
    EXPECT_LE(lf - start, kHostBoxLineChars) << shown.substr(start, lf - start);
    start = lf + 1;
  }
  EXPECT_GE(lines, 3u) << shown;
}

}  // namespace
