#pragma once
// Whois of a user across a link: the answer of one type asked for again until it comes, and the
// form of the answer a User reads for a user of a linked server.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

// The whois answer of `type` (604 online, 605 not online) for `nick`, asked again until it comes
// within the limit; other answers meanwhile are passed over.
inline std::optional<LoopbackFrame> whois_until(LoopbackFrameConnection& client, const std::string& nick,
                                                std::uint16_t type, std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!client.send(603, nick)) return std::nullopt;
    const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now());
    const auto answer = client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.starts_with(nick + " "); }, slice);
    if (answer) return answer;
  }
  return std::nullopt;
}

// Whether whois of `nick` answers, within the limit, that the user is not online: the 605 of
// its account or, without one, the notice that names it. A 604 meanwhile is asked again.
inline bool whois_not_online_until(LoopbackFrameConnection& client, const std::string& nick,
                                   std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const auto answer_of = [&](const LoopbackFrame& f) {
    return ((f.type == 604 || f.type == 605) && f.payload.starts_with(nick + " ")) ||
           (f.type == 404 && f.payload.find(nick) != std::string::npos);
  };
  while (Clock::now() < deadline) {
    if (!client.send(603, nick)) return false;
    const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(200), deadline - Clock::now());
    const auto answer = client.next_matching(answer_of, slice);
    if (answer && answer->type != 604) return true;
  }
  return false;
}

// A field of a whois answer by its place from 0 (the name), a quoted field with its quotes: the
// level is field 1, the seconds online field 2, the channels 3, the status 4 and the shared-file
// count 5. Empty when the answer has fewer.
inline std::string whois_field(std::string_view answer, std::size_t place) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < answer.size() && fields.size() <= place) {
    if (answer[at] == ' ') {
      ++at;
      continue;
    }
    const bool quoted = answer[at] == '"';
    const std::size_t end = quoted ? answer.find('"', at + 1) : answer.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? answer.size() : end + (quoted ? 1 : 0);
    fields.emplace_back(answer.substr(at, stop - at));
    at = stop;
  }
  return fields.size() > place ? fields[place] : std::string();
}

// The shared-file count of a whois answer: the field after the level, the online time, the
// channels and the status.
inline std::string whois_shared_field(std::string_view answer) { return whois_field(answer, 5); }

// The shared-file count whois shows for `nick`, asked again until it is `expected` or the limit
// passes; the last count seen (empty when no answer came).
inline std::string shared_count_shown_within(LoopbackFrameConnection& client, const std::string& nick,
                                             std::string_view expected, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string shown;
  while (shown != expected && std::chrono::steady_clock::now() < deadline) {
    const auto answer = whois_until(client, nick, 604, deadline - std::chrono::steady_clock::now());
    if (!answer) break;
    shown = whois_shared_field(answer->payload);
  }
  return shown;
}

// The linked form of a whois answer a User reads: the user's name first and the state "Remote".
inline void expect_linked_whois(const std::optional<LoopbackFrame>& answer, const std::string& nick) {
  ASSERT_TRUE(answer) << nick;
  EXPECT_TRUE(answer->payload.starts_with(nick + " \"User")) << answer->payload;
  EXPECT_NE(answer->payload.find(" \"Remote\" "), std::string::npos) << answer->payload;
}

}  // namespace korvane::test_helpers
