#include "commands/linked_accounts/linked_account_sessions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "commands/operator_notices/terminals/terminal_disconnects.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::linked_accounts {
namespace {

using operator_notices::NoticeField;
using operator_notices::NoticeKind;
using operator_notices::OperatorNotice;
using protocol_text::Key;
using session_registry::SessionSnapshot;

constexpr std::uint8_t kLevelWallopCategory = 7;
constexpr std::string_view kLevelNoticeDegraded = "KORVANE_LINK_LEVEL_NOTICE_DEGRADED";

std::string level_name(const LinkedAccountSessionsContext& context, std::uint8_t level) {
  if (context.level_names) return user_lookup::level_display_name(*context.level_names, level);
  rt::Mutex<open_nap_settings::RoleDisplayNames> built_in{open_nap_settings::kBuiltInLevelNames};
  return user_lookup::level_display_name(built_in, level);
}

// The user's password as it logged in, in the form the link carries, against the account's.
bool login_password_matches(const protocol::SecretBytes& login_password, const protocol::SecretBytes& credential) {
  return security::secrets_equal(security::slavanap_encode_password(login_password), credential);
}

void throw_out_sessions(const LinkedAccountSessionsContext& context, const SessionSnapshot& primary,
                        std::string_view origin_alias) {
  const auto& registry = *context.notices.registry;
  operator_notices::TerminalList others;
  if (auto listed = registry.other_terminals_of_session(primary.share_key)) {
    others = std::move(*listed);
  } else {
    operator_notices::write_diagnostic(context.notices.diagnostics,
                                       "KORVANE_MULTI_LOGIN_DEGRADED error_id=other-terminals");
  }
  const operator_notices::DisconnectContext disconnect{.registry = context.notices.registry,
                                                       .max_payload = context.notices.max_payload,
                                                       .language = context.notices.locale,
                                                       .record_address = context.record_address,
                                                       .diagnostics = context.notices.diagnostics};
  operator_notices::disconnect_server_kicked_terminals(disconnect, std::move(others), true, origin_alias);
  operator_notices::disconnect_server_kicked_terminals(disconnect, {primary}, true, origin_alias);
}

// The level text on every session of the user; one line when none of them could take it.
std::vector<SessionSnapshot> tell_user_its_level(const LinkedAccountSessionsContext& context, std::string_view key,
                                                 const std::string& text) {
  auto sessions = context.notices.registry->lookup_user_sessions(key);
  if (!sessions) {
    operator_notices::write_diagnostic(
        context.notices.diagnostics,
        fmt::format("{} target-terminals error={}", kLevelNoticeDegraded, session_registry::to_string(sessions.error())));
    return {};
  }
  std::size_t sent = 0;
  std::size_t failed = 0;
  for (const SessionSnapshot& session : *sessions) {
    auto frame = operator_notices::error_frame(text, session.identity.utf8_text, context.notices.max_payload);
    const bool queued = frame && session_registry::try_send_user_egress(
                                     session.egress, session_registry::EgressMessage::one_frame(std::move(*frame)))
                                     .has_value();
    ++(queued ? sent : failed);
  }
  if (failed > 0 && sent == 0) {
    operator_notices::write_diagnostic(context.notices.diagnostics, fmt::format("{} target-notice", kLevelNoticeDegraded));
  }
  return std::move(*sessions);
}

}  // namespace

