#pragma once
// Read-only health check of one INI file: access, character set,
// indentation, duplicated keys. Messages are shown to users as they are.
#include <string>
#include <vector>

namespace bv::ini {

struct ValidationResult {
  bool valid = true;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string file_path;
};

ValidationResult validateINIFileContent(const std::string& path);

}  // namespace bv::ini
