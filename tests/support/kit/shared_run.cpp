#include "kit/shared_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kit {

SharedRun::SharedRun(const std::string& name, const std::function<void(const std::string& dir)>& make) {
  const char* root = std::getenv("DORVAK_SHARED_RUNS");
  if (!root || !*root) {
    temp_ = std::make_unique<TempDir>(("dorvak-" + name).c_str());
    dir_ = temp_->path();
    made_here_ = true;
    make(dir_);
    return;
  }
  namespace fs = std::filesystem;
  fs::create_directories(root);
  dir_ = std::string(root) + "/" + name;
  // The lock keeps a second process from reading a run half made; the programs the run starts must
  // not inherit it.
  const int fd = open((dir_ + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + dir_ + ".lock");
  // The mark is written only after a whole run, so a run cut short is made again from an empty folder.
  const std::string mark = dir_ + ".made";
  if (!Exists(mark)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    made_here_ = true;
    make(dir_);
    WriteFile(mark, "");
  }
  flock(fd, LOCK_UN);
  close(fd);
}

SharedRun::~SharedRun() = default;

}  // namespace kit
