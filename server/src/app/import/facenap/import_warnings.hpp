#pragma once
// Warnings the FaceNap configuration import collects for its preview (a kind and an id each),
// and the lookups it makes over the source's configuration entries. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/import/facenap/import_file_names.hpp"

namespace korvane::facenap {

inline constexpr std::string_view kConfigWarningKind = "config_warning";
inline constexpr std::string_view kChannelLimitWarningId = "max-channels-total-at-most-registered-channels";

struct ImportWarning {
  std::string kind;
  std::string id;
  friend bool operator==(const ImportWarning&, const ImportWarning&) = default;
};

// Appends `count` channel-limit warnings (kind "config_warning", id
// "max-channels-total-at-most-registered-channels"); the caller decides how many.
void push_channel_limit_warnings(std::vector<ImportWarning>& warnings, std::size_t count);

// Over (name, value) entries in name order: copies of the first entry whose name begins with
// "chmotd." byte for byte (so "chmotd." itself matches and "Chmotd.x" does not); none when no
// entry does.
template <class Iterator>
std::optional<std::pair<std::string, std::string>> find_channel_motd_entry(Iterator begin, Iterator end) {
  for (; begin != end; ++begin) {
    const auto& [name, value] = *begin;
    if (std::string_view(name).starts_with(kChannelMotdPrefix)) {
      return std::pair<std::string, std::string>{std::string(name), std::string(value)};
    }
  }
  return std::nullopt;
}

}  // namespace korvane::facenap
