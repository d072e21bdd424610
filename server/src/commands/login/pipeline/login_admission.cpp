#include "commands/login/pipeline/login_admission.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>

#include "commands/login/decision/cryptid_verifier.hpp"
#include "commands/login/decision/login_diagnostics.hpp"
#include "commands/login/handlers/ghost_reclaim.hpp"
#include "name_key.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "protocol/text/catalog.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "wire_text.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "commands/login/decision/login_operation_log.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/unregistered_login.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::login_pipeline {
namespace {

constexpr std::uint8_t kAdmissionModeratorLevel = 2;

// The first ten bytes of an IPv4-mapped IPv6 address are zero, the next two 0xFF.
bool is_ipv4_mapped(const std::array<std::uint8_t, 16>& bytes) {
  return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) && bytes[10] == 0xFF &&
         bytes[11] == 0xFF;
}

// "name version" split at the first blank; the whole text is the name without one.
std::pair<std::string, std::optional<std::string>> split_client_info(std::string_view client_info) {
  const auto blank = client_info.find(' ');
  if (blank == std::string_view::npos) return {std::string(client_info), std::nullopt};
  return {std::string(client_info.substr(0, blank)), std::string(client_info.substr(blank + 1))};
}

}  // namespace

LoginPeer login_peer(const open_nap_session::ClientAddress& client, std::uint16_t local_port) {
  LoginPeer peer;
  peer.port = client.port;
  peer.local_port = local_port;
  peer.registry_address = client.ip;
  if (client.ip.family == bans::IpAddress::Family::V6 && is_ipv4_mapped(client.ip.bytes)) {
    peer.registry_address.family = bans::IpAddress::Family::V4;
    peer.registry_address.bytes = {};
    std::copy(client.ip.bytes.begin() + 12, client.ip.bytes.end(), peer.registry_address.bytes.begin());
  }
  if (peer.registry_address.family == bans::IpAddress::Family::V4) {
    peer.address = accounts::LoginAddress::v4({peer.registry_address.bytes[0], peer.registry_address.bytes[1],
                                               peer.registry_address.bytes[2], peer.registry_address.bytes[3]});
  } else {
    peer.address = accounts::LoginAddress::v6(peer.registry_address.bytes);
  }
  return peer;
}

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(), 0);
}

std::expected<login::LoginRequest, LoginTextRefusal> parse_login_texts(
    const protocol::LoginRequest& message, const open_nap_settings::ClientProtocolSettings& settings,
    protocol_text::ProtocolLocale locale, bool two_byte_names, bool utf8) {
  login::LoginMessage texts{.nick = std::string(message.nick.view()),
                            .password = message.password,
                            .client_info = std::string(message.client.view()),
                            .data_port = message.port,
                            .link_speed = message.speed};
  const login::LoginParseSettings parse{settings.client_block_rules, locale,
                                        two_byte_names ? accounts::UserNameMode::Extended : accounts::UserNameMode::Ascii};
  auto parsed = login::parse_client_info(std::move(texts), parse, utf8);
  if (parsed) return std::move(*parsed);
  LoginTextRefusal refusal;
  refusal.nickname = protocol::decode_wire_text(message.nick.view(), utf8);
  switch (parsed.error().kind) {
    case login::LoginRequestErrorKind::ClientBlocked:
      refusal.verdict = login::login_outcome::Preset{
          login::PresetRefusal{parsed.error().client_block->rejection, parsed.error().client_block->fallback, 0}};
      break;
    case login::LoginRequestErrorKind::InvalidClientInfo:
      refusal.verdict = login::login_outcome::InvalidClientSoftware{};
      break;
    case login::LoginRequestErrorKind::Undecodable:
      // A nickname that decodes but breaks the name rules is unusable; one that does not decode
      // (or a client text that does not) ends the login without a frame.
      if (refusal.nickname && protocol::decode_wire_text(message.client.view(), utf8)) {
        refusal.verdict = login::login_outcome::InvalidUsername{};
      }
      break;
  }
  return std::unexpected(std::move(refusal));
}

