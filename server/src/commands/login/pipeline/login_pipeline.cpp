#include "commands/login/pipeline/login_pipeline.hpp"
#include "commands/points/point_commands.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/login/pipeline/login_access.hpp"
#include "commands/login/pipeline/login_admission.hpp"
#include "state/channels/joins/force_enter.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/registry_maintenance.hpp"
#include "commands/login/decision/login_attempt.hpp"
#include "commands/login/decision/login_credential_tasks.hpp"
#include "commands/login/decision/login_diagnostics.hpp"
#include "commands/login/decision/login_operation_log.hpp"
#include "commands/login/decision/login_rejection_report.hpp"
#include "commands/login/decision/login_state_notice.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/login/handlers/ghost_reclaim.hpp"
#include "commands/login/handlers/login_rejection.hpp"
#include "commands/login/handlers/login_state_notices.hpp"
#include "commands/login/handlers/motd_reply.hpp"
#include "messages/friends.hpp"
#include "name_key.hpp"
#include "network/client_session/session/login_hand_off.hpp"
#include "commands/operator_notices/ban_expiry.hpp"
#include "commands/transfers/transfer_frames.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/unregistered_login_wallop.hpp"
#include "storage/points/point_replies.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/moderation_renderers.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/user_lookup/login_reservation.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/offline_messages/offline_messages.hpp"
#include "commands/login/pipeline/redirect_target.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/yield.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/runtime/memory_release.hpp"
#include "commands/motd/motd_frames.hpp"
#include "state/session_registry/operations/multi_login.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "state/session_registry/session_registration.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"
#include "commands/user_services/settle/share_settle.hpp"
#include "wire_text.hpp"

