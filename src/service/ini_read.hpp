#pragma once
// Read-only INI lookups for service files (display names, console logs).
// Follows the line rules of the line-preserving INI engine: keys in lower
// case, first occurrence wins, a section name matches exactly first and
// then without regard to letter case.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace bv::service::detail {

class IniView {
 public:
  static IniView parse(std::string_view data);
  static Result<IniView> read(const std::string& path);

  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Distinct header names in order of their first header.
  const std::vector<std::string>& sections() const { return headers_; }

 private:
  std::vector<std::string> order_;  // every indexed section, leading unnamed one included
  std::map<std::string, std::map<std::string, std::string>> index_;
  std::vector<std::string> headers_;
};

}  // namespace bv::service::detail
