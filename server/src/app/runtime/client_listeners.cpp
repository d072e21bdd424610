#include "app/runtime/client_listeners.hpp"

#include "app/runtime/link_runtime_step.hpp"
#include "links/sessions/admission/link_admission.hpp"

#include "commands/execution/server_admin/server_administration.hpp"
#include "guild/connection/guild_accept_path.hpp"
#include "app/runtime/guild_runtime_step.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "app/runtime/share_runtime_step.hpp"
#include "shares/runtime/share_runtime.hpp"

#include <algorithm>
#include <limits>

#include <iostream>
#include <mutex>
#include <sstream>

#include <boost/asio/this_coro.hpp>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/registry/session_end.hpp"
#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/messaging/messaging_context.hpp"
#include "commands/execution/share_frames/share_frame_execution.hpp"
#include "network/client_listener/listener_registry.hpp"
#include "network/client_listener/listener_shared_context.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/operation_log/hash_proof_recorder.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "network/client_session/session/plain_session.hpp"
#include "network/client_session/session/tls_session.hpp"
#include "network/client_session/connection/session_limits.hpp"
#include "network/client_tls/client_tls_certificate.hpp"
#include "network/client_tls/client_tls_handle.hpp"
#include "base/os_datetime/local_time.hpp"
#include "rt/runtime/blocking.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::runtime_bootstrap {