namespace korvane::login_pipeline {
namespace {

using login::LoginFailureReason;
using login::RejectionCode;
using open_nap_session::LoginAnswer;
using open_nap_session::RegisteredLoginRejection;
using protocol_text::Key;
using runtime_bootstrap::SessionRuntimeContext;

constexpr std::uint8_t kModeratorLevel = 2;

// The channel-list word of an accepted login. The listing commands (617, 827, 830) answer from
// the channel list service that command execution holds, so the word is absent (all ones) when
// that service is not there, and the session then ends a listing request instead of handing it
// over. When it is there the word is the user's level: the channel list and the full list carry
// no session handle, and show what that level may see.
std::uint64_t channel_list_word_of(const SessionRuntimeContext& context, std::uint8_t level) {
  return context.channels ? level : ~std::uint64_t{0};
}

// The stage words of the aborted-login line.
namespace stage {
constexpr std::string_view kLocalUserCount = "local-user-count";
constexpr std::string_view kUserOwnership = "user-ownership";
constexpr std::string_view kDuplicateCheck = "duplicate-check";
constexpr std::string_view kReservation = "reservation";
constexpr std::string_view kAccountLookup = "account-lookup";
constexpr std::string_view kAuthenticate = "authenticate";
constexpr std::string_view kCommit = "commit";
constexpr std::string_view kWhoisState = "whois-state";
constexpr std::string_view kShareActivation = "share-activation";
constexpr std::string_view kChannelMembership = "channel-membership";
constexpr std::string_view kRecordLogin = "record-login";
constexpr std::string_view kSuccessResponse = "success-response";
}  // namespace stage

login::LoginAbortReason abort_reason_of(LoginFailureReason reason) {
  return static_cast<login::LoginAbortReason>(static_cast<std::uint8_t>(reason));
}

RegisteredLoginRejection rejection_of(RejectionCode code) {
  return static_cast<RegisteredLoginRejection>(static_cast<std::uint8_t>(code));
}

// One login as it runs: what it was given and what it has created so far.
struct LoginRun {
  // The context every login shares, and the view of it the stages read.
  std::shared_ptr<const SessionRuntimeContext> shared_context;
  const SessionRuntimeContext& context = *shared_context;
  std::shared_ptr<open_nap_session::LoginRequest> request;
  handler_slot::HandlerSlotScope* scope = nullptr;
  LoginOptions options;
  login_handlers::LoginHandlerContext handlers;
  login::LoginAttempt attempt;
  LoginPeer peer;
  std::string nickname;
  std::string name_key;
  std::string client_info;
  std::optional<session_registry::SessionHandle> reserved;
  // Whether a refusal was sent: the login then leaves one login.rejected event.
  bool refused = false;
  // The public address a local client is shown with (transfers, whois, links), when the
  // local-to-global mapping replaced its own.
  std::optional<std::array<std::uint8_t, 4>> shown_ipv4;
  // Held from before the acknowledgement until the offline messages are delivered.
  std::optional<offline_messages::PendingLoginDeliveries::Mark> offline_delivery;
  // The operation log writers' wake-ups that the commit's login event made due: made once the
  // acknowledgement is out (or when the login ends), since the writers' lines wait for nobody.
  std::optional<rt::mpsc::DeferredWakes> log_writer_wakes;
};

std::ostream& diagnostics_of(const LoginRun& run) { return *run.options.diagnostics; }

void log_aborted(LoginRun& run, LoginFailureReason reason, std::string_view stage_word, std::string_view cause) {
  login::log_login_aborted(run.attempt, abort_reason_of(reason), stage_word, cause, diagnostics_of(run));
}

void log_duplicate_endpoint(const LoginRun& run) {
  const auto& message = run.request->message;
  login::LoginEndpoint endpoint{.user = run.attempt.user,
                                .address = run.peer.address,
                                .peer_port = run.peer.port,
                                .local_port = run.peer.local_port,
                                .client = run.attempt.client,
                                .link_speed = message.speed,
                                .data_port = message.port,
                                .result = "duplicate"};
  diagnostics_of(run) << login::login_endpoint_line(endpoint) << '\n';
}

// Removes the reservation or the committed entry the login made; nothing when it made none.
rt::Awaitable<void> release_reservation(LoginRun& run) {
  if (!run.reserved) co_return;
  auto registry = run.context.session_registry;
  const auto handle = *run.reserved;
  run.reserved.reset();
  auto removal = [registry, handle] { (void)registry->unregister_session(handle, false); };
  co_await rt::run_in_place(std::move(removal));
}

// Hands a refusal to the session; false when the session has gone.
rt::Awaitable<bool> send_answer(LoginRun& run, LoginAnswer answer) {
  run.refused = true;
  auto sent = co_await run.request->answer_sender.send(std::move(answer));
  co_return sent.has_value();
}

rt::Awaitable<void> refuse(LoginRun& run, RegisteredLoginRejection code) {
  co_await release_reservation(run);
  LoginAnswer answer;
  answer.kind = LoginAnswer::Kind::Refused;
  answer.rejection = code;
  (void)co_await send_answer(run, std::move(answer));
}

// The refusal handlers' way to the session.
login_handlers::RefusedLogin refused_login(LoginRun& run) {
  run.refused = true;
  auto request = run.request;
  login_handlers::LoginOutcomeSink sink = [request](login_handlers::LoginRejectionOutcome outcome) -> rt::Awaitable<bool> {
    LoginAnswer answer;
    answer.kind = outcome.reply ? LoginAnswer::Kind::RefusedWithReply : LoginAnswer::Kind::Refused;
    answer.rejection = outcome.reason;
    answer.reply = std::move(outcome.reply);
    auto sent = co_await request->answer_sender.send(std::move(answer));
    co_return sent.has_value();
  };
  return login_handlers::RefusedLogin{std::move(sink), run.peer.address, run.request->utf8};
}

// A refusal with a rendered text; when the text has no login-error frame for the client, the
// fallback answers instead: the fixed login-error frame, or the code alone.
enum class TextFallback : std::uint8_t { FixedFrame, Infrastructure, InvalidLogin };

// With a redirect target, the redirect frame goes out just before the refusal's frame.
rt::Awaitable<void> refuse_with_text(LoginRun& run, std::string text, RegisteredLoginRejection code,
                                     TextFallback fallback,
                                     std::optional<text_arguments::RedirectTarget> redirect = std::nullopt) {
  co_await release_reservation(run);
  auto encoded = protocol::encode_wire_text(text, run.request->utf8);
  std::optional<protocol::Bytes> frame;
  if (encoded) {
    auto framed = protocol::encode_login_error(encoded->view(), run.context.frame_limit);
    if (framed) frame = std::move(*framed);
  }
  if (!frame) {
    switch (fallback) {
      case TextFallback::FixedFrame:
        if (run.context.canned) frame = run.context.canned->wrong_password_rejection;
        break;
      case TextFallback::Infrastructure:
        code = RegisteredLoginRejection::Infrastructure;
        break;
      case TextFallback::InvalidLogin:
        code = RegisteredLoginRejection::InvalidLogin;
        break;
    }
  }
  if (!frame) {
    LoginAnswer answer;
    answer.rejection = code;
    (void)co_await send_answer(run, std::move(answer));
    co_return;
  }
  // A client sent on elsewhere gets the redirect frame after its refusal.
  protocol::Bytes sent = std::move(*frame);
  if (auto redirect_frame = text_arguments::build_redirect_frame(
          redirect, run.request->utf8, static_cast<std::size_t>(run.context.frame_limit))) {
    sent = protocol::Bytes::joined({sent.view(), redirect_frame->view()});
  }
  auto finishing = login_handlers::finish_login_rejection(run.handlers, refused_login(run), std::move(sent), code);
  (void)co_await std::move(finishing);
}

rt::Awaitable<void> refuse_with_key(LoginRun& run, Key key, RegisteredLoginRejection code, TextFallback fallback,
                                    std::optional<text_arguments::RedirectTarget> redirect = std::nullopt) {
  std::string text(protocol_text::lookup_protocol_text(key, run.handlers.notices.locale));
  co_await refuse_with_text(run, std::move(text), code, fallback, std::move(redirect));
}

// Where a client refused for reconnecting too soon is sent on: one of the linked servers with
// room, drawn at random, while redirection is on; none without candidates or a random draw.
std::optional<text_arguments::RedirectTarget> reconnect_redirect_target(const LoginRun& run) {
  const auto& links = run.context.server_link_settings;
  if (!links || !links->redirect_enabled || !run.options.redirect_candidates) return std::nullopt;
  const auto candidates = run.options.redirect_candidates();
  const auto* chosen = login_pipeline::choose_redirect_target(candidates);
  if (chosen == nullptr) return std::nullopt;
  return text_arguments::RedirectTarget{chosen->host, chosen->port};
}

// The operators' wallop of a refused banned login: where it came from, the name it tried and the
// ban's reason, to every operator who has not hidden wallops. Linked servers are not told while
// no link service runs.
void tell_operators_of_banned_login(const LoginRun& run, const login::login_outcome::Banned& banned) {
  const auto& notices = run.handlers.notices;
  const std::string source = run.peer.address.text();
  const std::string text =
      protocol_text::render_ban_connection_wallop_text(notices.locale, source, run.nickname, banned.ban.reason);
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::banConnect,
                                          .actor_is_user = false,
                                          .actor = notices.server_name,
                                          .target = run.nickname,
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, banned.ban.reason);
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::ip, source);
  (void)operator_notices::deliver_operator_notice_to_level(notices, operator_notices::notice_category::kWallop, text,
                                                           "KORVANE_BAN_CONNECTION_NOTICE_DEGRADED",
                                                           std::move(notice));
}

