#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kestrova::test {

// A fresh folder under /tmp, removed with everything in it at the end of
// the scope.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/kst-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestrova::test