std::optional<std::string> port_refusal_text(const open_nap_settings::ClientProtocolSettings& settings,
                                             std::uint16_t data_port, std::uint16_t local_port,
                                             protocol_text::ProtocolLocale locale) {
  const auto listed = [](const std::vector<std::uint16_t>& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
  };
  if (settings.block_transfer_port && listed(settings.blocked_transfer_ports, data_port)) {
    return protocol_text::render_protocol_text(protocol_text::Key::BLOCKED_TRANSFER_PORT, locale,
                                               {{"data_port", std::to_string(data_port)}});
  }
  if (settings.enable_trap_port && listed(settings.trap_ports, local_port)) {
    return std::string(protocol_text::lookup_protocol_text(protocol_text::Key::TRAP_PORT, locale));
  }
  return std::nullopt;
}

bool is_console_name(const runtime_bootstrap::SessionRuntimeContext& context, std::string_view nickname) {
  return context.cells.console_username && live_settings::is_console_nick(*context.cells.console_username, nickname);
}

bool is_blacklisted_login_name(const runtime_bootstrap::SessionRuntimeContext& context,
                               const open_nap_settings::ClientProtocolSettings& settings, std::string_view nickname) {
  const auto& blacklist = context.login_message.blacklist;
  return settings.user_id_blacklist_enabled && blacklist && policy_lists::user_id_blacklisted(*blacklist, nickname);
}

bool is_same_address_reconnection(const session_registry::SessionRegistry& registry, std::string_view name_key,
                                  const accounts::LoginAddress& address) {
  auto sessions = registry.lookup_user_sessions(name_key);
  if (!sessions) return false;
  return std::any_of(sessions->begin(), sessions->end(), [&](const session_registry::SessionSnapshot& session) {
    return login_handlers::same_client_address(session.peer_address, address);
  });
}

login::LoginVerificationRequest verification_request(const runtime_bootstrap::SessionRuntimeContext& context,
                                                     const std::shared_ptr<open_nap_session::LoginRequest>& request,
                                                     std::string nickname, std::string name_key,
                                                     const LoginPeer& peer) {
  const auto& settings = request->settings.settings;
  login::LoginVerificationRequest verification{.operation_log = context.operation_store
                                                                   ? login::login_audit_log(context.operation_store->log())
                                                                   : nullptr,
                                               .database = *context.database,
                                               .nickname = std::move(nickname),
                                               .name_key = std::move(name_key),
                                               .password = request->message.password,
                                               .peer = login::LoginPeer{peer.address, peer.port},
                                               .ban_address = peer.address,
                                               .request_time = std::chrono::system_clock::now()};
  // A registered account whose password does not match may still log in by its FaceNap CryptID.
  verification.cryptid = login::facenap_cryptid_verifier(*context.database);
  if (context.cells.login_rate) {
    verification.reconnect_check_enabled =
        live_settings::read_address_window_switches(*context.cells.login_rate).reconnect_cooldown;
  }
  verification.common_password.hash = settings.common_password;
  verification.common_password.mode = settings.common_password ? 1 : 0;
  verification.common_password.level = static_cast<std::uint8_t>(std::min<std::uint64_t>(settings.unregistered_level, 1));
  verification.allow_unregistered = settings.allow_unregistered;
  return verification;
}

AdmittedUser admitted_user(const login::LoginVerificationOutcome& verdict, std::uint64_t unregistered_level) {
  AdmittedUser user;
  user.level = static_cast<std::uint8_t>(std::min<std::uint64_t>(unregistered_level, 1));
  if (const auto* registered = std::get_if<login::login_outcome::AcceptedRegistered>(&verdict)) {
    user.level = registered->user.level;
    user.account = registered->user.id;
    user.muzzled = registered->flags.g;
    user.cloaked = registered->flags.h;
    user.wallop_hidden = registered->flags.wallop;
    user.downloads = registered->user.downloads;
    user.uploads = registered->user.uploads;
    user.claim = registered->claim;
  } else if (const auto* unregistered = std::get_if<login::login_outcome::AcceptedUnregistered>(&verdict)) {
    user.level = std::min<std::uint8_t>(unregistered->level, 1);
  }
  return user;
}

session_registry::CommittedIdentity committed_identity(std::string_view name_key, std::string_view nickname,
                                                       std::string_view client_info, const AdmittedUser& user,
                                                       const protocol::LoginRequest& message, bool utf8) {
  session_registry::CommittedIdentity identity;
  identity.name_key = std::string(name_key);
  identity.level = user.level;
  identity.display_name = std::string(nickname);
  identity.secondary_text = std::string(client_info);
  identity.utf8_text = utf8;
  identity.data_port = message.port;
  identity.link_speed = message.speed;
  identity.user_id = user.account;
  identity.muzzled = user.muzzled;
  identity.cloaked = user.cloaked;
  identity.downloads_total = user.downloads;
  identity.uploads_total = user.uploads;
  // The totals are the account's as just read (none without an account): a server link may be
  // told them from now on.
  identity.transfer_totals_observed = true;
  if (user.wallop_hidden) identity.set_hidden_categories(session_registry::category::kWallop);
  return identity;
}

