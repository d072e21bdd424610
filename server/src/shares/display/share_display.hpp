#pragma once
// The display hooks the share writer calls after each commit: a share-limit notice (404) to the
// session that sent a refused file, and the visible share counts in the channel member lists of
// every session of the user. They run on the writer's thread, take the session registry's and
// the channel registry's locks one after the other, and never wait on a queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "state/channels/membership/registry/channel_registry.hpp"
#include "protocol/text/key.hpp"
#include "shares/runtime/share_display_hooks.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}

namespace korvane::share_display {

struct ShareDisplaySources {
  std::shared_ptr<session_registry::SessionRegistry> sessions;
  channel_membership::ChannelRegistry channels;
  std::uint64_t frame_limit = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  // Told the user name whose visible share count was just shown; none tells nobody.
  std::function<void(std::string_view user_name)> share_count_shown;
};

std::shared_ptr<shares::ShareDisplayHooks> make_share_display_hooks(ShareDisplaySources sources);

// After a session joined a channel: its share count in its channel memberships.
void announce_member_share_count(const session_registry::SessionRegistry& sessions,
                                 const channel_membership::ChannelRegistry& channels,
                                 const session_registry::SessionHandle& session);

}  // namespace korvane::share_display
