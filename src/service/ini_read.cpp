/*
 * Parses INI bytes once into a map of sections and keys, then answers lookups from memory. parse
 * builds the map and the two name lists, read only loads the bytes for it, and get searches the
 * map, using the section order just for its case-insensitive fallback.
 */
#include "service/ini_read.hpp"

#include <fstream>
#include <sstream>

#include "core/strings.hpp"

namespace bv::service::detail {

IniView IniView::parse(std::string_view data) {
  IniView v;
  // A UTF-8 byte order mark left in place would hide a header on the first line, which would no
  // longer begin with '['.
  if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::string current;
  // Keeps index_ and order_ in step, so each name in order_ has a map entry.
  auto touch = [&](const std::string& name) {
    if (!v.index_.count(name)) {
      v.index_[name];
      v.order_.push_back(name);
    }
  };
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view line = data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      current = std::string(line.substr(1, close - 1));
      touch(current);
      bool seen = false;
      for (const auto& h : v.headers_) seen = seen || h == current;
      if (!seen) v.headers_.push_back(current);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    touch(current);
    // emplace keeps a value already stored: after "Port=1", a later "port=2" in the same section
    // changes nothing.
    v.index_[current].emplace(toLowerAscii(key), std::string(value));
  }
  return v;
}

Result<IniView> IniView::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err("open " + path + ": no such file or directory");
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse(ss.str());
}

std::optional<std::string> IniView::get(std::string_view section, std::string_view key) const {
  auto it = index_.find(std::string(section));
  if (it == index_.end()) {
    // Without an exact match the first section in file order wins, so "general" may find "General"
    // ahead of "GENERAL".
    for (const auto& name : order_)
      if (iequalsAscii(name, section)) {
        it = index_.find(name);
        break;
      }
  }
  if (it == index_.end()) return std::nullopt;
  auto k = it->second.find(toLowerAscii(key));
  if (k == it->second.end()) return std::nullopt;
  return k->second;
}

}  // namespace bv::service::detail
