// Registration of an account by an operator, by the console and by the user for its own name.

#include "commands/moderation/register_user.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "arguments.hpp"
#include "base/security/credential_form.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/chat_commands.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/shared_lookups.hpp"
#include "links/extension/change_order.hpp"
#include "commands/text_arguments/text_commands.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "storage/accounts/login_address.hpp"
#include "storage/db/random_uuid.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;

// 2000-01-01 05:00:00 UTC, the last-seen time of an account nobody has logged in with yet.
constexpr std::int64_t kNeverSeen = 946702800;

// The account the registration writes, with what the steps after the store need.
struct Registration {
  accounts::AccountWrite write;
  std::optional<session_registry::SessionHandle> local_session;  // the live session to project onto
  bool muzzled = false;
};

std::optional<std::string> decoded(std::string_view bytes, bool utf8) { return protocol::decode_wire_text(bytes, utf8); }

// An online local user's account as its session stands: level, password, totals and flags.
std::optional<accounts::AccountWrite> live_account_write(const session_registry::SessionRegistry::IdentityWithPassword& live,
                                                         std::uint8_t level, std::string_view creator,
                                                         std::int64_t now) {
  const auto& identity = live.identity;
  auto id = db::random_uuid_v4();
  if (!id) return std::nullopt;
  accounts::AccountWrite write;
  write.new_id = *id;
  write.level = level;
  write.username = identity.display_name;
  write.credential = protocol::SecretBytes(live.login_password.expose().view());
  write.created_by = std::string(creator);
  write.last_set_by = std::string(creator);
  write.last_seen = now;
  // The last IPv4 address (a presence byte, then the four octets) as the accounts store it.
  const auto& field = identity.ipv4_field;
  if (field[0] == 1) {
    write.last_ipv4 = accounts::LoginAddress::v4({field[1], field[2], field[3], field[4]}).ipv4_number().value_or(0);
  }
  write.downloads = static_cast<std::int64_t>(identity.downloads_total);
  write.uploads = static_cast<std::int64_t>(identity.uploads_total);
  write.state_bits = static_cast<std::int64_t>(user_lookup::pack_session_flag_bits(
      0, user_lookup::stored_flags_of(identity), live.hides_whois));
  write.wallop_preference = identity.hides_wallop ? accounts::WallopPreference::Hidden : accounts::WallopPreference::Visible;
  return write;
}

// A linked user's account: the SlavaNap credential its link carried, at its level.
std::optional<accounts::AccountWrite> remote_account_write(const remote_user_directory::RemoteUser& user,
                                                           std::string_view creator, std::int64_t now) {
  if (!user.credential) return std::nullopt;
  auto id = db::random_uuid_v4();
  if (!id) return std::nullopt;
  accounts::AccountWrite write;
  write.new_id = *id;
  write.level = static_cast<std::uint8_t>(std::min(user.level, kLevelConsole));
  write.username = user.nickname;
  write.credential = protocol::SecretBytes(std::string_view(*user.credential));
  write.slavanap_encoded = true;
  write.created_by = std::string(creator);
  write.last_set_by = std::string(creator);
  write.last_seen = now;
  return write;
}

bool same_name(std::string_view a, std::string_view b) { return encoding::lowercase_chars(a) == encoding::lowercase_chars(b); }

