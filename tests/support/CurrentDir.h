// Runs a test inside a directory and goes back afterwards: the program looks for
// CONFIG.SL2, QMX.TMP and its temporary file in the current directory.
#pragma once

#include <filesystem>
#include <string>

class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  CurrentDir(const CurrentDir&) = delete;
  CurrentDir& operator=(const CurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};
