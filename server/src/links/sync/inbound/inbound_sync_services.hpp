#pragma once
// What the link-sync hook changes and whom it tells: the registries it shares with the rest of
// the server, the main database, and the hot-list watchers and the guild, which live in the
// command layer and are reached through an interface the service start-up binds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/text/key.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::link_sync_inbound {

using channel_notifications::ChannelNotification;

// A remote user's arrival or departure as hot-list watchers and the guild see it. Called after
// every lock of the hook is released.
class RemotePresenceAnnouncer {
 public:
  virtual ~RemotePresenceAnnouncer() = default;
  virtual void user_arrived(std::string_view nickname, std::uint8_t link_speed) = 0;
  // `quiet`: the watchers below Moderator are not told (the user was cloaked).
  virtual void user_departed(std::string_view nickname, std::uint8_t link_speed, bool quiet) = 0;
  // A user already known was reported again and what other servers are shown of it (its shared
  // files, its speed, its cloak) changed; no arrival: the hot lists are not told.
  virtual void user_changed(std::string_view nickname) = 0;
  // The user entered or left a channel here: a join after its arrival, a part before its
  // departure, so the guild peers hear of the user before its channels and of its channels
  // before it leaves.
  virtual void channel_membership_changed(std::string_view nickname, std::string_view channel, bool joined) = 0;
};

// One channel a remote user entered or left under the hook's locks, told once they are released.
struct ChannelMove {
  std::string nickname;
  std::string channel;
  bool joined = false;
};

struct InboundSyncServices {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
  channel_membership::ChannelRegistry channels;
  // The registered channels with the registry, through which a link's initial voices are set
  // and stored; none: they are not applied.
  std::shared_ptr<const channel_list::ChannelListService> channel_list;
  // Held while a link's initial voices are written, so that two links' writes do not race for
  // the stored list's revision. Taken under the user-ownership lock.
  std::shared_ptr<std::mutex> voice_persistence = std::make_shared<std::mutex>();
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RemotePresenceAnnouncer> announcer;  // none: nobody beyond the channels is told
  // Channel join and part notices; none: straight to the members' queues.
  std::function<void(std::vector<ChannelNotification>)> deliver_notifications;
  std::ostream* diagnostics = &std::cerr;
  // The language and frame limit of the notices this server renders for what links report (a
  // user a linked server removed).
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t max_frame_length = 65535;
  // The recent-address window of logins: the address of a low-level session a linked server
  // removed; none: not recorded.
  std::function<void(std::array<std::uint8_t, 4>)> record_address;

  std::ostream& log() const { return *diagnostics; }
};

// Hands the collected notices to their members, grouped by recipient, with one drop line for
// "channel-membership" when some could not be delivered.
void deliver_channel_membership_notifications(const InboundSyncServices& services,
                                              std::vector<ChannelNotification> notifications);

// The moves of one direction (joins or parts), in order, to the announcer.
void announce_channel_moves(const InboundSyncServices& services, const std::vector<ChannelMove>& moves, bool joined);

}  // namespace korvane::link_sync_inbound