// The account from the arguments (the branch with a password).
std::variant<Registration, OperatorCommandResult> account_from_arguments(const ModerationContext& context,
                                                                         const RegisterUserCommand& command,
                                                                         const std::string& user) {
  const ModerationActor& actor = command.actor;
  const RegisterUserMessage& message = *command.message;
  const std::string level_text = message.level.value_or("1");
  const int level = operator_notices::parse_level_word(level_text);
  if (level < 0) {
    const std::string shown = decoded(level_text, actor.utf8).value_or(std::string());
    return refused(context, actor, render(context, Key::INVALID_LEVEL, {{"level", shown}}));
  }
  // Nobody registers a Leech, and nobody a level of its own or above.
  if (static_cast<std::uint64_t>(level) < kLevelUser || static_cast<std::uint64_t>(level) >= actor.level) {
    return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  }
  const auto name_mode = context.user_name_mode ? context.user_name_mode() : accounts::UserNameMode::Ascii;
  if (!accounts::validate_user_name(user, name_mode) ||
      user_lookup::is_nickname_unavailable(context.reserved_names, user)) {
    return refused(context, actor, render(context, Key::REGISTER_INVALID_USERNAME, {{"username", user}}));
  }
  auto id = db::random_uuid_v4();
  if (!id) return result_of(ModerationOutcome::Failed);
  Registration registration;
  auto& write = registration.write;
  write.new_id = *id;
  write.level = static_cast<std::uint8_t>(level);
  write.username = user;
  write.credential = protocol::SecretBytes(message.password->expose().view());
  write.created_by = actor.name;
  write.last_set_by = actor.name;
  // An account made from arguments was never seen: it carries the fixed first-seen time.
  write.last_seen = kNeverSeen;
  return registration;
}

// The account from the live user (the branch without a password).
std::variant<Registration, OperatorCommandResult> account_from_live_user(const ModerationContext& context,
                                                                         const RegisterUserCommand& command,
                                                                         const std::string& user, std::int64_t now) {
  const ModerationActor& actor = command.actor;
  auto target = user_lookup::resolve_operator_target(context.standing.lookup(), user);
  if (!target) return result_of(ModerationOutcome::Failed);
  if (!*target) return refused(context, actor, render_offline_text(context, user));
  const std::uint64_t live_level = (*target)->level;
  // An operator makes permanent only a level it outranks; the service's registration of the
  // user's own name keeps at most User, whatever the session was raised to.
  if (!command.self_registration && actor.level != kLevelConsole && live_level >= actor.level) {
    return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  }
  const std::uint64_t level = command.self_registration ? std::min(live_level, kLevelUser) : live_level;
  Registration registration;
  if (const auto* local = std::get_if<session_registry::LocalTarget>(&(*target)->terminal)) {
    auto live = context.standing.notices.registry->session_identity_with_password(local->handle);
    if (!live || !*live) return result_of(ModerationOutcome::Failed);
    auto write = live_account_write(**live, static_cast<std::uint8_t>(level), actor.name, now);
    if (!write) return result_of(ModerationOutcome::Failed);
    registration.write = std::move(*write);
    registration.local_session = local->handle;
    registration.muzzled = (*live)->identity.muzzled;
  } else {
    const auto& remote = std::get<user_lookup::RemoteTerminal>((*target)->terminal).user;
    // Read once more: the account is made from the entry only while the same server reports it
    // through the same link session, so a user that left or was taken over meanwhile is not
    // registered with another's credential.
    if (!context.standing.directory) return result_of(ModerationOutcome::Failed);
    auto again = context.standing.directory->find_remote_user(remote.nickname);
    if (!again || !*again || (*again)->server_id != remote.server_id || (*again)->link != remote.link) {
      return result_of(ModerationOutcome::Failed);
    }
    auto write = remote_account_write(**again, actor.name, now);
    if (!write) return result_of(ModerationOutcome::Failed);
    registration.write = std::move(*write);
  }
  return registration;
}

// The account as the linked servers receive it, with the registration's order.
accounts::LinkAccountRecord ordered_account_record(const accounts::AccountWrite& write,
                                                   const login_auth::RegistrationOrder& order) {
  accounts::LinkAccountRecord record;
  record.level = write.level;
  record.username = write.username;
  record.downloads = write.downloads;
  record.uploads = write.uploads;
  record.last_ipv4 = write.last_ipv4;
  record.last_seen = write.last_seen;
  record.state_bits = write.state_bits;
  record.credential = write.slavanap_encoded ? protocol::SecretBytes(write.credential.expose().view())
                                             : security::slavanap_encode_password(write.credential);
  record.registered_at_ms = order.millis;
  record.registered_on = order.server;
  return record;
}

