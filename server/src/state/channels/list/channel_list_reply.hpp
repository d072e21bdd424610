#pragma once
// The channel list replies a user asks for: the protocol form (one 618 per visible channel,
// then 617; build_channel_list_reply) and the text form for a notice target (one line
// "[<members>] <name>" per channel, then "."), gathered on the blocking pool. The full channel
// list of operators uses the same lines over every channel; its protocol form is one 828 per
// channel and an empty 827 (render_full_channel_list).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "rt/awaitable.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_list {

struct ChannelSummaryLine {
  std::string name;
  std::uint64_t member_total = 0;  // local members plus those held by linked servers
};

// Blocking: the registry re-synchronised from the store, then the channels the level may see
// (its level at least the channel's, private ones from Moderator), in creation order.
[[nodiscard]] std::expected<std::vector<ChannelSummaryLine>, channel::ChannelStoreError> list_channel_summaries(
    const ChannelListService& service, std::uint64_t level);

// One channel of the full channel list, with what its 828 carries beside the name and topic:
// the member total, 1 for a registered channel (0 for one users made), the channel's level and
// its member limit.
struct FullChannelListRecord {
  std::string name;
  std::string topic;
  std::uint64_t member_total = 0;
  std::uint8_t registered = 0;
  std::uint8_t level = 0;
  std::uint16_t member_limit = 0;
  friend bool operator==(const FullChannelListRecord&, const FullChannelListRecord&) = default;
};

// Every channel, private and above the requester's level included, in creation order; the
// registry's error (LockPoisoned, or Storage for a member total that overflows) otherwise.
[[nodiscard]] std::expected<std::vector<FullChannelListRecord>, channel_membership::ChannelMembershipError>
snapshot_full_channel_list(const channel_membership::ChannelRegistry& registry);

// The full channel list as frames in the session's encoding: one 828 per channel ("<name>
// <members> <registered> <level> <limit> <topic>", the topic quoted when it holds a space and
// "" when empty or only bytes up to 32), then an empty 827. A name or topic without a form in
// the encoding, or an entry that does not fit a frame, is Encoding and no frame at all is
// answered; a registry failure passes its error through.
[[nodiscard]] std::expected<std::vector<protocol::Bytes>, channel_membership::ChannelMembershipError>
render_full_channel_list(const channel_membership::ChannelRegistry& registry, bool utf8, std::size_t max_payload);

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