// The duplicate refusal; `holder` is told of the attempt when there is one.
rt::Awaitable<void> refuse_duplicate(LoginRun& run, std::optional<login_handlers::NickHolder> holder) {
  run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::Duplicate);
  log_duplicate_endpoint(run);
  co_await release_reservation(run);
  if (holder) {
    auto notifying = login_handlers::notify_duplicate_login_attempt(run.handlers, std::move(*holder), run.client_info,
                                                                    run.peer.address);
    co_await std::move(notifying);
  }
  auto rejecting = login_handlers::reject_login_duplicate_username(run.handlers, refused_login(run));
  (void)co_await std::move(rejecting);
}

login_handlers::NickHolder nick_holder_of(const user_lookup::LoginNickPresence& presence) {
  std::optional<bool> utf8;
  if (presence.text_flag != user_lookup::kTextFlagUnknown) utf8 = presence.text_flag == 1;
  return login_handlers::NickHolder{static_cast<std::uint8_t>(std::min<std::uint64_t>(presence.level, 255)),
                                    presence.samenic_off, utf8, presence.terminal};
}

bool multi_login_on(const runtime_bootstrap::SessionRuntimeContext& context) {
  return context.multi_login_enabled && context.multi_login_enabled->load(std::memory_order_acquire);
}

// Steps of the ownership decision: reserved, refused (answered), or abandoned (no answer).
enum class Ownership : std::uint8_t { Reserved, Answered, Abandoned };

rt::Awaitable<Ownership> reserve_nickname(LoginRun& run) {
  const user_lookup::LookupContext& lookup = run.handlers.lookup;
  const session_registry::SessionId id{run.request->session_id};
  const std::string nickname = run.nickname;
  // With the multi-login switch on, a name held by a registered user's terminals takes one more
  // entry; the commit then admits it only for that same account.
  const bool additional = multi_login_on(run.context);
  // Memory only, under the login-ownership and state locks, neither of which is held across a
  // wait: it runs here, on the login's own thread.
  auto reserved =
      user_lookup::reserve_login_nick(lookup, run.context.guild_names.get(), nickname,
                                      user_lookup::LoginNickRequest{id, additional});
  if (reserved) {
    run.reserved = *reserved;
    co_return Ownership::Reserved;
  }
  using user_lookup::LoginNickRefusalKind;
  switch (reserved.error().kind) {
    case LoginNickRefusalKind::Unavailable:
      log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kUserOwnership, "lock poisoned");
      co_return Ownership::Abandoned;
    case LoginNickRefusalKind::HeldByGuild:
      co_await refuse_duplicate(run, std::nullopt);
      co_return Ownership::Answered;
    case LoginNickRefusalKind::HeldRemotely:
    case LoginNickRefusalKind::Registry:
      break;
  }
  const auto registry_error = reserved.error().registry_error;
  if (registry_error && *registry_error != session_registry::SessionRegistryError::UsernameUnavailable) {
    log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kReservation,
                session_registry::to_string(*registry_error));
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return Ownership::Answered;
  }
  // Held: by whom decides between a ghost probe and the duplicate refusal.
  auto presence = user_lookup::resolve_login_nick_presence(lookup, nickname);
  if (!presence) {
    log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kDuplicateCheck, "registry unavailable");
    co_return Ownership::Abandoned;
  }
  if (!*presence) {
    // Reserved by a login still running: a duplicate, and nobody to tell.
    co_await refuse_duplicate(run, std::nullopt);
    co_return Ownership::Answered;
  }
  const auto* local = std::get_if<session_registry::LocalTarget>(&(*presence)->terminal);
  // A user on several terminals has each one at this login's address probed; a single holder
  // only when it is at this address.
  const bool several_terminals =
      local != nullptr &&
      session_registry::check_terminal_count(*run.context.session_registry,
                                             session_registry::UserTerminalRow{local->snapshot, run.name_key});
  if (run.options.switches.same_address_reclaim && local != nullptr &&
      (several_terminals || login_handlers::same_client_address(local->snapshot.peer_address, run.peer.address))) {
    login_handlers::GhostClaim claim{.nickname = nickname,
                                     .address = run.peer.address,
                                     .ports = {run.peer.port, run.peer.local_port},
                                     .connection = run.request->egress,
                                     .login_deadline = run.request->deadline,
                                     .proof = {}};
    claim.proof.password = run.request->message.password;
    // A registered holder is reclaimed only for the account's own password.
    if (local->snapshot.identity.user_id && run.context.login_auth) {
      protocol::SecretBytes password(run.request->message.password.expose().view());
      auto verifying = login_auth::verify_ghost_password(*run.context.login_auth, run.scope, run.name_key,
                                                         *local->snapshot.identity.user_id, std::move(password));
      auto verified = co_await std::move(verifying);
      claim.proof.account_password_verified = verified && *verified;
    }
    login_handlers::GhostProbeSettings settings;
    settings.reply_timeout = std::chrono::milliseconds(std::min<std::uint64_t>(
        run.request->settings.settings.liveness_probe_reply_timeout_ms, std::numeric_limits<std::int32_t>::max()));
    login_handlers::NickReservation reclaimed{login_handlers::HolderRemains{}};
    if (several_terminals) {
      auto reclaiming = login_handlers::reclaim_or_reserve_user_terminals(
          run.handlers, settings, run.name_key, local->snapshot, id, claim, login_handlers::GuildPresenceCheck{});
      reclaimed = co_await std::move(reclaiming);
    } else {
      auto reclaiming = login_handlers::reclaim_or_reserve_login_nick(run.handlers, settings, (*presence)->terminal,
                                                                      login_handlers::ConnectionPorts{}, id, claim,
                                                                      login_handlers::GuildPresenceCheck{});
      reclaimed = co_await std::move(reclaiming);
    }
    if (const auto* done = std::get_if<login_handlers::NickReserved>(&reclaimed)) {
      run.reserved = done->handle;
      co_return Ownership::Reserved;
    }
  }
  co_await refuse_duplicate(run, nick_holder_of(**presence));
  co_return Ownership::Answered;
}