// The server whose earlier registration of the name stands.
std::string name_of_winner(login_auth::LoginAuthService& accounts_service, std::string_view name) {
  const auto known = accounts_service.registration_orders().known(name);
  return known ? known->server : std::string();
}

// Hands the registration to the linked servers; no broadcaster: it stays here.
rt::Awaitable<void> relay_registration(const ModerationContext& context, const RegisterUserCommand& command) {
  const RegisterUserMessage& message = *command.message;
  if (!message.raw) {
    write_line(context, "KORVANE_ADMIN_REGISTER_DEGRADED link-argument-quote");
    co_return;
  }
  auto text = decoded(message.raw->expose().view(), command.actor.utf8);
  if (!text) co_return;
  auto broadcaster = privileged_link_broadcast::upgrade_link_broadcaster(context.links.slot.get());
  if (!broadcaster) co_return;
  auto relaying = broadcaster->relay_privileged_command(protocol::kRegisterUserType, command.actor.name,
                                                        std::move(*text), command.pass_through ? 1 : 0);
  auto relayed = co_await std::move(relaying);
  if (!relayed) write_line(context, "KORVANE_ADMIN_REGISTER_DEGRADED link-broadcast");
}

}  // namespace

rt::Awaitable<OperatorCommandResult> execute_register_user(ModerationContext context, RegisterUserCommand command) {
  const ModerationActor& actor = command.actor;
  const auto& accounts_service = context.standing.accounts;
  if (!context.standing.notices.registry || !accounts_service) co_return result_of(ModerationOutcome::Failed);
  if (!command.message) co_return refused(context, actor, Key::WRONG_NUMBER_OF_ARGUMENTS);
  const RegisterUserMessage& message = *command.message;
  const bool own_name = command.self_registration && !message.password && same_name(message.user, actor.name);
  if (actor.level < kLevelModerator && !own_name) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  if (command.self_registration && !own_name) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  auto user = decoded(message.user, actor.utf8);
  if (!user) co_return refused(context, actor, Key::WRONG_NUMBER_OF_ARGUMENTS);
  if (message.password) {
    const std::string_view password = message.password->expose().view();
    const bool long_enough = !context.password_minimum_length ||
                             text_arguments::password_meets_minimum(*context.password_minimum_length,
                                                                              password, actor.utf8);
    if (!long_enough ||
        !operator_notices::is_password_permitted(context.password_deny_list.get(), password, message.user, actor.utf8)) {
      co_return refused(context, actor, Key::WRONG_NUMBER_OF_ARGUMENTS);
    }
  }
  auto built = message.password ? account_from_arguments(context, command, *user)
                                : account_from_live_user(context, command, *user, unix_now());
  if (auto* answer = std::get_if<OperatorCommandResult>(&built)) co_return std::move(*answer);
  Registration registration = std::get<Registration>(std::move(built));

  auto finding = login_auth::find_account_for_operator(*accounts_service, *user);
  auto found = co_await std::move(finding);
  if (!found) co_return result_of(ModerationOutcome::Failed);
  if (*found) {
    const auto& existing = **found;
    const std::string text =
        message.password ? render(context, Key::REGISTER_EXISTS, {{"username", *user}})
                         : render(context, Key::REGISTER_ALREADY_ONLINE,
                                  {{"username", existing.username}, {"level_name", level_name(context, existing.level)}});
    co_return result_of(ModerationOutcome::AlreadyPresent, actor_replies(context, actor, text));
  }

  if (!is_actor_still_current(context, actor)) co_return result_of(ModerationOutcome::Failed);
  const std::uint8_t level = registration.write.level;
  const std::string name = registration.write.username;
  // A registration made here takes its place in the network's order before it is stored, and
  // goes to the linked servers with it, ahead of the relayed command.
  std::optional<login_auth::RegistrationOrder> order;
  std::optional<accounts::LinkAccountRecord> announced;
  const std::string own_server = context.notices().server_name.name();
  // A server name the order cannot carry (none, or more than one word) leaves the registration
  // to the account's own rules, as a server of another kind would.
  if (!command.pass_through && !own_server.empty() && own_server.find(' ') == std::string::npos) {
    order = login_auth::RegistrationOrder{link_extension::change_clock_millis(), own_server};
    announced = ordered_account_record(registration.write, *order);
  }
  // Claimed and stored in the name's turn with the registrations of it the links bring; the
  // turn holds only the claim and the write (registrations of other names go on meanwhile).
  std::optional<login_auth::RegistrationOrders::InTurn> in_turn;
  if (order) {
    auto waiting = accounts_service->registration_orders().in_turn(name, command.slot_scope);
    in_turn.emplace(co_await std::move(waiting));
    accounts_service->registration_orders().claim_own(name, *order);
  }
  auto writing = login_auth::write_account_for_operator(
      *accounts_service, command.slot_scope, std::move(registration.write),
      order ? login_auth::AccountChangeNotice::LeaveToCaller : login_auth::AccountChangeNotice::Tell);
  auto written = co_await std::move(writing);
  // Registered meanwhile by somebody else, or the store failed: nothing changed.
  if (in_turn) co_await in_turn->leave();
  if (!written) co_return result_of(ModerationOutcome::Failed);

  std::size_t network = 0;
  if (announced) {
    auto announcing = privileged_link_broadcast::relay_registration_to_links(context.links, std::move(*announced));
    network = co_await std::move(announcing);
  }
  if (registration.local_session) {
    auto projected = context.standing.notices.registry->project_registration_onto_sessions(
        *registration.local_session, *written, level, registration.muzzled);
    if (!projected || !*projected) write_line(context, "KORVANE_ADMIN_REGISTER_DEGRADED local-session-projection");
  }
  auto relaying = relay_registration(context, command);
  co_await std::move(relaying);
  // Reported as stored only once no earlier registration of the name reached this server in the
  // time one takes to cross the network; one that did replaced this one here (its operators are
  // told by the account update that brought it). Only a link that reads orders can bring one:
  // without such a link the answer goes at once.
  if (order && network > 0) {
    auto settling = accounts_service->registration_orders().settle(name, *order, login_auth::kRegistrationSettling);
    if (!co_await std::move(settling)) {
      const std::string lost = login_auth::render_registration_lost(context.notices().locale, name,
                                                                    name_of_winner(*accounts_service, name));
      co_return result_of(ModerationOutcome::AlreadyPresent, actor_replies(context, actor, lost));
    }
  }
  const std::string shown_level = level_name(context, level);
  const std::string text = render(context, Key::REGISTER_WALLOP,
                                  {{"actor", actor.name}, {"target", name}, {"level_name", shown_level}});
  operator_notices::OperatorNotice notice{
      .kind = operator_notices::NoticeKind::register_, .actor_is_user = true, .actor = actor.name, .target = name};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::level, shown_level);
  (void)operator_notices::send_privileged_mutation_notice(context.notices(), kRegisterCategory,
                                                          text, std::move(notice));
  // Only a command that came with a route is confirmed; the others see the operators' notice.
  if (!actor.reply_route) co_return result_of(ModerationOutcome::Applied);
  co_return result_of(ModerationOutcome::Applied, actor_replies(context, actor, text));
}

RegisterUserMessage admin_registration_message(std::string user, std::string password, std::uint64_t level) {
  RegisterUserMessage message;
  const std::string level_text = std::to_string(level);
  const bool writable = user.find('"') == std::string::npos && password.find('"') == std::string::npos;
  if (writable) {
    std::string raw;
    protocol::push_argument(raw, protocol::quote_wire_argument(user));
    protocol::push_argument(raw, protocol::quote_wire_argument(password));
    protocol::push_argument(raw, "nomail");
    protocol::push_argument(raw, level_text);
    message.raw = protocol::SecretBytes(std::string_view(raw));
  }
  message.user = std::move(user);
  message.password = protocol::SecretBytes(std::string_view(password));
  message.email = "nomail";
  message.level = level_text;
  return message;
}

}  // namespace korvane::moderation
