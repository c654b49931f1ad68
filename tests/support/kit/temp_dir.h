// A fresh directory under /tmp for one test, removed with everything in it afterwards, plus small
// whole-file helpers.
#pragma once

#include <string>

namespace kit {

class TempDir {
 public:
  explicit TempDir(const char* tag = "dorvak");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole file as bytes; empty when it cannot be read (check exists() where that matters).
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

}  // namespace kit