// The refusal of an authentication outcome other than Authenticated.
rt::Awaitable<void> refuse_outcome(LoginRun& run, const login::LoginVerificationOutcome& verdict,
                                   const login::AuthenticationOutcome& outcome, std::uint64_t local_users) {
  using login::AuthenticationKind;
  if (outcome.reason) run.attempt.abort_reason = static_cast<std::uint8_t>(*outcome.reason);
  const auto locale = run.handlers.notices.locale;
  const RegisteredLoginRejection code = rejection_of(outcome.code.value_or(RejectionCode::InvalidLogin));
  switch (outcome.kind) {
    case AuthenticationKind::Authenticated:
      co_return;
    case AuthenticationKind::InvalidUsername: {
      std::string text = protocol_text::render_protocol_text(Key::UNUSABLE_USERNAME_LOGIN_REJECTION, locale,
                                                             {{"username", run.nickname}});
      co_await refuse_with_text(run, std::move(text), code, TextFallback::Infrastructure);
      co_return;
    }
    case AuthenticationKind::UnregisteredRefused: {
      co_await release_reservation(run);
      LoginAnswer answer;
      answer.rejection = code;
      if (run.context.canned) {
        answer.kind = LoginAnswer::Kind::RefusedWithReply;
        answer.reply = run.context.canned->unregistered_auth_rejection;
      }
      (void)co_await send_answer(run, std::move(answer));
      auto event = unregistered_login_event(run.context, run.nickname, run.client_info, run.peer.address);
      co_await observe_unregistered_refusal(run.context, event);
      co_await tell_operators_of_unregistered_login(run.options.unregistered_wallop, std::move(event));
      co_return;
    }
    case AuthenticationKind::Banned: {
      const auto& banned = std::get<login::login_outcome::Banned>(verdict);
      auto text = protocol_text::render_protocol_text(Key::BANNED_LOGIN, locale, {{"reason", banned.ban.reason}});
      co_await refuse_with_text(run, std::move(text), code, TextFallback::FixedFrame);
      tell_operators_of_banned_login(run, banned);
      co_await record_ban_attempt(run.context, banned, run.peer.address);
      co_return;
    }
    case AuthenticationKind::ClientRefusedWithText: {
      const auto& preset = std::get<login::login_outcome::Preset>(verdict);
      co_await refuse_with_text(run, preset.refusal.first_text, code, TextFallback::FixedFrame);
      co_return;
    }
    case AuthenticationKind::ConnectionLimit:
      co_await refuse_with_key(run, Key::TOO_MANY_SAME_IP, code, TextFallback::FixedFrame);
      co_return;
    case AuthenticationKind::ServerFull: {
      auto text = protocol_text::render_protocol_text(Key::NEW_LOGIN_RATE_LIMIT, locale,
                                                      {{"local_users", std::to_string(local_users)}});
      co_await refuse_with_text(run, std::move(text), code, TextFallback::FixedFrame);
      co_return;
    }
    case AuthenticationKind::ReconnectCooldown:
      co_await refuse_with_key(run, Key::RECONNECT, code, TextFallback::FixedFrame, reconnect_redirect_target(run));
      co_return;
    case AuthenticationKind::CommonPassword:
      co_await refuse_with_key(run, Key::INVALID_LOGIN_PASSWORD, code, TextFallback::FixedFrame);
      co_return;
    case AuthenticationKind::InvalidSoftware:
      co_await refuse_with_key(run, Key::INVALID_SOFTWARE, code, TextFallback::FixedFrame);
      co_return;
    case AuthenticationKind::AccessRestricted:
      co_await refuse_with_key(run, Key::LOGIN_ACCESS_DENIED, code, TextFallback::FixedFrame);
      co_return;
    case AuthenticationKind::Rejected:
      if (code == RegisteredLoginRejection::WrongPassword && run.context.canned) {
        co_await release_reservation(run);
        auto finishing = login_handlers::finish_login_rejection(run.handlers, refused_login(run),
                                                                run.context.canned->wrong_password_rejection, code);
        (void)co_await std::move(finishing);
        co_return;
      }
      co_await refuse(run, code);
      co_return;
  }
}

// The header frames, then one frame per line of the message of the day.
struct WelcomeFrames {
  std::vector<protocol::Bytes> header;
  std::vector<protocol::Bytes> body;
};

rt::Awaitable<std::optional<WelcomeFrames>> build_welcome(LoginRun& run, const AdmittedUser& user) {
  const std::string_view server_name = run.context.server_name ? std::string_view(*run.context.server_name) : "";
  const std::string_view shown_name =
      run.context.display_name ? std::string_view(*run.context.display_name) : server_name;
  auto header = server_motd::reuse_motd_frames(server_name, shown_name, run.request->utf8,
                                               static_cast<std::size_t>(run.context.frame_limit));
  if (!header) {
    log_aborted(run, LoginFailureReason::Other, stage::kSuccessResponse, server_motd::motd_error_text(header.error()));
    co_return std::nullopt;
  }
  WelcomeFrames frames;
  frames.header.assign(std::make_move_iterator(header->begin()), std::make_move_iterator(header->end()));
  login_handlers::MotdSources sources;
  const std::string& motd = run.request->settings.settings.motd;
  // The request outlives the sources, which go before this step ends.
  sources.motd_text = [motd = &motd]() -> std::optional<std::string> { return *motd; };
  // The statistics are read only for a template that names one of their variables, so their
  // sources are made only then.
  if (server_motd::motd_uses_statistics(motd)) sources.statistics = login_handlers::network_motd_statistics(run.context);
  sources.shown_name = shown_name;
  sources.share_limits = run.request->settings.settings.share_limits;
  login_handlers::MotdUser motd_user{user.level, run.nickname, run.client_info, run.request->message.speed,
                                     run.request->utf8};
  auto body = login_handlers::build_motd_body_frames(run.handlers, sources, std::move(motd_user));
  frames.body = co_await std::move(body);
  co_return frames;
}

