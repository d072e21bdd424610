#pragma once
// Notices that reach every terminal of one user: a voice or channel-operator change sent to the
// terminals that sit in that channel, and a cloak change with everything that follows it (the
// operators' notice, the guild presence, the user's own terminals, the linked servers, the member
// lists of the user's channels and the hot-list watchers). Each terminal gets its text in its own
// encoding; sends never wait. Runs on the caller's task; a registry or channel lock is held only
// inside the calls that read or change them.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::operator_notices {

// The guild federation's side of a presence change; the server holds none while the guild does
// not run.
class GuildPresenceAnnouncer {
 public:
  virtual ~GuildPresenceAnnouncer() = default;
  // Sends the user's current presence (cloaked or not) to the guild peers.
  virtual void announce_user_presence_to_guild(std::string_view user_name) = 0;
  // Sends the user's presence with its shared count read again; called off the I/O threads,
  // after the count changed.
  virtual void announce_user_share_count_to_guild(std::string_view user_name) {
    announce_user_presence_to_guild(user_name);
  }
};

struct TerminalNoticeContext {
  NoticeDeliveryContext notices;  // registry, console user, payload limit, protocol language
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;  // none: no linked users
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  const channel_membership::ChannelRegistry* channels = nullptr;  // none: nobody is in a channel
  LinkTextRelay* links = nullptr;                                // none while no link service runs
  GuildPresenceAnnouncer* guild = nullptr;                       // none while the guild does not run
};

struct VoiceNotice {
  protocol_text::ProtocolLocale language = protocol_text::ProtocolLocale::En;
  std::string_view actor;
  std::string_view channel_text;
  bool voiced = false;
  bool by_server = false;
  bool channel_message = false;  // a 403 from "Server" in the channel instead of a 404
};

struct OperatorChangeNotice {
  protocol_text::ProtocolLocale language = protocol_text::ProtocolLocale::En;
  std::string_view channel_text;
  bool removed = false;
  bool channel_message = false;
};

// True when at least one terminal of the user that sits in the channel had the notice queued.
// False for a channel name that is not 1 to 32 bytes free of NUL, CR and LF.
bool notify_voice_change_terminals(const TerminalNoticeContext& context, std::string_view user_name,
                                   std::string_view channel_name, const VoiceNotice& notice);
bool notify_operator_change_terminals(const TerminalNoticeContext& context, std::string_view user_name,
                                      std::string_view channel_name, const OperatorChangeNotice& notice);

// What follows a cloak change that the user's own command made (the registry already holds the
// new state): returns the requesting terminal's notice, which the command answers with; the
// user's other terminals get theirs on their queues.
std::vector<protocol::Bytes> apply_cloak_to_terminals(const TerminalNoticeContext& context,
                                                      const session_registry::SessionHandle& session,
                                                      std::string_view user_name, std::string_view actor,
                                                      bool cloaked);

enum class CloakOutcome : std::uint8_t {
  Cloaked,
  Uncloaked,
  NoSuchUser,   // nobody of that name is online
  NotLocal,     // known only through a server link, or the session went away before the change
  NotEligible,  // below Moderator: nobody of that level is cloaked
  Unavailable,  // the registry or the remote-user directory could not be read
};

// The admin console's cloak toggle of a named local user, acting as the console user.
CloakOutcome cloak_user(const TerminalNoticeContext& context, std::string_view user_name);

}  // namespace korvane::operator_notices
