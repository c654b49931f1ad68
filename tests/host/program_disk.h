// The program's folder on a small file system of its own (see small_disk.h): a copy of the program,
// a little room for its files and the cartridge. Beside it, off that file system, a temporary folder
// for what a test keeps (traces, pictures, the program's output).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kit/temp_dir.h"
#include "small_disk.h"

namespace smalldisk {

class ProgramFolder {
 public:
  ProgramFolder(const std::string& program, const std::string& cart, const char* name) : outside_(name) {
    namespace fs = std::filesystem;
    fs::create_directory(dir_);
    tmpfs_ = std::make_unique<Tmpfs>(dir_, fs::file_size(program) + (8u << 20));
    if (!why_not().empty()) return;
    fs::copy_file(program, file("dorvak"));
    fs::permissions(file("dorvak"), fs::perms::owner_all);
    kit::WriteFile(file("cart.sfc"), cart);
  }
  // Empty when the file system is in place, else why not (for the test to skip with).
  const std::string& why_not() const { return tmpfs_->why_not(); }
  const std::string& path() const { return dir_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }
  std::string outside(const std::string& name) const { return outside_.file(name); }

 private:
  kit::TempDir outside_;
  std::string dir_ = outside_.file("disk");
  std::unique_ptr<Tmpfs> tmpfs_;  // unmounted before the folder goes
};

}  // namespace smalldisk
