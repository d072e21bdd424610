// Kinds 45, 46 and 86: the user's own link speed (700) and data port (703), each applied in
// lifecycle order and answered with nothing, and the message of the day on request (621).

#include <string>
#include <utility>

#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "commands/login/handlers/motd_reply.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "state/context/server_names.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::user_queries {
namespace {

// Where the message of the day comes from: the settings the server runs with.
login_handlers::MotdSources motd_request_sources(const QueryContext& context) {
  login_handlers::MotdSources sources;
  const auto& runtime = context.runtime;
  runtime_bootstrap::ServerNames names = runtime_bootstrap::current_server_names(runtime);
  sources.shown_name = std::move(names.shown_name);
  sources.server_name = std::move(names.server_name);
  sources.statistics = login_handlers::network_motd_statistics(runtime);
  // The record in force, so that a saved message of the day is the next one shown.
  if (const auto settings = runtime_bootstrap::current_settings(runtime)) {
    if (auto derived = open_nap_settings::build_runtime_settings(*settings, 0)) {
      sources.motd_text = [motd = derived->motd]() -> std::optional<std::string> { return motd; };
      sources.share_limits = derived->share_limits;
    }
  }
  return sources;
}

}  // namespace

rt::Awaitable<QueryAnswer> run_own_link_speed(QueryContext context, open_nap_session::SessionCommand command) {
  const auto& registry = context.runtime.session_registry;
  if (!registry || !command.handle) co_return FrameList{};
  auto queued = registry->change_speed_with_lifecycle(std::nullopt, *command.handle, command.link_speed);
  if (!queued) {
    write_query_line(context, "KORVANE_SPEED_CHANGE_DEGRADED lifecycle-backpressure");
    co_return FrameList{};
  }
  auto completion = queued->recv();
  auto done = co_await std::move(completion);
  if (!done || !*done) write_query_line(context, "KORVANE_SPEED_CHANGE_DEGRADED lifecycle");
  co_return FrameList{};
}

rt::Awaitable<QueryAnswer> run_own_data_port(QueryContext context, open_nap_session::SessionCommand command) {
  const auto& registry = context.runtime.session_registry;
  if (!registry || !command.handle) co_return FrameList{};
  auto queued = registry->change_data_port_with_lifecycle(std::nullopt, *command.handle, command.data_port,
                                                          std::string(command.payload.view()));
  if (!queued) {
    write_query_line(context, "KORVANE_DATA_PORT_CHANGE_DEGRADED lifecycle-backpressure");
    co_return FrameList{};
  }
  auto completion = queued->recv();
  auto done = co_await std::move(completion);
  if (!done || !*done) write_query_line(context, "KORVANE_DATA_PORT_CHANGE_DEGRADED lifecycle");
  co_return FrameList{};
}

rt::Awaitable<QueryAnswer> run_motd_request(QueryContext context, open_nap_session::SessionCommand command) {
  auto requester = snapshot_requester(context, command);
  if (!requester) {
    if (requester.error() == RequesterMissing::Failed) {
      write_query_line(context, "KORVANE_MOTD_DEGRADED error_id=session-lookup");
    }
    co_return FrameList{};
  }
  if (!context.handlers.notices.registry) co_return FrameList{};
  const auto sources = motd_request_sources(context);
  auto building = login_handlers::build_motd_reply(context.handlers, sources, *command.handle);
  co_return co_await std::move(building);
}

}  // namespace korvane::user_queries
