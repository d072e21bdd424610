#pragma once
// The end of a client's share settle time, heard rather than slept through: for the settle time
// after a login (while the initial share list may still arrive) the server refuses the user's
// searches and downloads with one notice. A download request for a user who is never online is
// asked again until its refusal is another one; a request the server answers quietly is no
// answer. The probe's own answer (its 206 and its 404) is read here, with any frame before it.

#include <array>
#include <chrono>
#include <string_view>

#include "binary/server_process.hpp"
#include "deadline_poll.hpp"
#include "loopback_client.hpp"

namespace korvane::test_helpers {

// The refusal in each protocol language.
inline constexpr std::array<std::string_view, 2> kInitialSharesPending = {
    "Your shared files are still being registered. Search and download are unavailable until registration finishes.",
    "共有ファイルの登録中です。登録が終わるまで検索とダウンロードはできません。",
};

// Whether the client's settle time is over within `limit`, which must lie above the settle time
// the data root sets.
inline bool past_share_settle(LoopbackFrameConnection& client,
                              std::chrono::steady_clock::duration limit = answer_bound(std::chrono::seconds(10))) {
  const auto settled = [&] {
    if (!client.send(203, "never-online-settle-probe \"probe.mp3\"")) return false;
    const auto notice = client.next_matching([](const LoopbackFrame& frame) { return frame.type == 404; },
                                             answer_bound(std::chrono::seconds(10)));
    if (!notice) return false;
    for (const std::string_view pending : kInitialSharesPending) {
      if (notice->payload == pending) return false;
    }
    return true;
  };
  return holds_within(limit, settled, std::chrono::milliseconds(100));
}

}  // namespace korvane::test_helpers
