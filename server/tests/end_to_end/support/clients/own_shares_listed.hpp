#pragma once
// A client's shared files written, heard rather than inferred from the statistics: the share
// writer counts a spooled list in the statistics (214) as soon as it admits it, and writes the
// files' rows, which searches and browses read, in a later transaction. A browse of the client's
// own list (211 with its own nickname) waits for the session's share commands to be taken in and
// lists the rows, so once it lists the files every other user's search and browse finds them.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "binary/server_process.hpp"
#include "deadline_poll.hpp"
#include "loopback_client.hpp"
#include "share_answer_frames.hpp"

namespace korvane::test_helpers {

// Asks for the client's own list until it holds `count` files or the bound passes; the number
// of files the last answer listed.
inline std::size_t wait_for_own_listing(LoopbackFrameConnection& client, std::string_view nickname, std::size_t count,
                                        std::chrono::steady_clock::duration limit = answer_bound(std::chrono::seconds(10))) {
  constexpr std::uint16_t kBrowse = 211;
  constexpr std::uint16_t kBrowseEntry = 212;
  constexpr std::uint16_t kBrowseEnd = 213;
  std::size_t listed = 0;
  const auto lists_all = [&] {
    if (!client.send(kBrowse, std::string(nickname))) return false;
    listed = frames_of_type(share_answer_up_to(client, kBrowseEnd, answer_bound(std::chrono::seconds(10))),
                            kBrowseEntry);
    return listed == count;
  };
  (void)holds_within(limit, lists_all, std::chrono::milliseconds(100));
  return listed;
}

}  // namespace korvane::test_helpers