// The commit's refusals; true when the entry is online.
rt::Awaitable<std::optional<session_registry::OpenFlag>> commit_login(LoginRun& run, const AdmittedUser& user) {
  session_registry::CommitRequest commit{
      .egress = run.request->egress,
      .identity = committed_identity(run.name_key, run.nickname, run.client_info, user, run.request->message,
                                     run.request->utf8)};
  if (!user.account) commit.login_password = run.request->message.password;
  // The client's extensions travel with the entry, so that a transfer relay can tell two
  // extension clients what they have in common.
  if (run.request->ncp) {
    commit.login_attachment = p2p_transfer::extension_attachment(run.request->ncp->grant_9400, run.request->fingerprint);
  }
  commit.peer_address = run.peer.registry_address;
  // The session's IPv4 address, which transfers hand to the other side (none over IPv6): the
  // mapped public one for a local client, the connection's own otherwise.
  if (run.shown_ipv4) {
    const auto& to = *run.shown_ipv4;
    commit.identity.ipv4_field = {1, to[0], to[1], to[2], to[3]};
  } else if (run.peer.registry_address.family == bans::IpAddress::Family::V4) {
    const auto& bytes = run.peer.registry_address.bytes;
    commit.identity.ipv4_field = {1, bytes[0], bytes[1], bytes[2], bytes[3]};
  }
  const auto rate = run.context.cells.login_rate;
  const auto limits = rate ? live_settings::read_address_window_switches(*rate)
                           : live_settings::AddressWindowSwitches{};
  if (rate) {
    const auto limit = live_settings::connection_limit_applies(*rate, run.peer.address, user.level,
                                                                          user.friend_account);
    if (limit.applies) commit.source_address_limit = limit.limit;
  }
  commit.new_login_limit = limits.second;
  commit.rate_mode = new_login_rate_mode(limits.second, user);
  auto registry = run.context.session_registry;
  const auto handle = *run.reserved;
  // Made here when nothing else holds the registry's lifecycle or publishes its index (a login
  // after another then costs no pool round trip); otherwise on the blocking pool, where it may
  // wait: a removal holds the lifecycle lock while it writes an account's totals to the store.
  std::expected<session_registry::OpenFlag, session_registry::SessionRegistryError> committed;
  auto at_once = [&] {
    operation_log::HeldWriterWakes held;
    auto tried = registry->try_commit_session_at_once(handle, commit);
    run.log_writer_wakes.emplace(held.take());
    return tried;
  }();
  if (!at_once) {
    committed = std::unexpected(at_once.error());
  } else if (*at_once) {
    committed = std::move(**at_once);
  } else {
    auto committing = [registry, handle, commit = std::move(commit)]() mutable {
      return registry->commit_session(handle, std::move(commit));
    };
    committed = co_await rt::run_in_place(std::move(committing));
  }
  if (committed) {
    if (run.context.activity) (*run.context.activity)[observability::Activity::Logins].add(1);
    co_return std::move(*committed);
  }
  using session_registry::SessionRegistryError;
  switch (committed.error()) {
    case SessionRegistryError::ConnectionLimitReached:
      run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::ConnectionLimit);
      co_await refuse_with_key(run, Key::TOO_MANY_SAME_IP, RegisteredLoginRejection::InvalidLogin,
                               TextFallback::InvalidLogin);
      break;
    case SessionRegistryError::NewLoginRateLimitReached: {
      run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::ServerFull);
      const auto users = registry->count_indexed_sessions_excluding_console().value_or(0);
      auto text = protocol_text::render_protocol_text(Key::NEW_LOGIN_RATE_LIMIT, run.handlers.notices.locale,
                                                      {{"local_users", std::to_string(users)}});
      co_await refuse_with_text(run, std::move(text), RegisteredLoginRejection::InvalidLogin,
                                TextFallback::InvalidLogin);
      break;
    }
    default:
      log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kCommit,
                  session_registry::to_string(committed.error()));
      co_await refuse(run, RegisteredLoginRejection::Infrastructure);
      break;
  }
  co_return std::nullopt;
}

// The values the login announced for whois, into the committed entry; a failure removes the
// entry and refuses the login. True when recorded.
// False once it logged the abort; the caller then refuses the login. A plain call: it makes no
// step.
bool record_whois_state(LoginRun& run) {
  const auto handle = *run.reserved;
  const auto& message = run.request->message;
  // One field of the entry under the state lock: no reason for the pool.
  auto recorded = run.context.session_registry->set_whois_state(handle, message.port, message.speed, false);
  if (recorded) return true;
  log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kWhoisState,
              session_registry::to_string(recorded.error()));
  return false;
}

// The user's share session, opened under the nickname's key with the spool delay of the forced
// entry's settle time (10 s without its settings); none while no share runtime runs. A failure removes the entry and refuses
// the login. The caller drops the session again when the login fails later on (dropping an open
// share session unregisters it and removes its shares).
struct ShareActivation {
  bool ok = true;
  std::shared_ptr<shares::ShareSession> session;
};

