#include "commands/login/pipeline/login_pipeline.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "commands/login/pipeline/login_run.hpp"

namespace korvane::login_pipeline {
namespace {

constexpr std::uint8_t kModeratorLevel = 2;

// The channel-list word of an accepted login. The listing commands (617, 827, 830) answer from
// the channel list service that command execution holds, so the word is absent (all ones) when
// that service is not there, and the session then ends a listing request instead of handing it
// over. When it is there the word is the user's level: the channel list and the full list carry
// no session handle, and show what that level may see.
std::uint64_t channel_list_word_of(const SessionRuntimeContext& context, std::uint8_t level) {
  return context.channels ? level : ~std::uint64_t{0};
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
  switch (record_whois_state(run)) {
    case WhoisState::Recorded:
      break;
    case WhoisState::EntryGone:
      co_await refuse_duplicate(run, std::nullopt);
      co_return;
    case WhoisState::Failed:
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
