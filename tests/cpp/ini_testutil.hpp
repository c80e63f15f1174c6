/*
 * Gives file-based tests a scratch folder that is deleted together with its object, plus binary
 * reads and writes of whole files, so line ends and byte order marks come through unchanged.
 */
#pragma once
// Temp folders and whole-file helpers for the INI tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "append_only.hpp"

namespace initest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bv-ini-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so path_ can be taken from it only after this
    // call.
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error code overload reports a failed removal in ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace initest
