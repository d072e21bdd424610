#pragma once
// What the operator changes of a user's standing use of the runtime, the actor re-check they all
// make after their waits, and the pieces they share: the status of a command, the origin of a
// linked actor, the link broadcaster slot and the refusal reply.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "messages/links/ordered_change.hpp"
#include "messages/notice.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::operator_standing {

class UserStateOrders;

// Applied: changed. Refused: refused with a reply text. Abandoned: stopped without a reply (the
// target or the actor changed meanwhile, a lock was poisoned or a store step failed).
enum class OperatorCommandStatus : std::uint8_t { Applied = 0, Refused = 1, Abandoned = 2 };

// The linked server a remote actor is on, as the remote-user directory binds its users.
struct ActorOrigin {
  remote_user_directory::ServerId server_id = 0;
  remote_user_directory::LinkId link = 0;
};

// A user the linked servers protect: attached to one of them, whose console alone may change it.
struct AttachedLinkUser {
  std::string user_name;
  std::string hostname;  // the linked server the user is attached to
  std::string console;   // that server's console user
};

// The server links' side of a client command passed on to them.
class LinkBroadcaster {
 public:
  virtual ~LinkBroadcaster() = default;
  virtual rt::Awaitable<std::vector<AttachedLinkUser>> attached_link_users() = 0;
  // True once sent (or skipped when `skip` is set); false when it could not be sent.
  virtual rt::Awaitable<bool> broadcast_client_message(std::uint16_t type, std::string sender, std::string payload,
                                                       bool utf8, bool skip) = 0;
  // The same with the order of the change, for the peers that read one; without an override,
  // sent without it.
  virtual rt::Awaitable<bool> broadcast_ordered_client_message(std::uint16_t type, std::string sender,
                                                               std::string payload, bool utf8,
                                                               protocol::ChangeOrder order);
};

// The entry whose user name equals `name` under the name-key fold; none when no entry does.
const AttachedLinkUser* find_attached_link_user(const std::vector<AttachedLinkUser>& attached, std::string_view name);

// Installed while server links run; the broadcaster may already be gone.
class LinkBroadcasterSlot {
 public:
  void install(std::weak_ptr<LinkBroadcaster> broadcaster);
  std::shared_ptr<LinkBroadcaster> take() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<LinkBroadcaster> broadcaster_;
};

struct StandingContext {
  operator_notices::NoticeDeliveryContext notices;  // registry, console user, server name, payload, language
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory;
  std::shared_ptr<login_auth::LoginAuthService> accounts;
  std::shared_ptr<LinkBroadcasterSlot> link_broadcaster;  // none: no server links
  std::function<void(std::string)> account_sync;          // the account-sync queue; empty: not consumed
  std::optional<channel_membership::ChannelRegistry> channels;  // none: no channels to project into
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;  // none: the built-in names
  // The orders of the bans and muzzles changed here and on the linked servers; none: every change
  // applies as it comes.
  std::shared_ptr<UserStateOrders> orders;

  user_lookup::LookupContext lookup() const;
};

// Whether the actor still acts with that level: its live session under exactly that display name
// and level; else, with an origin, a remote user of that name bound to that origin at that level;
// else level 5 under the console user's name (case-folded). False on any lock failure.
bool confirm_actor_authority(const StandingContext& context,
                             const std::optional<session_registry::SessionHandle>& actor_session,
                             std::string_view actor_name, std::uint64_t actor_level,
                             const std::optional<ActorOrigin>& origin);

// A refusal's reply to the actor, the text encoded for the actor's connection: along the reply
// route when there is one, else a 404 unless the actor session hides ERROR; nothing without a
// route and an actor session, or when the text does not encode.
std::vector<protocol::Bytes> refusal_replies(const StandingContext& context,
                                             const std::optional<session_registry::SessionHandle>& actor_session,
                                             const std::optional<protocol::NoticeTarget>& reply_route, bool utf8,
                                             std::string_view text);

}  // namespace korvane::operator_standing
