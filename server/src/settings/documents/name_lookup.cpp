#include "settings/documents/name_lookup.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include "ascii_case.hpp"

namespace korvane::open_nap_settings {

namespace {

constexpr std::size_t kBlock = 16;

bool equal_bytes_ignoring_ascii_case(const char* a, const char* b, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (encoding::ascii_lower(a[i]) != encoding::ascii_lower(b[i])) return false;
  }
  return true;
}

// One 16-byte block folded byte by byte into a buffer, so that the blocks compare as wholes.
bool equal_block(const char* a, const char* b) {
  std::array<char, kBlock> left{};
  std::array<char, kBlock> right{};
  for (std::size_t i = 0; i < kBlock; ++i) {
    left[i] = encoding::ascii_lower(a[i]);
    right[i] = encoding::ascii_lower(b[i]);
  }
  return std::memcmp(left.data(), right.data(), kBlock) == 0;
}

}  // namespace

bool equal_ignoring_ascii_case_wide(std::string_view a, std::string_view b) {
  const std::size_t length = a.size();
  std::size_t at = 0;
  for (; at + kBlock <= length; at += kBlock) {
    if (!equal_block(a.data() + at, b.data() + at)) return false;
  }
  if (at < length && length >= kBlock) {
    return equal_block(a.data() + length - kBlock, b.data() + length - kBlock);
  }
  return true;
}

std::optional<std::string_view> find_name_ignoring_ascii_case(std::span<const std::string_view> names,
                                                              std::string_view sought) {
  for (const std::string_view name : names) {
    if (name.size() != sought.size()) continue;
    const bool equal = sought.size() >= kBlock
                           ? equal_ignoring_ascii_case_wide(name, sought)
                           : equal_bytes_ignoring_ascii_case(name.data(), sought.data(), sought.size());
    if (equal) return name;
  }
  return std::nullopt;
}

}  // namespace korvane::open_nap_settings
