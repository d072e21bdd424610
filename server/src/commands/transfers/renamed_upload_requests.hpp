#pragma once
// The download requests that went to this server's uploaders under the requester's own nickname
// while this server shows the requester under a qualified name: a guild user whose nickname is
// somebody else's here, or a guild user that a linked server shows by its alias. A Napster
// uploader checks the name the downloader's client gives when it connects against the name of
// the upload request, and the downloader's client gives its own nickname; the uploader then
// answers under that nickname, which this table turns back into the requester's name here. The
// request deliveries record, the transfer and queue-limit relays look up. Bounded: the oldest
// request goes first.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "name_key.hpp"

namespace korvane::p2p_transfer {

// The nickname inside a qualified name "nick(suffix)", the form under which the guild shows its
// users to linked servers: a nickname and a suffix of at least one character each, neither with
// a round bracket, the suffix without a space. None for any other name.
[[nodiscard]] inline std::optional<std::string_view> qualified_name_nickname(std::string_view name) {
  if (name.size() < 4 || name.back() != ')') return std::nullopt;
  const std::size_t open = name.find('(');
  if (open == 0 || open == std::string_view::npos || open + 2 >= name.size()) return std::nullopt;
  const std::string_view suffix = name.substr(open + 1, name.size() - open - 2);
  if (suffix.find_first_of("() ") != std::string_view::npos) return std::nullopt;
  return name.substr(0, open);
}

class RenamedUploadRequests {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCapacity = 4096;
  // Longer than an uploader's client keeps a request waiting for its user's answer.
  static constexpr std::chrono::minutes kLifetime{30};

  // The uploader was asked for `file` by `nickname`, the requester shown here as `shown`.
  void record(std::string_view uploader, std::string_view nickname, std::string_view file, std::string shown,
              Clock::time_point now = Clock::now()) {
    auto key = key_of(uploader, nickname, file);
    std::lock_guard lock(mutex_);
    requests_.insert_or_assign(std::move(key), Entry{std::move(shown), now});
    if (requests_.size() <= kCapacity) return;
    const auto oldest = std::ranges::min_element(requests_, {}, [](const auto& entry) { return entry.second.at; });
    requests_.erase(oldest);
  }
  // The name shown here of the requester that asked `uploader` for `file` as `nickname`; none
  // when no such request is waiting. The uploader's answer takes the request out, a queue limit
  // keeps it for the answer still to come.
  [[nodiscard]] std::optional<std::string> take(std::string_view uploader, std::string_view nickname,
                                                std::string_view file, Clock::time_point now = Clock::now()) {
    return look_up(uploader, nickname, file, now, false);
  }
  [[nodiscard]] std::optional<std::string> find(std::string_view uploader, std::string_view nickname,
                                                std::string_view file, Clock::time_point now = Clock::now()) {
    return look_up(uploader, nickname, file, now, true);
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // uploader key, nickname key, file
  struct Entry {
    std::string shown;
    Clock::time_point at;
  };
  static Key key_of(std::string_view uploader, std::string_view nickname, std::string_view file) {
    return {encoding::lowercase_chars(uploader), encoding::lowercase_chars(nickname), std::string(file)};
  }

  std::optional<std::string> look_up(std::string_view uploader, std::string_view nickname, std::string_view file,
                                     Clock::time_point now, bool keep) {
    const auto key = key_of(uploader, nickname, file);
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(key);
    if (found == requests_.end()) return std::nullopt;
    const bool current = now - found->second.at <= kLifetime;
    std::optional<std::string> shown;
    if (current) shown = keep ? found->second.shown : std::move(found->second.shown);
    if (!keep || !current) requests_.erase(found);
    return shown;
  }

  std::mutex mutex_;
  std::map<Key, Entry> requests_;
};

}  // namespace korvane::p2p_transfer
