// The real program with config.ini edited by hand while the game plays (rewritten in place as an
// editor does, or a new file renamed over it as vim does). A quit, a reset or a menu restart that
// changed no setting leaves the edit as it is; one that changed a setting keeps the edit as
// config.ini.kept-N, says so on stderr, and writes its own on top of the edited text.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../desktop_support.h"
#include "kit/temp_dir.h"

namespace {

const std::string kProgram = DORVAK_PROGRAM;

// Reset on a key a script can press (it sends no modifiers).
std::string config_text() {
  return desktop::default_config_with(
      {{"OutputMethod = OpenGL", "OutputMethod = SDL-Software"}, {"Reset = Ctrl+r", "Reset = F11"}});
}

// The player's edit: the volume typed down, and a comment of their own.
std::string edited(std::string text) {
  text.replace(text.find("Volume = 100"), std::strlen("Volume = 100"), "Volume = 35");
  return "; mine\n" + text;
}

enum class Edit { kInPlace, kRenameOver };

bool write_edit(const std::string& path, Edit how, const std::string& text) {
  // An editor that saves in place truncates the file and writes it again: the same file.
  if (how == Edit::kInPlace) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
  }
  // vim writes a new file and renames it over the old one.
  const std::string swap = path + ".swp";
  return kit::WriteFile(swap, text) && rename(swap.c_str(), path.c_str()) == 0;
}

// The names in `dir` that start with "config.ini.kept-".
std::vector<std::string> kept_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "config.ini.kept-", 16) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The value config.ini's text gives `key` (its first line "key = value"), or "".
std::string value_of(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + " = ");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 4;
  return text.substr(from, text.find('\n', from) - from);
}

// The program in a folder of its own, as the watched child itself (its exit code is the run's).
struct Game {
  kit::TempDir dir{"dorvak-config-changed"};
  std::string exe, config = dir.file("config.ini"), trace = dir.file("trace.txt");
  pid_t pid = -1;

