#pragma once
// Lookups over ordered entry sequences that the guild's shared-channel listing and the UI
// language loading make. Pure; each takes iterators over the caller's own container.

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::serve_support {

// One shared channel as the guild lists it: the channel's name and two of its texts.
struct SharedChannelListing {
  std::string name;
  std::string first_text;
  std::string second_text;
  friend bool operator==(const SharedChannelListing&, const SharedChannelListing&) = default;
};

// What next_unflagged_shared_channel reads of one entry of the guild's shared-channel map.
struct SharedChannelEntryView {
  std::string_view name;
  bool first_flag = false;
  bool second_flag = false;
  std::string_view first_text;
  std::string_view second_text;
};

// Advances `position` past the next entry whose two flags are both clear and answers copies of
// its name and texts; none once the entries are exhausted. `view(entry)` gives the
// SharedChannelEntryView of an entry. Called repeatedly, it lists every such entry in order.
template <class Iterator, class View>
std::optional<SharedChannelListing> next_unflagged_shared_channel(Iterator& position, Iterator end, View view) {
  while (position != end) {
    const SharedChannelEntryView entry = view(*position);
    ++position;
    if (!entry.first_flag && !entry.second_flag) {
      return SharedChannelListing{std::string(entry.name), std::string(entry.first_text),
                                  std::string(entry.second_text)};
    }
  }
  return std::nullopt;
}

inline constexpr std::string_view kManagementEntryKey = "Management";

// Over entries (key, text, text) of a UI language file, taken by move one by one: the two texts
// of the first entry whose key is exactly "Management"; none when there is none. Entries before
// it are dropped.
template <class Iterator>
std::optional<std::pair<std::string, std::string>> find_management_entry(Iterator begin, Iterator end) {
  for (; begin != end; ++begin) {
    auto [key, first, second] = std::move(*begin);
    if (std::string_view(key) == kManagementEntryKey) {
      return std::pair<std::string, std::string>{std::string(std::move(first)), std::string(std::move(second))};
    }
  }
  return std::nullopt;
}

}  // namespace korvane::serve_support