session_registry::LoginRateMode new_login_rate_mode(std::uint64_t limit, const AdmittedUser& user) {
  if (limit != 0 && user.level < kAdmissionModeratorLevel && !user.friend_account) {
    return session_registry::LoginRateMode::Enforced;
  }
  return session_registry::LoginRateMode::Counted;
}

operator_notices::UnregisteredLoginEvent unregistered_login_event(const runtime_bootstrap::SessionRuntimeContext& context,
                                                                  std::string_view nickname,
                                                                  std::string_view client_info,
                                                                  const accounts::LoginAddress& address) {
  auto [name, version] = split_client_info(client_info);
  return operator_notices::UnregisteredLoginEvent{
      .username = std::string(nickname),
      .origin_server = runtime_bootstrap::own_server_name(context),
      .client_name = std::move(name),
      .client_version = std::move(version),
      .source_ip = address.text()};
}

rt::Awaitable<void> observe_unregistered_refusal(const runtime_bootstrap::SessionRuntimeContext& context,
                                                 const operator_notices::UnregisteredLoginEvent& event) {
  if (!context.operation_store) co_return;
  auto request_id = db::random_uuid_v4();
  if (!request_id) co_return;  // no secure random source: the refusal goes unrecorded
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  operation_log::UnregisteredLoginObservation observation;
  observation.origin_server = event.origin_server;
  observation.username = event.username;
  observation.client_name = event.client_name;
  observation.localized_reason =
      protocol_text::render_protocol_text(protocol_text::Key::UNREGISTERED_AUTH_REJECTION, context.protocol_locale, {});
  observation.client_version = event.client_version;
  observation.time_seconds = nanos / 1000000000;
  observation.time_nanoseconds = static_cast<std::uint32_t>(nanos % 1000000000);
  observation.request_id = *request_id;
  observation.source_ip = event.source_ip;
  auto appended = co_await operation_log::observe_unregistered_login(context.operation_store->audit(),
                                                                     std::move(observation));
  if (!appended) operation_log::write_degraded_line("login.unregistered_rejected");
}

rt::Awaitable<void> tell_operators_of_unregistered_login(
    std::shared_ptr<const operator_notices::UnregisteredLoginWallop> wallop,
    operator_notices::UnregisteredLoginEvent event) {
  if (!wallop) co_return;
  auto sending = operator_notices::send_unregistered_login_wallop(std::move(wallop), std::move(event));
  co_await std::move(sending);
}

rt::Awaitable<void> record_ban_attempt(runtime_bootstrap::SessionRuntimeContext context,
                                       login::login_outcome::Banned banned, accounts::LoginAddress address) {
  if (!context.login_auth) co_return;
  auto recording = login_auth::record_ban_hit(*context.login_auth, banned.ban.id, unix_now(), address.text(),
                                              banned.nickname);
  auto recorded = co_await std::move(recording);
  if (!recorded) std::cerr << "OPENNAP_BAN_ATTEMPT_DEGRADED persistence\n";
}

rt::Awaitable<void> claim_legacy_password(const login_auth::LoginAuthService& service,
                                          handler_slot::HandlerSlotScope* scope, accounts::AccountId account,
                                          login::LegacyCredentialClaim claim, protocol::SecretBytes password) {
  login_auth::ClaimOutcome claimed;
  if (claim.kind == login::PasswordClaimKind::NullPassword) {
    auto claiming = login_auth::claim_null_password(service, scope, account, std::move(password), claim.seen);
    claimed = co_await std::move(claiming);
  } else {
    auto claiming = login_auth::claim_facenap_cryptid_password(service, scope, account, std::move(password), claim.seen);
    claimed = co_await std::move(claiming);
  }
  if (!claimed) std::cerr << "KORVANE_LOGIN_CLAIM_DEGRADED " << login_auth::claim_failure_word(claimed.error()) << '\n';
}

}  // namespace korvane::login_pipeline