ShareActivation open_login_share_session(LoginRun& run, session_registry::SessionHandle handle) {
  const auto& runtime = run.context.share_runtime;
  if (!runtime) return {};
  const auto& cell = run.context.cells.force_enter;
  const std::uint64_t settle_secs =
      cell ? live_settings::read_force_enter_settings(*cell).share_settle_secs : std::uint64_t{10};
  const auto delay = std::chrono::seconds(std::min<std::uint64_t>(settle_secs, 86'400));
  auto opened = runtime->open_session(run.name_key, handle, std::chrono::milliseconds(delay));
  if (opened) return ShareActivation{.ok = true, .session = std::move(*opened)};
  diagnostics_of(run) << "KORVANE_SHARE_SESSION_ACTIVATION_FAILED error_id=" << opened.error().error_id() << '\n';
  log_aborted(run, LoginFailureReason::ShareActivationFailed, stage::kShareActivation, opened.error().error_id());
  return ShareActivation{.ok = false};
}

// Whether an accepted login delivers the user's offline messages: the service is on and there is
// a database to read them from.
bool offline_delivery_due(const SessionRuntimeContext& context) {
  return context.database && (!context.cells.msgserv_enabled || context.cells.msgserv_enabled->load());
}

// The notices after an accepted login, in their order. None of them changes the login.
rt::Awaitable<void> after_acceptance(LoginRun& run, const AdmittedUser& user, session_registry::SessionHandle handle) {
  auto& context = run.context;
  if (user.claim && context.login_auth) {
    co_await claim_legacy_password(*context.login_auth, run.scope, *user.account, *user.claim,
                                   run.request->message.password);
  }
  auto noticing = login_handlers::send_login_state_notices(run.handlers, handle);
  std::vector<protocol::Bytes> own = co_await std::move(noticing);
  if (user.account && context.database) {
    const points::PointReplyRecipient recipient{run.request->utf8, static_cast<std::size_t>(context.frame_limit),
                                                context.protocol_locale};
    auto floor = point_commands::apply_login_point_floor(
        context, *user.account, recipient,
        [out = run.options.diagnostics](std::string_view line) { *out << line << '\n'; });
    auto balance = co_await std::move(floor);
    if (balance) own.push_back(std::move(*balance));
  }
  login::send_own_login_state_notice(*context.session_registry, handle, std::move(own), diagnostics_of(run));

  // Offline messages: none to deliver while the service is off or while the store's snapshot shows
  // none waiting for this name, so no pool trip then.
  const bool enabled = offline_delivery_due(context);
  if (enabled && offline_messages::login_delivery_may_find_messages(*context.database, run.nickname)) {
    auto offline = [database = *context.database, enabled, egress = run.request->egress,
                    recipient = offline_messages::OfflineRecipient{run.nickname, run.request->utf8,
                                                                           static_cast<std::size_t>(context.frame_limit)},
                    locale = context.protocol_locale, out = run.options.diagnostics] {
      return offline_messages::deliver_offline_messages_at_login(
          &database, enabled, offline_messages::OfflineMessageLimits{}, recipient, egress, locale, *out);
    };
    (void)co_await rt::run_blocking(std::move(offline));
  }
  run.offline_delivery.reset();
  if (context.login_auth) {
    auto recording = login_auth::record_client_software_login(*context.login_auth, run.client_info);
    auto recorded = co_await std::move(recording);
    if (!recorded) diagnostics_of(run) << "KORVANE_CLIENT_VERSION_STATS_DEGRADED persistence\n";
  }
}

rt::Awaitable<void> run_login(LoginRun& run) {
  auto& context = run.context;
  auto& request = *run.request;
  // 1. Logins closed.
  if (run.options.switches.logins_closed) {
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return;
  }
  // 2. Who is logging in.
  run.attempt = login::new_login_attempt(request.message.nick.view(), request.message.client.view(), request.utf8,
                                         run.peer.address);
  // 3. Bans that ran out are lifted before this login is judged.
  const std::int64_t now = unix_now();
  // Asked of memory first: nearly every login finds nothing run out, and then makes no step.
  if (context.login_auth && operator_notices::ban_expiry_due(*context.login_auth, now)) {
    auto expiring = operator_notices::run_ban_expiry(run.handlers.notices, context.login_auth, now);
    co_await std::move(expiring);
  }
  // 4. The texts.
  auto parsed = parse_login_texts(run.request->message, request.settings.settings, context.protocol_locale,
                                  context.settings ? context.settings->allow_two_byte_username : false, request.utf8);
  if (!parsed) {
    run.nickname = parsed.error().nickname.value_or(run.attempt.user);
    run.client_info = run.attempt.client;
    const auto& verdict = parsed.error().verdict;
    if (!verdict) {
      run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::InvalidUsername);
      co_await refuse(run, RegisteredLoginRejection::InvalidLogin);
      co_return;
    }
    co_await refuse_outcome(run, *verdict, login::authentication_outcome(*verdict), 0);
    co_return;
  }
  run.nickname = std::move(parsed->nick);
  run.name_key = std::move(parsed->name_key);
  run.client_info = std::move(parsed->client_info);
  // 5 and 6. The announced data port and the port the client connected to.
  if (auto port_refusal = port_refusal_text(request.settings.settings, request.message.port, run.peer.local_port,
                                            context.protocol_locale)) {
    run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::Port);
    co_await refuse_with_text(run, std::move(*port_refusal), RegisteredLoginRejection::InvalidLogin,
                              TextFallback::FixedFrame);
    co_return;
  }
  // 7. The console user's name, in any letter case; a name the user-id blacklist holds is
  // refused the same way, as reserved.
  if (is_console_name(context, run.nickname) ||
      is_blacklisted_login_name(context, request.settings.settings, run.nickname)) {
    co_await refuse_duplicate(run, std::nullopt);
    co_return;
  }
  // 8. Capacity: a reconnection from the same address passes a full server.
  auto local_users = context.session_registry->count_indexed_sessions_excluding_console();
  if (!local_users) {
    log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kLocalUserCount,
                session_registry::to_string(local_users.error()));
    co_return;
  }
  const std::uint64_t maximum = context.settings ? context.settings->max_sessions : 0;
  if (maximum != 0 && *local_users >= maximum &&
      !is_same_address_reconnection(*context.session_registry, run.name_key, run.peer.address)) {
    run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::ServerFull);
    auto rejecting = login_handlers::reject_login_server_full(run.handlers, refused_login(run), *local_users);
    (void)co_await std::move(rejecting);
    co_return;
  }
  // 9 to 11. Ownership, duplicates and the reservation.
  const Ownership ownership = co_await reserve_nickname(run);
  if (ownership != Ownership::Reserved) co_return;
  // 12 to 16. Account, bans, password: one decision on the blocking pool.
  if (!context.login_auth || !context.database) {
    log_aborted(run, LoginFailureReason::AccountStorageFailed, stage::kAccountLookup, "missing");
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return;
  }
  auto verification = verification_request(context, run.request, run.nickname, run.name_key, run.peer);
  verification.recent_addresses = run.handlers.reconnect_window;
  // 15. The access rules for the peer: a deny answer goes into the decision.
  std::optional<access_rules::AccessVerdict> access =
      access_verdict_in_memory(context.access_rules.get(), run.peer.registry_address);
  if (!access) {
    auto consulting = consult_access_rules_at_login(context.access_rules, run.handlers.notices,
                                                    run.peer.registry_address, run.options.diagnostics);
    access = co_await std::move(consulting);
  }
  verification.deny_always = access->deny_always;
  verification.deny_bad_auth = access->deny_bad_auth;
  if (parsed->client_block) {
    verification.preset_refusal = login::PresetRefusal{parsed->client_block->rejection, parsed->client_block->fallback, 0};
  }
  // A name without an account is mostly decided from memory; the rest, and every registered
  // login (its account read and its Argon2id check), goes to the bounded pool.
  std::optional<login::LoginVerificationOutcome> decided = login::decide_login_in_memory(verification);
  login_auth::AuthResult<login::LoginVerificationOutcome> verdict;
  if (decided) {
    verdict = std::move(*decided);
  } else {
    auto authenticating =
        login_auth::authenticate_registered_login(*context.login_auth, run.scope, std::move(verification));
    verdict = co_await std::move(authenticating);
  }
  if (!verdict) {
    log_aborted(run, LoginFailureReason::AccountStorageFailed, stage::kAuthenticate,
                login_auth::message(verdict.error()));
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return;
  }
  // 17. The outcome.
  const auto outcome = login::authentication_outcome(*verdict);
  if (outcome.kind != login::AuthenticationKind::Authenticated) {
    co_await refuse_outcome(run, *verdict, outcome, *local_users);
    co_return;
  }
  AdmittedUser user = admitted_user(*verdict, request.settings.settings.unregistered_level);
  if (user.account && user.level < kModeratorLevel) {
    auto friends = login_auth::is_friend_account(*context.login_auth, *user.account);
    auto friend_flag = co_await std::move(friends);
    user.friend_account = friend_flag.value_or(false);
  }
  // 18. Logins restricted to operators.
  if (run.options.switches.operators_only && user.level < kModeratorLevel) {
    run.attempt.abort_reason = static_cast<std::uint8_t>(LoginFailureReason::Level);
    co_await release_reservation(run);
    auto rejecting = login_handlers::reject_login_access_denied(run.handlers, refused_login(run));
    (void)co_await std::move(rejecting);
    co_return;
  }
  // 19. The welcome frames.
  auto welcome = co_await build_welcome(run, user);
  if (!welcome) {
    co_await refuse(run, RegisteredLoginRejection::Encoding);
    co_return;
  }
  // 20. The local-to-global address (logged once accepted) and the consent the rules revoke.
  const login::Local2GlobalOutcome local2global = resolve_login_local2global(context, run.peer.address, user.level);
  if (const auto* replaced = std::get_if<login::local2global::Replaced>(&local2global)) run.shown_ipv4 = replaced->to;
  if (consent_clear_may_be_asked(context.access_rules.get(), context.consent.store.get(), run.peer.registry_address)) {
    auto clearing = clear_consent_when_asked(context.access_rules, context.consent.store, run.peer.registry_address,
                                             run.nickname, run.options.diagnostics);
    co_await std::move(clearing);
  }
  // 21. The commit, with the per-address limit and the new-login rate checked inside it, then
  // the values whois shows.
  auto open = co_await commit_login(run, user);
  if (!open) co_return;
  const auto handle = *run.reserved;
  if (!record_whois_state(run)) {
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return;
  }
  // 22. The share session; its spool stays held (no flush) until the login is answered.
  ShareActivation shares_of_user = open_login_share_session(run, handle);
  if (!shares_of_user.ok) {
    co_await refuse(run, RegisteredLoginRejection::Infrastructure);
    co_return;
  }
  std::optional<shares::ShareSpoolHold> spool_hold;
  if (shares_of_user.session) spool_hold.emplace(shares::hold_share_spool(*shares_of_user.session));
  // 23. The session's place in the channel registry: joins (the client's own and those the
  // server makes for it) need its entry in the per-session channel index.
  if (context.channels) {
    if (auto indexed = channel_membership::register_session_channel_index(context.channels->registry, handle); !indexed) {
      log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kChannelMembership,
                  channel_membership::channel_membership_error_text(indexed.error()));
      co_await refuse(run, RegisteredLoginRejection::Infrastructure);
      co_return;
    }
  }
  // 24. The login is recorded for the account.
  if (user.account) {
    auto recording = login_auth::record_login_address(*context.login_auth, *user.account, run.peer.address,
                                                      static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)));
    auto recorded = co_await std::move(recording);
    if (!recorded) {
      log_aborted(run, LoginFailureReason::AccountStorageFailed, stage::kRecordLogin,
                  login_auth::message(recorded.error()));
      co_await refuse(run, RegisteredLoginRejection::Infrastructure);
      co_return;
    }
  }
  // 25. Acceptance: from here the session owns the entry.
  LoginAnswer answer;
  answer.kind = LoginAnswer::Kind::Accepted;
  open_nap_session::LoginAccepted accepted;
  accepted.registration = std::make_unique<session_registry::SessionRegistration>(context.session_registry, handle);
  accepted.queue_open = std::move(*open);
  accepted.identity = std::make_shared<const open_nap_session::SessionIdentity>(
      open_nap_session::SessionIdentity{run.nickname, false});
  accepted.channel_list_word = channel_list_word_of(context, user.level);
  // The forced entry waits on the share session's spool; the session itself owns it.
  std::shared_ptr<shares::ShareSession> settle_share = shares_of_user.session;
  accepted.share_session = std::move(shares_of_user.session);
  accepted.welcome.first.push_back(welcome->header[0]);
  accepted.welcome.second.assign(welcome->header.begin() + 1, welcome->header.end());
  accepted.welcome.third = std::move(welcome->body);
  answer.accepted = std::move(accepted);
  run.reserved.reset();
  // The share-settle period: until it ends, keyword joins wait and searches are answered as
  // pending; the forced-entry task started below ends it.
  const bool settling = context.share_settle != nullptr;
  if (settling) (void)user_services::start_share_settle(*context.share_settle, handle);
  // A mailbox command the session takes after the acknowledgement waits for the delivery.
  if (run.options.offline_deliveries && offline_delivery_due(context)) {
    run.offline_delivery.emplace(*run.options.offline_deliveries, handle);
  }
  // The watchers hear of the arrival before the session has its answer. Told after it, a client
  // that logs out at once had its session's end tell them of the departure first (from the
  // session's thread, while this login was still on its way here), and they were left showing a
  // user who is gone as online.
  user_services::notify_hotlist_watchers(
      run.handlers.lookup.delivery(),
      user_services::HotlistChange{.user_name = run.nickname, .signed_on = true, .link_speed = request.message.speed},
      diagnostics_of(run));
  auto sent = co_await run.request->answer_sender.send(std::move(answer));
  if (!sent) {
    if (settling) (void)user_services::finish_share_settle(*context.share_settle, handle);
    // The session went away meanwhile: its entry goes with the answer it never took, and the
    // watchers told of the arrival hear of the departure, as from any session's end.
    log_aborted(run, LoginFailureReason::DisconnectedDuringLogin, stage::kSuccessResponse, "missing");
    auto& returned = sent.error().value;
    if (returned.accepted && returned.accepted->registration) {
      co_await session_registry::release_on_blocking_pool(*returned.accepted->registration);
    }
    const auto others = context.session_registry->live_session_ids_of_user(run.name_key);
    if (others && others->empty()) {
      user_services::notify_hotlist_watchers(run.handlers.lookup.delivery(),
                                             user_services::HotlistChange{.user_name = run.nickname}, diagnostics_of(run));
    }
    co_return;
  }
  spool_hold.reset();
  // The session takes the answer and writes the acknowledgement before what follows: a login run
  // beside the session shares its strand, and the work below would otherwise come first.
  co_await rt::yield_now();
  run.log_writer_wakes.reset();
  // 26. What follows a login, the address mapping's outcome first.
  login::log_local2global_resolution(nullptr, run.nickname, local2global, diagnostics_of(run));
  co_await after_acceptance(run, user, handle);
  const rt::IoContextRef where = co_await rt::current_executor;
  // What the login allocated on its way is mostly freed by now; a burst of logins gives it back
  // to the system once it has settled.
  rt::release_memory_when_quiet(where);
  if (settling) {
    channel_joins::ForceEnterContext shared(run.shared_context);
    channel_joins::spawn_force_enter_task(
        where, channel_joins::ForceEnterTask{.context = std::move(shared), .session = handle, .share = std::move(settle_share)});
  }
}

