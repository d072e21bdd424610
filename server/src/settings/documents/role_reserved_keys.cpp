#include "settings/documents/role_reserved_keys.hpp"

#include <algorithm>

#include "name_key.hpp"

namespace korvane::open_nap_settings {

std::vector<std::string> derive_role_reserved_keys(std::span<const std::string> display_names) {
  std::vector<std::string> keys;
  auto add = [&keys](const std::string& name) {
    std::string key = encoding::lowercase_chars(name);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  };
  for (const std::string& name : kBuiltInLevelNames) add(name);
  for (const std::string& name : display_names) add(name);
  return keys;
}

}  // namespace korvane::open_nap_settings
