#pragma once
// The voice notice for the channel operators that linked servers hold in a channel: VOICE4 (a
// user gave it) or VOICE5 (a server did) as a 403 from "Server" in the channel, rendered in the
// server's protocol language and encoded for each operator's server, sent through the link that
// owns the operator. Used when a voice changes here, by a user here or by a linked server's
// event. Each failure writes its line and the other operators are still told.

#include <functional>
#include <string>
#include <string_view>

#include "commands/user_lookup/lookup_context.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/awaitable.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::operator_notices {

struct RemoteVoiceNoticeContext {
  user_lookup::LookupContext lookup;  // its directory lists the linked members; none: nobody is told
  const channel_membership::ChannelRegistry* channels = nullptr;
  protocol_text::ProtocolLocale language = protocol_text::ProtocolLocale::En;
  std::function<void(std::string_view)> write_line;  // each line without its line feed
};

// `actor_shown` names the actor as the notice shows it; it is asked only once there is an
// operator to tell. The target is shown under its name in the channel (its alias in an
// anonymous channel). Nothing happens without a channel registry.
rt::Awaitable<void> notify_remote_voice_operators(RemoteVoiceNoticeContext context, std::string channel,
                                                  std::function<std::string()> actor_shown, std::string target,
                                                  bool given, bool by_server);

}  // namespace korvane::operator_notices
