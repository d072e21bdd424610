// The refusals of a login: the answer handed to the session, the reservation released before it,
// the texts and their fallbacks, and the login.rejected event they leave.
#include "commands/login/pipeline/login_run.hpp"

#include "state/context/canned_replies.hpp"

namespace korvane::login_pipeline {
namespace {

login::LoginAbortReason abort_reason_of(LoginFailureReason reason) {
  return static_cast<login::LoginAbortReason>(static_cast<std::uint8_t>(reason));
}

RegisteredLoginRejection rejection_of(RejectionCode code) {
  return static_cast<RegisteredLoginRejection>(static_cast<std::uint8_t>(code));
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

// Hands a refusal to the session; false when the session has gone.
rt::Awaitable<bool> send_answer(LoginRun& run, LoginAnswer answer) {
  run.refused = true;
  auto sent = co_await run.request->answer_sender.send(std::move(answer));
  co_return sent.has_value();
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
                                          .actor = notices.server_name.name(),
                                          .target = run.nickname,
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, banned.ban.reason);
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::ip, source);
  (void)operator_notices::deliver_operator_notice_to_level(notices, operator_notices::notice_category::kWallop, text,
                                                           "KORVANE_BAN_CONNECTION_NOTICE_DEGRADED",
                                                           std::move(notice));
}

}  // namespace

std::ostream& diagnostics_of(const LoginRun& run) { return *run.options.diagnostics; }

void log_aborted(LoginRun& run, LoginFailureReason reason, std::string_view stage_word, std::string_view cause) {
  login::log_login_aborted(run.attempt, abort_reason_of(reason), stage_word, cause, diagnostics_of(run));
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

// With a redirect target, the redirect frame goes out just before the refusal's frame.
rt::Awaitable<void> refuse_with_text(LoginRun& run, std::string text, RegisteredLoginRejection code,
                                     TextFallback fallback,
                                     std::optional<text_arguments::RedirectTarget> redirect) {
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
        if (const auto canned = runtime_bootstrap::current_canned(run.context.canned)) {
          frame = canned->wrong_password_rejection;
        }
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
                                    std::optional<text_arguments::RedirectTarget> redirect) {
  std::string text(protocol_text::lookup_protocol_text(key, run.handlers.notices.locale));
  co_await refuse_with_text(run, std::move(text), code, fallback, std::move(redirect));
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
      if (const auto canned = runtime_bootstrap::current_canned(run.context.canned)) {
        answer.kind = LoginAnswer::Kind::RefusedWithReply;
        answer.reply = canned->unregistered_auth_rejection;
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
      if (const auto canned = runtime_bootstrap::current_canned(run.context.canned);
          code == RegisteredLoginRejection::WrongPassword && canned) {
        co_await release_reservation(run);
        auto finishing = login_handlers::finish_login_rejection(run.handlers, refused_login(run),
                                                                canned->wrong_password_rejection, code);
        (void)co_await std::move(finishing);
        co_return;
      }
      co_await refuse(run, code);
      co_return;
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

}  // namespace korvane::login_pipeline