namespace {

void write_client_tls_line(const RuntimeStartState& start, std::string_view line) {
  if (start.inputs.write_line) {
    start.inputs.write_line(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

// The client-port TLS material and handle; none (after its degraded line) when no TLS server
// configuration can be built. The admin console's HTTPS certificate store is attached at once:
// until the certificate service fills it, it is empty and the self-signed certificate serves.
rt::Awaitable<std::shared_ptr<const open_nap_tls::ClientTlsHandle>> start_client_tls(
    std::shared_ptr<RuntimeStartState> start) {
  auto job = [database = start->inputs.database] {
    std::ostringstream lines;
    auto material =
        open_nap_tls::load_or_create_client_tls_certificate(database, os_datetime::unix_time_now_seconds(), lines);
    return std::pair(std::move(material), lines.str());
  };
  auto [material, lines] = co_await rt::run_blocking(std::move(job));
  if (!lines.empty()) write_client_tls_line(*start, std::string_view(lines).substr(0, lines.size() - 1));
  std::optional<open_nap_tls::ClientTlsMaterial> usable;
  if (material) {
    usable = std::move(*material);
  } else {
    write_client_tls_line(*start, "KORVANE_OPEN_NAP_TLS_DEGRADED stage=self-signed error=" + material.error().message());
  }
  auto handle = open_nap_tls::build_client_tls_handle(start->settings.settings.open_nap_tls_enabled, std::move(usable));
  if (!handle) {
    write_client_tls_line(*start, "KORVANE_OPEN_NAP_TLS_DEGRADED stage=server-config");
    co_return nullptr;
  }
  auto certificates = std::make_shared<admin_https::HttpsCertificateStore>();
  open_nap_tls::attach_certificate_store(*handle, certificates);
  start->service.https_certificates = std::move(certificates);
  start->service.client_tls = handle;
  co_return handle;
}

std::chrono::milliseconds login_timeout_of(const ClientIoLimits& limits) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(login_timeout_duration(limits.login_timeout));
}

}  // namespace

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> prepare_listener_shared_context(
    std::shared_ptr<RuntimeStartState> start) {
  auto [shutdown_sender, shutdown_receiver] = rt::watch::channel<bool>(false);
  start->service.connections_shutdown = std::move(shutdown_sender);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      login_timeout_duration(start->settings.settings.login_timeout));
  start->listener_context = std::make_shared<open_nap_listener::ListenerSharedContext>(
      static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(millis.count(), 0)), std::move(shutdown_receiver));
  co_return std::expected<void, OpenNapRuntimeError>{};
}

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> start_client_listener_set(
    std::shared_ptr<RuntimeStartState> start) {
  OpenNapService& service = start->service;
  const open_nap_settings::OpenNapSettings& settings = start->settings.settings;
  const ClientIoLimits& limits = service.context.io_limits;
  const auto login_timeout = login_timeout_of(limits);
  if (login_timeout.count() <= 0 || (limits.interval_count != 0 && limits.interval.count() == 0) ||
      !service.context.admission || !service.context.admission->permits) {
    co_return std::unexpected(OpenNapRuntimeError{OpenNapRuntimeErrorKind::InvalidConfiguration, {}});
  }
  open_nap_listener::raise_descriptor_limit();

  // The handles shared with the session runtime context (made at their own step; made here when
  // that step did not run).
  if (!start->listener_context) {
    auto prepared = co_await prepare_listener_shared_context(start);
    if (!prepared) co_return std::unexpected(prepared.error());
  }
  const open_nap_listener::ListenerSharedContext& shared = *start->listener_context;

  open_nap_session::ConnectionContext connection;
  connection.login_timeout_ms = shared.login_timeout_ms;
  connection.max_payload = static_cast<std::size_t>(settings.max_payload);
  connection.buffer_limit = static_cast<std::size_t>(limits.frame_capacity);
  connection.shutdown = shared.shutdown;
  // The byte totals of the connections count into the activity counters when there are any.
  const auto& activity = service.context.activity;
  connection.received_bytes = activity ? observability::shared_minute_counter(activity, observability::Activity::ReceivedBytes)
                                       : shared.received_bytes;
  connection.transmitted_bytes =
      activity ? observability::shared_minute_counter(activity, observability::Activity::TransmittedBytes)
               : shared.transmitted_bytes;
  // The admission of the start is the one connection limit: the same permits.
  connection.connection_limit.permits = service.context.admission->permits;
  connection.connection_limit.current = shared.connection_limit_current;
  {
    std::lock_guard lock{connection.connection_limit.current->mutex};
    connection.connection_limit.current->limit = settings.max_sessions;
  }
  connection.tls = co_await start_client_tls(start);
  connection.open_connections = shared.open_connections;
  connection.keepalive_time_secs = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(settings.tcp_keepalive.time_secs, std::numeric_limits<std::int32_t>::max()));
  connection.keepalive_interval_secs = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(settings.tcp_keepalive.interval_secs, std::numeric_limits<std::int32_t>::max()));
  connection.container_limit = settings.client_payload_limits.default_max_payload;
  connection.korvane_container_limit = settings.client_payload_limits.korvane_client_max_payload;
  connection.hash_proof_interval = std::chrono::seconds(
      std::min<std::uint64_t>(settings.ncp_hash_proof.interval_secs, std::numeric_limits<std::int32_t>::max()));
  connection.hash_proof_reply_timeout = std::chrono::seconds(
      std::min<std::uint64_t>(settings.ncp_hash_proof.reply_timeout_secs, std::numeric_limits<std::int32_t>::max()));
  // A first frame of type 9000 goes to the guild's accept path while the guild runs.
  if (service.guild) connection.guild = guild::new_inbound_guild_service(service.guild->service());
  // A first frame 8000 (or 920 then 8000) goes to the link admission while links run.
  if (start->link_runtime) {
    connection.links = server_link::new_inbound_link_service({.runtime = start->link_runtime, .log = link_log_sink(*start)});
  }
  connection.session_entry = open_nap_session::run_plain_session;
  connection.tls_session_entry = open_nap_session::run_tls_session;
  if (service.runtime_settings) connection.client_settings = service.runtime_settings->subscribe();
  connection.consent_store = service.context.consent.store;
  // A logged-in session's end is one line of the diagnostic log.
  connection.diagnostic_log = start->inputs.diagnostic_log;
  // Failed hash proofs are recorded in the operation log while it runs.
  if (service.operation_store) connection.operation_log = operation_log::hash_proof_recorder(service.operation_store->log());
  // A session's end leaves every channel it sits in before its registry entry goes.
  if (service.channel_list) {
    connection.session_end_steps.persist_cleanup = [channels = service.channel_list->registry](
                                             session_registry::SessionRegistration& registration) {
      channel_membership::SessionEndContext end{registration, true, channels, {}};
      return channel_membership::finish_session_end(end);
    };
  }

  // A user whose last session ends leaves his watchers' hot lists; a cloaked one only those of
  // Moderators and above, who alone saw him.
  connection.session_end_steps.announce_departure =
      [delivery = session_registry::DeliveryContext{service.context.session_registry,
                                                    static_cast<std::size_t>(service.context.frame_limit), nullptr}](
          const open_nap_session::SessionDeparture& departure, std::ostream& lines) {
        user_services::notify_hotlist_watchers(delivery,
                                               user_services::HotlistChange{.user_name = departure.display_name,
                                                                            .signed_on = false,
                                                                            .cloaked_departure = departure.cloaked},
                                               lines);
      };

  // While the share runtime runs, sessions see its writer's health (share frames are executed
  // while it is healthy) and a session's end ends its share session.
  if (service.share_runtime) {
    connection.share_health = service.share_runtime->writer().health;
  }

  open_nap_listener::ListenerContext listener;
  listener.connection = std::move(connection);
  listener.retry_delay = std::chrono::duration_cast<std::chrono::milliseconds>(limits.interval);
  listener.retry_limit = limits.interval_count;
  listener.stop_grace = login_timeout;
  listener.workers = std::max<std::uint64_t>(limits.worker_count, 1);
  // Command execution over one context shared by every listener's pump.
  if (!service.administration) service.administration = std::make_shared<command_execution::ServerAdministration>();
  service.execution = command_execution::make_execution_context(service.context, service.administration);
  // What reaches this server's users from the guild: relayed client messages, offline messages
  // and transfers.
  install_guild_user_hooks(service);
  listener.execute = command_execution::command_executor(service.execution);
  listener.answer_from_memory = command_execution::share_search_answerer(service.execution);
  listener.answer_command_from_memory = command_execution::command_answerer(service.execution);

  const auto where = co_await boost::asio::this_coro::executor;
  service.client_session_limits = std::make_shared<open_nap_session::ClientSessionLimits>(
      listener.connection.connection_limit, listener.connection.login_timeout_ms, where);
  const auto plan = open_nap_listener::build_listener_plan(settings, open_nap_listener::ListenerPlan{}, {});
  if (!service.listener_registry) service.listener_registry = std::make_shared<open_nap_listener::ListenerStatusTable>();
  service.client_listeners = co_await open_nap_listener::start_client_listeners(
      plan, std::move(listener), login_timeout, where, service.listener_registry);
  co_return std::expected<void, OpenNapRuntimeError>{};
}

rt::Awaitable<void> stop_client_listener_set(std::shared_ptr<open_nap_listener::ListenerRegistry> registry) {
  if (registry) co_await open_nap_listener::stop_all_listeners(*registry);
}

}  // namespace korvane::runtime_bootstrap