  Game() {
    desktop::write_cart(dir.file("cart.sfc"));
    kit::WriteFile(config, config_text());
    exe = desktop::program_copy(kProgram, dir.path());
  }
  ~Game() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Starts the game with its state trace, reading `script` when given (a file or a pipe).
  void start(const std::string& script = "") {
    pid = fork();
    if (pid != 0) return;
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    desktop::headless_child_env({"CORVANE_STATE_TRACE=" + trace});
    if (script.empty())
      execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "cart.sfc", "--dorvak-boot-status", "boot-status",
            static_cast<char*>(nullptr));
    else
      execl(exe.c_str(), exe.c_str(), "--config", "config.ini", "--script", script.c_str(), "cart.sfc",
            "--dorvak-boot-status", "boot-status", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Whether the game has shown at least `frames` frames (its state trace has a line for each); a
  // generous bound guards against a hang only.
  bool played(size_t frames) {
    for (int i = 0; i < 6000; ++i) {
      if (desktop::lines(kit::ReadFile(trace)).size() >= frames) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }
  // The script pipe, open for writing once the game opens it for reading: by then the game has read
  // config.ini and waits for its script before its first frame. -1 when the game ended first.
  int script_pipe(const std::string& path) {
    for (int i = 0; i < 30000; ++i) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        return fd;
      }
      if (errno != ENXIO || waitpid(pid, nullptr, WNOHANG) == pid) return -1;
      usleep(10000);
    }
    return -1;
  }
  // The run's exit code once it ended (after `signal`, when given); -1 when it did not exit.
  int end(int signal = 0) {
    if (signal) kill(pid, signal);
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string err() const { return kit::ReadFile(dir.file("err.txt")); }
};

constexpr const char* kSaid =
    "[config] config.ini changed while the game played: it is kept as config.ini.kept-1.\n";

// A run that changed no setting quits (SIGTERM, as a closed window or a logout ends it) without
// writing over the player's edit, and says nothing of it.
TEST(ConfigChangedWhilePlaying, AnEditIsLeftByAQuitThatChangedNoSetting) {
  for (const Edit how : {Edit::kInPlace, Edit::kRenameOver}) {
    SCOPED_TRACE(how == Edit::kInPlace ? "rewritten in place" : "renamed over");
    Game g;
    g.start();
    ASSERT_TRUE(g.played(1)) << "the game shows no frame\n" << g.err();
    const std::string edit = edited(config_text());
    ASSERT_TRUE(write_edit(g.config, how, edit));
    EXPECT_EQ(g.end(SIGTERM), 0) << g.err();
    EXPECT_EQ(kit::ReadFile(g.config), edit);
    EXPECT_EQ(kept_names(g.dir.path()), std::vector<std::string>{});
    EXPECT_EQ(g.err().find("changed while the game played"), std::string::npos) << g.err();
  }
}

// A run that changed a setting in play (the volume-down key, stored at the quit with every setting;
// Autosave turned on, stored by the menu's commit at the quit): the quit keeps the edit first, says
// so, and writes its settings on top of the edited text, so the player's own lines stay.
TEST(ConfigChangedWhilePlaying, AnEditIsKeptAndSaidByAQuitThatChangedASetting) {
  const struct {
    const char* name;
    const char* script;
    Edit how;
    const char* key;
    const char* value;
  } cases[] = {
      {"the volume-down key", "wait 2\nhostkey Keypad -\n", Edit::kInPlace, "Volume", "95"},
      {"Autosave turned on", "wait 2\nhostoption Autosave 1\n", Edit::kRenameOver, "Autosave", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    kit::WriteFile(g.dir.file("run.txt"), c.script);
    g.start("run.txt");
    // The script's change is made by its third frame; many more have run once the trace shows any.
    ASSERT_TRUE(g.played(10)) << "the game shows no frame\n" << g.err();
    const std::string edit = edited(config_text());
    ASSERT_TRUE(write_edit(g.config, c.how, edit));
    EXPECT_EQ(g.end(SIGTERM), 0) << g.err();
    const std::string err = g.err();
    EXPECT_NE(err.find(kSaid), std::string::npos) << err;
    EXPECT_EQ(err.find(kSaid), err.rfind(kSaid)) << "said once: " << err;
    EXPECT_EQ(kept_names(g.dir.path()), std::vector<std::string>{"config.ini.kept-1"});
    EXPECT_EQ(kit::ReadFile(g.config + ".kept-1"), edit);
    const std::string now = kit::ReadFile(g.config);
    EXPECT_EQ(value_of(now, c.key), c.value) << now;
    EXPECT_EQ(now.rfind("; mine\n", 0), 0u) << "the edit's other lines are gone: " << now;
  }
}

// config.ini deleted while the game plays: the player going back to the defaults. A quit that changed
// no setting leaves it deleted and ends well (the next start makes the defaults); one that changed a
// setting writes the run's settings from the default text, with nothing of the player's to keep.
TEST(ConfigChangedWhilePlaying, AFileDeletedInPlayIsLeftDeletedOrWrittenFromTheDefaults) {
  const struct {
    const char* name;
    const char* script;
    const char* key;  // the setting the run changed; null: none
    const char* value;
    const char* text = nullptr;  // the file the run starts on; null: every key spelled as written
  } cases[] = {
      {"nothing changed", "", nullptr, nullptr},
      // Keys left out read as their defaults: the run changed nothing it knew.
      {"nothing changed, a file that leaves most keys out", "", nullptr, nullptr,
       "[Graphics]\nOutputMethod = SDL-Software\n\n[Sound]\nVolume = 40\n"},
      {"the volume-down key", "wait 2\nhostkey Keypad -\n", "Volume", "95"},
      {"Autosave turned on", "wait 2\nhostoption Autosave 1\n", "Autosave", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    if (c.text) kit::WriteFile(g.config, c.text);
    kit::WriteFile(g.dir.file("run.txt"), c.script);
    g.start("run.txt");
    ASSERT_TRUE(g.played(10)) << "the game shows no frame\n" << g.err();
    ASSERT_EQ(unlink(g.config.c_str()), 0);
    EXPECT_EQ(g.end(SIGTERM), 0) << g.err();
    const std::string err = g.err();
    EXPECT_EQ(err.find("Unable to"), std::string::npos) << err;
    EXPECT_EQ(err.find("changed while the game played"), std::string::npos) << err;
    EXPECT_EQ(kept_names(g.dir.path()), std::vector<std::string>{});
    if (!c.key) {
      EXPECT_FALSE(kit::Exists(g.config)) << kit::ReadFile(g.config);
      continue;
    }
    const std::string now = kit::ReadFile(g.config);
    EXPECT_EQ(value_of(now, c.key), c.value) << now;
    // The rest is the defaults', not the deleted file's.
    EXPECT_EQ(value_of(now, "Reset"), "Ctrl+r") << now;
  }
}

// A reset (its key) and a menu restart write the settings for the new instance the same way: the
// edit is kept and said before the run ends when the run changed a setting, and left as it is when
// it changed none. The game's program is gone once it plays, so the new instance cannot start and
// the run ends with 1; the test needs nothing of it.
TEST(ConfigChangedWhilePlaying, AResetOrARestartLeavesOrKeepsAnEditAsAQuitDoes) {
  const struct {
    const char* name;
    const char* script;
    const char* key;    // the setting the run changed; null: none
    const char* value;
  } cases[] = {
      {"reset after Autosave turned on", "wait 2\nhostoption Autosave 1\nwait 5\nhostkey F11\n", "Autosave", "1"},
      {"menu restart for shaders", "wait 2\nhostkey Escape\nhostoption EnableShaders 1\nhostkey Escape\n",
       "EnableShaders", "1"},
      {"reset with no setting changed", "wait 5\nhostkey F11\n", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game g;
    ASSERT_EQ(mkfifo(g.dir.file("run.txt").c_str(), 0600), 0);
    g.start("run.txt");
    const int fifo = g.script_pipe(g.dir.file("run.txt"));
    ASSERT_GE(fifo, 0) << g.err();
    // The game has read config.ini and waits for its script: the edit comes in under it.
    const std::string edit = edited(config_text());
    ASSERT_TRUE(write_edit(g.config, Edit::kInPlace, edit));
    ASSERT_EQ(unlink(g.exe.c_str()), 0);
    ASSERT_EQ(write(fifo, c.script, std::strlen(c.script)), static_cast<ssize_t>(std::strlen(c.script)));
    close(fifo);
    EXPECT_EQ(g.end(), 1) << g.err();
    const std::string err = g.err();
    // The run did end by its reset, not at a quit.
    EXPECT_NE(err.find("exit: SDL_QUIT event"), std::string::npos) << err;
    if (!c.key) {
      EXPECT_EQ(kit::ReadFile(g.config), edit);
      EXPECT_EQ(kept_names(g.dir.path()), std::vector<std::string>{});
      EXPECT_EQ(err.find("changed while the game played"), std::string::npos) << err;
      continue;
    }
    EXPECT_NE(err.find(kSaid), std::string::npos) << err;
    EXPECT_EQ(kept_names(g.dir.path()), std::vector<std::string>{"config.ini.kept-1"});
    EXPECT_EQ(kit::ReadFile(g.config + ".kept-1"), edit);
    const std::string now = kit::ReadFile(g.config);
    EXPECT_EQ(value_of(now, c.key), c.value) << now;
    EXPECT_EQ(now.rfind("; mine\n", 0), 0u) << now;
  }
}

}  // namespace
