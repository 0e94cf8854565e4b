// A private directory for the files of one test.
//
// The directory is made under /tmp when the object is created and removed,
// with every file in it, when it is destroyed. While it lives it can also be
// made the engine's temporary directory (Settings().TempDirectory), so that
// tests can see which temporary files the engine creates and removes.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/settings.h"

namespace qvt::testing {

class TempDir {
 public:
  // With UseAsTempDirectory the engine's temporary files go here until the
  // object is destroyed.
  explicit TempDir(bool UseAsTempDirectory = false) {
    char pattern[] = "/tmp/qvt_test_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    if (UseAsTempDirectory) {
      saved_ = Settings().TempDirectory;
      Settings().TempDirectory = path_;
      restore_ = true;
    }
  }
  ~TempDir() {
    if (restore_) Settings().TempDirectory = saved_;
    for (const std::string& name : Files()) ::unlink((path_ + "/" + name).c_str());
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Names of the entries in the directory, "." and ".." left out.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
    return names;
  }

  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

 private:
  std::string path_;
  std::string saved_;
  bool restore_ = false;
};

}  // namespace qvt::testing
