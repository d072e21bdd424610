#pragma once
// The choices an initial synchronisation makes before it writes anything: the supplementary
// users taken in or dropped, the registered accounts by folded name, the servers announced (in
// the directory's order, the peer's own entry and what lies behind it left out), the users of
// other links forwarded, each channel's member list, and the number of frames of the channel
// section, counted without building a list. Channel names are keyed by ASCII folding, user and
// account names by character folding. Pure, except for the peer's entry that
// collect_link_server_records writes into the directory.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "links/runtime/link_directory.hpp"
#include "links/sessions/initial_sync/initial_sync_content.hpp"

namespace korvane::server_link {

// A channel name a link may carry: 1 to 32 bytes, without NUL, LF or CR.
bool is_sync_channel_name(std::string_view name);

// Takes the supplementary users and memberships out of the content: appended to the local
// users (and the memberships to the channels whose ASCII-folded name they name exactly) when
// the peer runs this server's software, dropped otherwise.
void merge_supplementary_users(InitialSyncContent& content, bool peer_runs_korvane_server);

// Character-folded user name to account; a later account of the same folded name wins.
using FoldedAccountIndex = std::unordered_map<std::string, const accounts::LinkSyncAccount*>;
FoldedAccountIndex index_accounts_by_folded_name(std::span<const accounts::LinkSyncAccount> accounts);

// Under the directory lock: every direct server but the peer (names compared byte for byte),
// each followed by the servers announced through it, and the list recorded as what the peer
// was told under its link name, with the generation of its link.
std::vector<ServerAnnouncement> collect_link_server_records(LinkServerDirectory& directory,
                                                            const std::string& peer_link_name,
                                                            LinkGeneration generation);

// The users of other links the peer is told of: not of this link's generation, and from a
// server that is announced to it. Order kept.
std::vector<const SyncRemoteUser*> select_forwarded_remote_users(std::span<const SyncRemoteUser> remote_users,
                                                                 LinkGeneration generation,
                                                                 const std::set<std::int32_t>& announced_link_ids);

// ASCII-folded channel name to the forwarded users that list it, in the order walked; none
// when one of their channel names is not a link channel name.
using ForwardedChannelIndex = std::map<std::string, std::vector<const SyncRemoteUser*>, std::less<>>;
std::optional<ForwardedChannelIndex> index_forwarded_channels(std::span<const SyncRemoteUser* const> forwarded);

// The frames of the channel section: per channel its 8008, one 400 per member, an 8010 per
// operator and an 8009 per voiced member (both only below state 2). None when a channel name is
// not a link channel name or the count overflows.
std::optional<std::uint64_t> count_channel_sync_frames(std::span<const OutgoingSyncChannel> channels,
                                                       const ForwardedChannelIndex& index);

// The channel's own entries, then each forwarded user that lists it and is not there yet under
// a name of the same character folding.
std::vector<SyncMemberEntry> build_channel_member_list(const OutgoingSyncChannel& channel, const ForwardedChannelIndex& index);

}  // namespace korvane::server_link
