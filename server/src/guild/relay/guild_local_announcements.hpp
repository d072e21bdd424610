#pragma once
// This server's users as its guild peers learn of them: a UserOnline when a local user logs in
// (and whenever what the peers show of it changes), a UserOffline when it leaves. Sent to every
// connected peer without waiting; a peer whose queue cannot take the frame is dropped, the others
// still get it. A user's announcement that would repeat the last one sent is not sent again.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/link_user_presence.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::guild {

// The client text as a guild field: characters below 32, from 127 to 159 and double quotes
// removed (the text is UTF-8).
std::string sanitize_guild_client_text(std::string_view client);

// The UserOnline of a local user's presence; none for a level above 4 (the console user) or a
// nickname that is not a guild token. Counts beyond the wire's range are capped.
std::optional<UserOnline> build_user_online(std::string_view server_name, const session_registry::OnlineUserRow& user);
// The same for a user known through server links; its cloak is the flag byte's value 2.
std::optional<UserOnline> build_user_online(std::string_view server_name,
                                            const remote_user_directory::LinkUserPresence& user);

// The user's UserOnline with its shared count read afresh from the share store (which may block
// for one read): for the share store's own announcement of a changed count.
void announce_local_user_to_guild(GuildService& service, std::string_view nickname);
// The same from memory alone, for logins, terminals and cloaks, which run on connection
// threads: the shared count is the one last announced for the user, 0 for a first login.
void announce_local_presence_to_guild(GuildService& service, std::string_view nickname);
// A user known through server links carries no login time of its own: an announcement of it
// without one takes the time this server first announced the user to the guild (now, for the
// first), so that a later announcement refreshes the peers' record instead of replacing the
// login. The announcement becomes the user's last one noted in `announced`.
void stamp_link_user_login(GuildAnnouncedUsers& announced, UserOnline& online);

// The user's UserOffline (a valid guild token only).
void broadcast_user_offline_to_guild(GuildService& service, std::string_view nickname);
// As broadcast_user_offline_to_guild, but nothing for a guild user's alias that the server links
// reported back.
void broadcast_nick_notice_to_guild(GuildService& service, std::string_view nickname);

// A user known through server links came online or changed: its UserOnline to every connected
// peer, unless the name is a guild user's alias that the links reported back (or the presence
// directory cannot tell).
void broadcast_user_event_to_guild(GuildService& service, const remote_user_directory::LinkUserPresence& user);

// The name's user known through server links as the peers are to see it now, after the links
// brought it, changed it (`departed` false) or removed it (true). The directory is read afresh
// and the frame sent under one lock: the user's UserOnline while the directory holds the name,
// none for an arrival whose user has gone again, and the name's UserOffline (as
// broadcast_nick_notice_to_guild) once a departure finds the name free. The links' threads tell
// of one name after their directory changes but in no fixed order among themselves: the peers
// still end with what the directory shows, not with what the slowest thread read.
void announce_link_user_to_guild(GuildService& service, std::string_view nickname, bool departed);

// A login's first terminal is announced, a logout's last one withdrawn; a terminal that comes or
// goes beside others announces the user again when what the peers show of it changed.
void apply_local_lifecycle_to_guild(GuildService& service, const session_registry::LifecycleEvent& event);

// The guild's side of a cloak or other presence change that command execution makes.
// Announcements of one user that come while an earlier one is still being made, coalesced: at most
// one more is pending per user, made when the running one has been sent, and it reads the user's
// state then, so the last state wins. A burst of share-count changes (each reads the share store)
// from several threads then costs one read and one frame beyond the one under way, however long.
class CoalescedAnnouncements {
 public:
  // Runs `announce` now, unless an announcement of `key` is under way: then it only asks that
  // one to run once more when it ends (and returns at once).
  void run(const std::string& key, const std::function<void()>& announce);

 private:
  // By user key, while an announcement runs: whether another was asked for meanwhile.
  rt::Mutex<std::unordered_map<std::string, bool>> running_;
};

class GuildLocalAnnouncer final : public operator_notices::GuildPresenceAnnouncer {
 public:
  explicit GuildLocalAnnouncer(std::weak_ptr<GuildService> service) : service_(std::move(service)) {}
  void announce_user_presence_to_guild(std::string_view user_name) override;
  void announce_user_share_count_to_guild(std::string_view user_name) override;

 private:
  std::weak_ptr<GuildService> service_;
  CoalescedAnnouncements share_counts_;
};

}  // namespace korvane::guild
