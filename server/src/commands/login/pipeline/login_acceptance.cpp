// An accepted login's own steps: the welcome frames, the commit into the session registry, the
// values whois shows, the share session and the notices after the acknowledgement.
#include "commands/login/pipeline/login_run.hpp"
#include "commands/offline_messages/offline_message_commands.hpp"
#include "state/context/server_names.hpp"

namespace korvane::login_pipeline {

rt::Awaitable<std::optional<WelcomeFrames>> build_welcome(LoginRun& run, const AdmittedUser& user) {
  const runtime_bootstrap::ServerNames names = runtime_bootstrap::current_server_names(run.context);
  const std::string_view server_name = names.server_name;
  const std::string_view shown_name = names.shown_name;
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
    case SessionRegistryError::ReservationNotFound:
      // A linked server's user of the name arrived while this login was on its way (its
      // reservation went for that user): the name is online elsewhere, and the client is told so.
      co_await refuse_duplicate(run, std::nullopt);
      break;
    default:
      log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kCommit,
                  session_registry::to_string(committed.error()));
      co_await refuse(run, RegisteredLoginRejection::Infrastructure);
      break;
  }
  co_return std::nullopt;
}

// A plain call: it makes no step.
WhoisState record_whois_state(LoginRun& run) {
  const auto handle = *run.reserved;
  const auto& message = run.request->message;
  // One field of the entry under the state lock: no reason for the pool.
  auto recorded = run.context.session_registry->set_whois_state(handle, message.port, message.speed, false);
  if (recorded) return WhoisState::Recorded;
  if (recorded.error() == session_registry::SessionRegistryError::ReservationNotFound) return WhoisState::EntryGone;
  log_aborted(run, LoginFailureReason::SessionRegistrationFailed, stage::kWhoisState,
              session_registry::to_string(recorded.error()));
  return WhoisState::Failed;
}

// The spool's quiet time: the settle time, at most this. A client sends its list as one burst
// and a chunk's worth goes at once, so a longer wait batches nothing more; it would only keep the
// new count out of every whois, here and on the linked and guild servers, for the whole settle
// time after each change.
constexpr std::chrono::milliseconds kLongestShareSpoolDelay{1000};

ShareActivation open_login_share_session(LoginRun& run, session_registry::SessionHandle handle) {
  const auto& runtime = run.context.share_runtime;
  if (!runtime) return {};
  const auto& cell = run.context.cells.force_enter;
  const std::uint64_t settle_secs =
      cell ? live_settings::read_force_enter_settings(*cell).share_settle_secs : std::uint64_t{10};
  const std::chrono::milliseconds settle = std::chrono::seconds(std::min<std::uint64_t>(settle_secs, 86'400));
  const auto delay = std::min(settle, kLongestShareSpoolDelay);
  auto opened = runtime->open_session(run.name_key, handle, delay);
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
      std::vector<msgserv_store::OfflineMessage> delivered;
      (void)offline_messages::deliver_offline_messages_at_login(
          &database, enabled, offline_messages::OfflineMessageLimits{}, recipient, egress, locale, *out, &delivered);
      return delivered;
    };
    auto delivered = co_await rt::run_blocking(std::move(offline));
    // Read here, so gone from the copies the linked servers keep: the user gets each message once
    // wherever it logs in next.
    if (run.options.offline_services && !delivered.empty()) {
      co_await offline_messages::relay_read_messages(run.options.offline_services, run.nickname,
                                                     std::move(delivered));
    }
  }
  run.offline_delivery.reset();
  if (context.login_auth) {
    auto recording = login_auth::record_client_software_login(*context.login_auth, run.client_info);
    auto recorded = co_await std::move(recording);
    if (!recorded) diagnostics_of(run) << "KORVANE_CLIENT_VERSION_STATS_DEGRADED persistence\n";
  }
}

}  // namespace korvane::login_pipeline