// The login.rejected event of a refused login: its name and client as the client sent them, its
// address and the reason the refusal recorded (unclassified when none did).
void report_refusal(LoginRun& run) {
  if (!run.refused) return;
  auto log = run.context.operation_store ? login::login_rejection_log(run.context.operation_store->log()) : nullptr;
  login::LoginRejectionReport report(std::move(log), run.peer.address.text(), diagnostics_of(run));
  report.set_user_name(std::move(run.attempt.user));
  report.set_client(std::move(run.attempt.client));
  if (run.attempt.abort_reason != login::kNotAborted) report.set_reason(run.attempt.abort_reason);
  report.arm();
}

}  // namespace

rt::Awaitable<void> execute_login_command(std::shared_ptr<const SessionRuntimeContext> context,
                                          login_handlers::LoginHandlerContext handlers,
                                          open_nap_session::SessionCommand command,
                                          handler_slot::HandlerSlotScope* scope, LoginOptions options) {
  if (!command.login) co_return;
  const LoginPeer peer = login_peer(command.client_address, command.login->record.local_address.port);
  // Initialised in place: the run holds the pending-delivery mark, which does not move.
  std::unique_ptr<LoginRun> run(new LoginRun{.shared_context = std::move(context),
                                             .request = std::move(command.login),
                                             .scope = scope,
                                             .options = std::move(options),
                                             .handlers = std::move(handlers),
                                             .peer = peer});
  co_await run_login(*run);
  report_refusal(*run);
}

}  // namespace korvane::login_pipeline