rt::Awaitable<LinkedAccountSessions> align_sessions_with_linked_account(LinkedAccountSessionsContext context,
                                                                       accounts::LinkedRegisteredAccount record,
                                                                       accounts::LinkedAccountSyncAnswer answer) {
  if (!answer.sessions_affected || !context.notices.registry) co_return LinkedAccountSessions::NotAffected;
  auto& registry = *context.notices.registry;
  const std::string key = encoding::lowercase_chars(record.account.username);
  auto primary = registry.snapshot_primary_session_of_user(key);
  if (!primary || !*primary) co_return LinkedAccountSessions::NotOnline;
  auto identity = registry.session_identity_with_password((*primary)->share_key);
  if (!identity) co_return LinkedAccountSessions::Unchanged;
  // A registered session keeps no login password (its account holds the credential): only a
  // level the exchange replaced reaches it, as a live level change does.
  if (!*identity && !answer.level_replaced) co_return LinkedAccountSessions::Unchanged;

  // A record that keeps the stored password is not the password the user logged in with.
  if (*identity && (answer.credential_changed || (!record.keep_password &&
                                                   !login_password_matches((*identity)->login_password,
                                                                           record.account.credential)))) {
    throw_out_sessions(context, **primary, record.origin_server);
    co_return LinkedAccountSessions::ThrownOut;
  }
  const std::uint8_t current_level = *identity ? (*identity)->identity.level : (*primary)->identity.level;

  const auto level = static_cast<std::uint8_t>(
      std::clamp<std::int64_t>(record.account.level, 0, accounts::kHighestLinkedLevel));
  // A level a link's exchange replaced in the network's order is the account's level, lower or
  // higher: every session takes it, as a live level change gives it.
  bool lowered = false;
  if (answer.level_replaced && answer.account && current_level > level) {
    auto changed = registry.change_session_level(session_registry::server_actor(), (*primary)->share_key,
                                                 current_level, level, *answer.account);
    lowered = changed && std::holds_alternative<session_registry::LevelChanged>(*changed);
  }
  const bool muzzled = (static_cast<std::uint64_t>(record.account.state_bits) & accounts::kMuzzleBit) != 0;
  auto projected = registry.project_registration_onto_sessions((*primary)->share_key, answer.account, level, muzzled);
  if (!projected || !*projected || (!(*projected)->previous_level && !lowered)) {
    co_return LinkedAccountSessions::Unchanged;
  }

  const auto& now = (*projected)->identity;
  const std::string name_of_level = level_name(context, now.level);
  const std::string level_text = std::to_string(now.level);
  const std::string& origin = record.origin_server;
  const auto own_sessions = tell_user_its_level(
      context, key,
      protocol_text::render_protocol_text(Key::SERVER_LEVEL_SET, context.notices.locale,
                                          {{"server_name", origin}, {"level_name", name_of_level}, {"level", level_text}}));

  std::string text = protocol_text::render_protocol_text(
      Key::LEVEL1, context.notices.locale,
      {{"server", origin}, {"target", now.display_name}, {"level_name", name_of_level}, {"level", level_text}});
  OperatorNotice notice{.kind = NoticeKind::levelChange,
                        .actor_is_user = false,
                        .actor = origin,
                        .target = now.display_name,
                        .fields = {}};
  operator_notices::add_notice_field_owned(notice, NoticeField::level, fmt::format("{} ({})", name_of_level, level_text));
  // The user hears of its level through its own text only.
  auto recipients = registry.collect_level_wallop_recipients();
  if (recipients) {
    std::erase_if(*recipients, [&](const session_registry::RecipientSnapshot& recipient) {
      return std::any_of(own_sessions.begin(), own_sessions.end(),
                         [&](const SessionSnapshot& own) { return own.share_key == recipient.share_key; });
    });
  }
  (void)operator_notices::deliver_operator_notice(context.notices, session_registry::category::kLevel, recipients, text,
                                                  kLevelNoticeDegraded, std::move(notice));
  // A level the exchange replaced reaches every server as the exchange goes on, and each tells
  // its own operators, as each does of a live level change.
  if (answer.level_replaced) co_return lowered ? LinkedAccountSessions::LevelLowered : LinkedAccountSessions::LevelRaised;
  co_await privileged_link_broadcast::broadcast_remote_wallop(context.links, kLevelWallopCategory, std::move(text));
  co_return LinkedAccountSessions::LevelRaised;
}

rt::Awaitable<LinkedAccountApplied> apply_linked_registered_account(
    LinkedAccountSessionsContext context, std::shared_ptr<const login_auth::LoginAuthService> account_store,
    accounts::LinkedRegisteredAccount record, accounts::LinkedAccountGate gate,
    std::function<void(std::uint8_t status)> stored) {
  LinkedAccountApplied applied;
  if (!gate.sync_registered) co_return applied;
  // The sessions step compares with the record as sent; the store job takes its own copy.
  accounts::LinkedRegisteredAccount sent = record;
  // Link events never hold a handler slot.
  auto answer = co_await login_auth::sync_linked_account(*account_store, nullptr, std::move(record), gate);
  if (!answer) {
    applied.status = 3;
    co_return applied;
  }
  applied.status = answer->applied ? 1 : 2;
  if (stored) stored(applied.status);
  applied.relay = answer->relay;
  auto links = context.links;
  applied.sessions = co_await align_sessions_with_linked_account(std::move(context), std::move(sent), std::move(*answer));
  // The account travels on to the other linked servers; a refusal there is the answer.
  if (applied.relay) {
    accounts::LinkAccountRecord onward = *applied.relay;
    auto relayed = co_await privileged_link_broadcast::relay_registered_account_to_links(std::move(links),
                                                                                          std::move(onward));
    if (relayed && !*relayed) applied.status = 4;
  }
  co_return applied;
}

}  // namespace korvane::linked_accounts
