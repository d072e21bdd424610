#include "commands/operator_standing/set_user_level.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "links/extension/change_order.hpp"
#include "storage/accounts/login_address.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "storage/db/random_uuid.hpp"
#include "name_key.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "commands/user_lookup/shared_lookups.hpp"
#include "wire_text.hpp"

namespace korvane::operator_standing {
namespace {

using protocol_text::Key;
using session_registry::LocalTarget;

constexpr std::uint64_t kLevelModerator = 2;
constexpr std::uint64_t kLevelAdmin = 3;
constexpr std::uint64_t kLevelElite = 4;
constexpr std::uint64_t kLevelConsole = 5;
constexpr std::uint16_t kSetLevelType = 606;
// The account's state bits that a linked user's flags stand for: muzzled and cloaked.
constexpr std::uint64_t kStoredMuzzledBit = 0x1;
constexpr std::uint64_t kStoredCloakedBit = 0x8;

// What the resolution found and the re-reads confirmed, kept while the operation runs.
struct LevelTarget {
  std::uint64_t level = 0;
  std::string name;  // the display name (local) or the nickname as received (remote)
  std::optional<LocalTarget> local;
  std::optional<session_registry::SessionRegistry::IdentityWithPassword> identity;
  std::vector<std::string> channels;
  std::optional<remote_user_directory::RemoteUser> remote;
  bool online() const { return local || remote; }
};

SetUserLevelOutcome level_refusal(const StandingContext& context, const SetUserLevelRequest& request,
                                  std::string_view text) {
  return SetUserLevelOutcome{
      .replies = refusal_replies(context, request.actor_session, request.reply_route, request.utf8, text),
      .status = OperatorCommandStatus::Refused};
}

SetUserLevelOutcome level_refusal(const StandingContext& context, const SetUserLevelRequest& request, Key key) {
  return level_refusal(context, request, protocol_text::render_protocol_text(key, context.notices.locale, {}));
}

SetUserLevelOutcome level_abandoned() {
  return SetUserLevelOutcome{.replies = {}, .status = OperatorCommandStatus::Abandoned};
}

std::string level_name_of(const std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>>& level_names,
                          std::uint64_t level) {
  const auto capped = static_cast<std::uint8_t>(std::min(level, kLevelConsole));
  if (level_names) return user_lookup::level_display_name(*level_names, capped);
  return open_nap_settings::kBuiltInLevelNames[capped];
}

std::string shown_level_name(const StandingContext& context, std::uint64_t level) {
  return level_name_of(context.level_names, level);
}

SetUserLevelOutcome protected_link_refusal(const StandingContext& context, const SetUserLevelRequest& request,
                                           const AttachedLinkUser& entry, std::uint64_t level,
                                           std::string_view target) {
  const std::string level_name = shown_level_name(context, level);
  return level_refusal(context, request,
                       protocol_text::render_protocol_text(Key::UNREGISTER_PROTECTED_LINK, context.notices.locale,
                                                           {{"level_name", level_name},
                                                            {"target", target},
                                                            {"hostname", entry.hostname},
                                                            {"console", entry.console}}));
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The last IPv4 address of a session (a presence byte, then the four octets) as the accounts
// store it; 0 without one.
std::int64_t stored_ipv4_of(const session_registry::CommittedIdentity& identity) {
  const auto& field = identity.ipv4_field;
  if (field[0] != 1) return 0;
  return accounts::LoginAddress::v4({field[1], field[2], field[3], field[4]}).ipv4_number().value_or(0);
}

// The account record of an online target, written as it is now with the new level.
std::optional<accounts::AccountWrite> level_account_write(const LevelTarget& target,
                                                          const std::optional<accounts::RegisteredUser>& account,
                                                          std::uint8_t new_level, std::string_view actor,
                                                          std::int64_t now) {
  accounts::AccountWrite write;
  write.level = new_level;
  write.username = target.name;
  write.created_by = std::string(actor);
  write.last_set_by = std::string(actor);
  write.last_seen = now;
  if (account) {
    write.expected = accounts::ExpectedAccount{account->id, account->level};
  } else {
    auto id = db::random_uuid_v4();
    if (!id) return std::nullopt;
    write.new_id = *id;
  }
  const std::uint64_t stored_bits = account ? account->state_bits : 0;
  if (target.identity) {
    const auto& identity = target.identity->identity;
    write.credential = protocol::SecretBytes(target.identity->login_password.expose().view());
    write.downloads = static_cast<std::int64_t>(identity.downloads_total);
    write.uploads = static_cast<std::int64_t>(identity.uploads_total);
    write.last_ipv4 = stored_ipv4_of(identity);
    write.state_bits = static_cast<std::int64_t>(user_lookup::pack_session_flag_bits(
        stored_bits, user_lookup::stored_flags_of(identity), target.identity->hides_whois));
    write.wallop_preference =
        identity.hides_wallop ? accounts::WallopPreference::Hidden : accounts::WallopPreference::Visible;
  } else {
    const auto& remote = *target.remote;
    // A linked user's credential is the SlavaNap form that links carry.
    write.credential = protocol::SecretBytes(std::string_view(*remote.credential));
    write.slavanap_encoded = true;
    write.downloads = account ? static_cast<std::int64_t>(account->downloads) : 0;
    write.uploads = account ? static_cast<std::int64_t>(account->uploads) : 0;
    std::uint64_t bits = stored_bits & ~(kStoredMuzzledBit | kStoredCloakedBit);
    if (remote.muzzled) bits |= kStoredMuzzledBit;
    if ((remote.mode_flags & remote_user_directory::kCloakedModeFlag) != 0) bits |= kStoredCloakedBit;
    write.state_bits = static_cast<std::int64_t>(bits);
  }
  return write;
}

void tell_level_change(const StandingContext& context, const SetUserLevelRequest& request, std::string_view target,
                       std::uint8_t level) {
  const std::string level_name = shown_level_name(context, level);
  const std::string level_text = std::to_string(level);
  const std::string text =
      request.actor_is_server
          ? protocol_text::render_level1_text(context.notices.locale, context.notices.server_name.name(), target, level,
                                              level_name)
          : protocol_text::render_protocol_text(Key::USER_LEVEL_CHANGED_WALLOP, context.notices.locale,
                                                {{"actor", request.actor_name},
                                                 {"target", target},
                                                 {"level_name", level_name},
                                                 {"level", level_text}});
  operator_notices::OperatorNotice notice{
      .kind = operator_notices::NoticeKind::levelChange,
      .actor_is_user = !request.actor_is_server,
      .actor = request.actor_is_server ? context.notices.server_name.name() : request.actor_name,
      .target = std::string(target),
      .fields = {}};
  operator_notices::add_notice_field_owned(notice, operator_notices::NoticeField::level,
                                           level_name + " (" + level_text + ")");
  operator_notices::send_level_wallop(context.notices, text, std::move(notice));
}

}  // namespace

void tell_level_change_lost(const operator_notices::NoticeDeliveryContext& notices,
                            const std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>>& level_names,
                            std::string_view winner, std::string_view target, std::uint8_t level) {
  const std::string level_name = level_name_of(level_names, level);
  const std::string text =
      login_auth::render_level_change_lost(notices.locale, target, winner, level_name, std::to_string(level));
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::levelChange,
                                          .actor_is_user = false,
                                          .actor = std::string(winner),
                                          .target = std::string(target),
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, text);
  operator_notices::send_level_wallop(notices, text, std::move(notice));
}

rt::Awaitable<SetUserLevelOutcome> set_user_level(StandingContext context, SetUserLevelRequest request) {
  if (request.actor_level < kLevelModerator) co_return level_refusal(context, request, Key::PERMISSION_DENIED_BODY);
  if (!request.arguments) co_return level_refusal(context, request, Key::SET_USER_LEVEL_INVALID_ARGUMENTS);
  const SetUserLevelArguments& arguments = *request.arguments;
  const auto decoded_target = protocol::decode_wire_text(arguments.target, request.utf8);
  const auto decoded_level = protocol::decode_wire_text(arguments.level, request.utf8);
  if (!decoded_target || !decoded_level) {
    co_return level_refusal(context, request, Key::SET_USER_LEVEL_INVALID_ARGUMENTS);
  }
  const std::string& target_name = *decoded_target;
  const int parsed = operator_notices::parse_level_word(arguments.level);
  if (parsed < 0) {
    co_return level_refusal(context, request,
                            protocol_text::render_protocol_text(Key::INVALID_LEVEL, context.notices.locale,
                                                                {{"level", *decoded_level}}));
  }
  const auto new_level = static_cast<std::uint8_t>(parsed);
  if (new_level >= request.actor_level) co_return level_refusal(context, request, Key::PERMISSION_DENIED_BODY);

  auto broadcaster = context.link_broadcaster ? context.link_broadcaster->take() : nullptr;
  // Read from the link state before the turn: the turn holds no wait on the links' reads.
  std::vector<AttachedLinkUser> attached;
  if (!request.origin && broadcaster) attached = co_await broadcaster->attached_link_users();

  // One level change of an account at a time: the weighing against the account's order and the
  // writes go together, so a later change in the network's order is never undone by an earlier
  // one here. Waited for without the command's slot; changes of other accounts go on meanwhile.
  login_auth::AccountChangeOrders& orders = context.accounts->level_orders();
  auto waiting = orders.in_turn(target_name, request.slot_scope);
  const login_auth::AccountChangeOrders::InTurn in_turn = co_await std::move(waiting);
  if (request.order && !link_extension::order_wins(*request.order, orders.held(target_name))) co_return level_abandoned();

  auto resolved = user_lookup::resolve_operator_target(context.lookup(), target_name);
  if (!resolved) co_return level_abandoned();
  const AttachedLinkUser* protected_entry = find_attached_link_user(attached, target_name);

  LevelTarget target;
  if (*resolved) {
    target.level = (*resolved)->level;
    target.name = (*resolved)->name;
    if (target.level >= request.actor_level) co_return level_refusal(context, request, Key::PERMISSION_DENIED_BODY);
    if (!request.origin && target.level >= kLevelAdmin && new_level != kLevelElite && protected_entry) {
      co_return protected_link_refusal(context, request, *protected_entry, target.level, target.name);
    }
    if (auto* local = std::get_if<LocalTarget>(&(*resolved)->terminal)) {
      // A registered user's session keeps no login password (its account holds the credential):
      // only its level is read here, and the account's level is changed in place below.
      auto identity = context.notices.registry->session_identity_with_password(local->handle);
      if (!identity) co_return level_abandoned();
      if (!*identity && local->snapshot.identity.level != target.level) co_return level_abandoned();
      if (*identity && (*identity)->identity.level != target.level) co_return level_abandoned();
      if (context.channels) {
        auto channels = channel_membership::snapshot_session_channels(*context.channels, local->handle);
        if (!channels) co_return level_abandoned();
        target.channels = std::move(*channels);
      }
      if (*identity) target.identity = std::move(**identity);
      target.local = std::move(*local);
    } else {
      const auto& seen = std::get<user_lookup::RemoteTerminal>((*resolved)->terminal).user;
      auto again = context.directory->find_remote_user(seen.nickname);
      if (!again || !*again || (*again)->server_id != seen.server_id || (*again)->link != seen.link ||
          (*again)->level != target.level || !(*again)->credential) {
        co_return level_abandoned();
      }
      if (context.channels) {
        auto channels = context.directory->remote_user_channels(seen.nickname);
        if (!channels) co_return level_abandoned();
        target.channels = std::move(*channels);
      }
      target.remote = std::move(**again);
    }
  }

  auto account = co_await login_auth::find_account_for_operator(*context.accounts, target_name);
  if (!account) co_return level_abandoned();
  if (!target.online()) {
    if (!*account) co_return level_refusal(context, request, Key::SET_USER_LEVEL_NO_SUCH_USER);
    const auto& stored = **account;
    if (stored.level >= request.actor_level) co_return level_refusal(context, request, Key::PERMISSION_DENIED_BODY);
    if (!request.origin && stored.level >= kLevelAdmin && new_level != kLevelElite && protected_entry) {
      co_return protected_link_refusal(context, request, *protected_entry, stored.level, stored.username);
    }
  }
  if (!request.origin && (new_level == kLevelAdmin || new_level >= kLevelConsole) && protected_entry) {
    const std::string& shown = target.online() ? target.name : *account ? (*account)->username : target_name;
    co_return protected_link_refusal(context, request, *protected_entry, new_level, shown);
  }
  if (!confirm_actor_authority(context, request.actor_session, request.actor_name, request.actor_level,
                               request.origin)) {
    co_return level_abandoned();
  }
  const std::int64_t now = unix_seconds_now();

  if (!target.online()) {
    auto stored = co_await login_auth::set_level_if_unchanged(*context.accounts, (*account)->id, new_level,
                                                              (*account)->level, request.actor_name,
                                                              login_auth::AccountChangeNotice::LeaveToCaller);
    if (!stored) co_return level_abandoned();
  } else {
    std::vector<channel_notifications::ChannelNotification> batch;
    if (context.channels) {
      const channel_membership::LevelVisibilityTarget shown{
          .nick = target.name,
          .channels = target.channels,
          .local = target.local.has_value(),
          .share_count = 0,
          .link_speed = target.remote ? target.remote->speed : std::uint8_t{0}};
      auto projected =
          channel_membership::project_channel_visibility(*context.channels, shown, target.level, new_level);
      if (!projected) {
        operator_notices::write_diagnostic(context.notices.diagnostics,
                                           "KORVANE_SET_USER_LEVEL_DEGRADED channel-visibility");
        co_return level_abandoned();
      }
      batch = std::move(*projected);
    }
    std::optional<accounts::AccountId> written;
    if (target.local && !target.identity) {
      // A registered session: its stored level changes by compare-and-set, the credential stays.
      if (!*account) co_return level_abandoned();
      auto stored = co_await login_auth::set_level_if_unchanged(*context.accounts, (*account)->id, new_level,
                                                                (*account)->level, request.actor_name,
                                                                login_auth::AccountChangeNotice::LeaveToCaller);
      if (!stored) co_return level_abandoned();
      written = (*account)->id;
    } else {
      auto write = level_account_write(target, *account, new_level, request.actor_name, now);
      if (!write) co_return level_abandoned();
      auto wrote = co_await login_auth::write_account_for_operator(*context.accounts, request.slot_scope,
                                                                   std::move(*write),
                                                                   login_auth::AccountChangeNotice::LeaveToCaller);
      if (!wrote) co_return level_abandoned();
      written = *wrote;
    }

    if (target.remote) {
      std::optional<remote_user_directory::RemoteLevelActor> actor;
      if (request.origin) {
        actor = remote_user_directory::RemoteLevelActor{
            .name = request.actor_name, .link = request.origin->link, .server_id = request.origin->server_id};
      }
      auto updated = context.directory->update_remote_user_level(target.remote->nickname, target.remote->link,
                                                                 target.remote->server_id, request.actor_level,
                                                                 target.level, new_level, actor);
      if (!updated || *updated != remote_user_directory::RemoteLevelResult::Updated) co_return level_abandoned();
    } else {
      const session_registry::CommandActor actor{
          .session = request.actor_session,
          .level = static_cast<std::uint8_t>(std::min<std::uint64_t>(request.actor_level, 0xFF))};
      auto changed = context.notices.registry->change_session_level(
          actor, target.local->handle, static_cast<std::uint8_t>(target.level), new_level, *written);
      if (!changed || !std::holds_alternative<session_registry::LevelChanged>(*changed)) co_return level_abandoned();
      if (context.channels &&
          !channel_membership::project_channel_member_level(*context.channels, target.name, new_level)) {
        operator_notices::write_diagnostic(context.notices.diagnostics,
                                           "KORVANE_SET_USER_LEVEL_DEGRADED channel-member-level-projection");
      }
    }
    channel_notifications::PendingChannelNotifications notices(std::move(batch));
    channel_notifications::flush_membership_notices(notices);
  }

  // A change made here, or heard without an order, is the latest: its order passes the one held.
  login_auth::AccountChangeOrder taken =
      request.order ? *request.order
                    : link_extension::next_local_order(link_extension::change_clock_millis(),
                                                       context.notices.server_name.name(), orders.held(target_name));
  const std::optional<login_auth::AccountChangeOrder> displaced = orders.take(target_name, taken, !request.origin);
  co_await login_auth::keep_account_change_order(*context.accounts, accounts::AccountOrderPart::Level, target_name,
                                                 taken);

  // The 606 is queued on the links before the account is queued for them (the account writes
  // above leave that to this step), so the account reaches the linked servers after the 606.
  // The other way round, the user's own server took the account first and announced him again
  // with the level he still had there, which undid the change on the servers the 606 had
  // already passed. A change that came from a link queues no account: its origin did.
  if (broadcaster) {
    bool sent = false;
    if (request.origin) {
      sent = co_await broadcaster->broadcast_client_message(kSetLevelType, request.actor_name, arguments.payload,
                                                            request.utf8, true);
    } else {
      sent = co_await broadcaster->broadcast_ordered_client_message(kSetLevelType, request.actor_name,
                                                                    arguments.payload, request.utf8, std::move(taken));
    }
    if (!sent) {
      operator_notices::write_diagnostic(context.notices.diagnostics,
                                         "KORVANE_SET_USER_LEVEL_DEGRADED link-broadcast");
    }
  }
  if (!request.origin) {
    // The account's name as the write above stored it.
    std::string stored_name = target.online() ? target.name : *account ? (*account)->username : target_name;
    if (context.account_sync) {
      context.account_sync(std::move(stored_name));
    } else if (const auto& observer = context.accounts->account_changes(); observer) {
      observer(stored_name, false);
    }
  }
  tell_level_change(context, request, target_name, new_level);
  if (displaced && request.order) {
    tell_level_change_lost(context.notices, context.level_names, request.order->server, target_name, new_level);
  }
  co_return SetUserLevelOutcome{.replies = {}, .status = OperatorCommandStatus::Applied};
}

}  // namespace korvane::operator_standing
