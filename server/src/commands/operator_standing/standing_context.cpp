#include "commands/operator_standing/standing_context.hpp"

#include <algorithm>

#include "name_key.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "wire_text.hpp"

namespace korvane::operator_standing {

const AttachedLinkUser* find_attached_link_user(const std::vector<AttachedLinkUser>& attached, std::string_view name) {
  const std::string folded = encoding::lowercase_chars(name);
  const auto found = std::find_if(attached.begin(), attached.end(), [&](const AttachedLinkUser& user) {
    return encoding::lowercase_chars(user.user_name) == folded;
  });
  return found == attached.end() ? nullptr : &*found;
}

namespace {
constexpr std::uint64_t kConsoleLevel = 5;
}  // namespace

void LinkBroadcasterSlot::install(std::weak_ptr<LinkBroadcaster> broadcaster) {
  const std::lock_guard lock(mutex_);
  broadcaster_ = std::move(broadcaster);
}

std::shared_ptr<LinkBroadcaster> LinkBroadcasterSlot::take() const {
  const std::lock_guard lock(mutex_);
  return broadcaster_.lock();
}

rt::Awaitable<bool> LinkBroadcaster::broadcast_ordered_client_message(std::uint16_t type, std::string sender,
                                                                      std::string payload, bool utf8,
                                                                      protocol::ChangeOrder order) {
  (void)order;
  co_return co_await broadcast_client_message(type, std::move(sender), std::move(payload), utf8, false);
}

user_lookup::LookupContext StandingContext::lookup() const {
  return {.registry = notices.registry,
          .directory = directory,
          .console_nick = notices.console_nick,
          .console_speed = nullptr,
          .max_payload = notices.max_payload,
          .link_route_hook = nullptr};
}

bool confirm_actor_authority(const StandingContext& context,
                             const std::optional<session_registry::SessionHandle>& actor_session,
                             std::string_view actor_name, std::uint64_t actor_level,
                             const std::optional<ActorOrigin>& origin) {
  if (actor_session) {
    auto snapshot = context.notices.registry->snapshot_session(*actor_session);
    if (!snapshot || !*snapshot) return false;
    const auto& identity = (*snapshot)->identity;
    return identity.display_name == actor_name && identity.level == actor_level;
  }
  if (origin) {
    if (!context.directory) return false;
    auto remote = context.directory->find_remote_user(actor_name);
    if (!remote || !*remote) return false;
    const auto& user = **remote;
    return user.link == origin->link && user.server_id == origin->server_id && user.level == actor_level;
  }
  if (actor_level != kConsoleLevel) return false;
  const std::string console = operator_notices::console_nickname(context.notices);
  return !console.empty() && encoding::lowercase_chars(console) == encoding::lowercase_chars(actor_name);
}

std::vector<protocol::Bytes> refusal_replies(const StandingContext& context,
                                             const std::optional<session_registry::SessionHandle>& actor_session,
                                             const std::optional<protocol::NoticeTarget>& reply_route, bool utf8,
                                             std::string_view text) {
  if (!actor_session && !reply_route) return {};
  const auto encoded = protocol::encode_wire_text(text, utf8);
  if (!encoded) return {};
  const session_registry::SessionHandle* requester = actor_session ? &*actor_session : nullptr;
  return operator_notices::error_reply_frames(*context.notices.registry, requester, encoded->view(), reply_route,
                                              utf8, context.notices.max_payload);
}

}  // namespace korvane::operator_standing
