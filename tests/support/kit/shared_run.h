// A folder that one program run fills and every test of a suite reads, made once. ctest starts each
// test in its own process: for the test files registered with shared runs (tests/CMakeLists.txt),
// DORVAK_SHARED_RUNS names a folder that a fixture empties before their tests and after them, the tests
// of such a file run one at a time, and the first to ask makes the run; the others find it made. Run by
// hand, the test program makes the run once in a temporary folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/temp_dir.h"

namespace kit {

class SharedRun {
 public:
  // `make` runs the program with `dir` as its working folder; `name` is unique within the test file.
  SharedRun(const std::string& name, const std::function<void(const std::string& dir)>& make);
  ~SharedRun();
  SharedRun(const SharedRun&) = delete;
  SharedRun& operator=(const SharedRun&) = delete;

  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  // Whether this process made the run (false: another test's process made it).
  bool made_here() const { return made_here_; }

 private:
  std::unique_ptr<TempDir> temp_;
  std::string dir_;
  bool made_here_ = false;
};

}  // namespace kit
