#include "messages/online_user_row.hpp"

#include "name_key.hpp"

namespace korvane::protocol {

std::uint8_t online_user_attribute(
    const std::unordered_map<std::string, std::uint8_t>& attributes_by_name_key,
    std::string_view name) {
  const auto found = attributes_by_name_key.find(encoding::lowercase_chars(name));
  return found == attributes_by_name_key.end() ? kOnlineUserAttributeAbsent : found->second;
}

std::string online_user_row_key(std::string_view first, std::string_view second) {
  std::string key;
  key.reserve(first.size() + 1 + second.size());
  key.append(first);
  key.push_back('\0');
  key.append(second);
  return key;
}

}  // namespace korvane::protocol
