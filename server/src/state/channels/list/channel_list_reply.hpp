#pragma once
// The channel list replies a user asks for: the protocol form (one 618 per visible channel,
// then 617; build_channel_list_reply) and the text form for a notice target (one line
// "[<members>] <name>" per channel, then "."), gathered on the blocking pool. The full channel
// list of operators uses the same lines over every channel.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "rt/awaitable.hpp"
#include "state/channels/list/channel_list_service.hpp"

namespace korvane::channel_list {

struct ChannelSummaryLine {
  std::string name;
  std::uint64_t member_total = 0;  // local members plus those held by linked servers
};

// Blocking: the registry re-synchronised from the store, then the channels the level may see
// (its level at least the channel's, private ones from Moderator), in creation order.
[[nodiscard]] std::expected<std::vector<ChannelSummaryLine>, channel::ChannelStoreError> list_channel_summaries(
    const ChannelListService& service, std::uint64_t level);

// Every channel, private and above the requester's level included, in creation order; empty
// when the registry cannot be read.
std::vector<ChannelSummaryLine> list_every_channel_summary(const channel_membership::ChannelRegistry& registry);

// "[<count>] <name>" per summary as notices for the target (a 404 without one, left out for a
// requester who hides ERROR), lines without a form in the encoding left out, then ".".
std::vector<protocol::Bytes> channel_summary_notices(const std::vector<ChannelSummaryLine>& summaries,
                                                     const protocol::NoticeRecipient& recipient,
                                                     const std::optional<protocol::NoticeTarget>& target,
                                                     bool hides_error);

// Without a target, the protocol form (none when it failed: no partial list); with one, the
// text form (a failed gathering gives the "." alone).
rt::Awaitable<std::optional<std::vector<protocol::Bytes>>> send_channel_list_reply(
    ChannelListService service, std::uint64_t level, std::optional<protocol::NoticeTarget> target,
    protocol::NoticeRecipient recipient, bool hides_error);

}  // namespace korvane::channel_list
