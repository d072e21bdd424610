#include "admin/listener/base_router/base_router.hpp"

#include "admin/listener/http/error_body.hpp"
#include "base/json/writer.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::admin_base_router {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_http::error_response;
using admin_http::respond;

namespace {

rt::Awaitable<AdminResponse> status_handler(std::shared_ptr<const BaseRouterState> state) {
  if (!state->console_bootstrap) co_return error_response(503, kBootstrapUnavailable);
  ConsoleBootstrap bootstrap = *state->console_bootstrap;
  if (state->locale_source) {
    auto job = [bootstrap = std::move(bootstrap), source = state->locale_source]() mutable {
      return localize_console_bootstrap(std::move(bootstrap), source.get());
    };
    bootstrap = co_await rt::run_blocking(std::move(job));
  }
  auto body = write_console_bootstrap(bootstrap);
  // A custom language's text that is not UTF-8 cannot be written: answer the template.
  if (!body) body = write_console_bootstrap(*state->console_bootstrap);
  if (!body) co_return error_response(503, kBootstrapUnavailable);
  co_return AdminResponse::json(200, std::move(*body));
}

}  // namespace

AdminResponse ready_reply(const AdminReadinessFlag& readiness) {
  const bool ready = readiness && readiness->load();
  return AdminResponse::json(ready ? 200 : 503, ready ? R"({"ready":true})" : R"({"ready":false})");
}

std::string write_observability_health(const observability::ObservabilityHealth& health) {
  json::Writer writer;
  writer.begin_object();
  const auto flag = [&](std::string_view key, bool value) {
    writer.key(key);
    writer.boolean(value);
  };
  const auto count = [&](std::string_view key, std::uint64_t value) {
    writer.key(key);
    writer.unsigned_int(value);
  };
  flag("file_unhealthy", health.file_unhealthy);
  count("file_enqueue_dropped_events", health.file_enqueue_dropped_events);
  count("file_worker_io_failures", health.file_worker_io_failures);
  flag("operation_unhealthy", health.operation_unhealthy);
  count("operation_failures", health.operation_failures);
  count("wallop_registry_snapshot_failed", health.wallop_registry_snapshot_failed);
  count("wallop_dispatch_degraded", health.wallop_dispatch_degraded);
  count("wallop_dispatch_attempted", health.wallop_dispatch_attempted);
  count("wallop_dispatch_enqueued", health.wallop_dispatch_enqueued);
  count("wallop_dispatch_stale", health.wallop_dispatch_stale);
  count("wallop_dispatch_full", health.wallop_dispatch_full);
  count("wallop_dispatch_closed", health.wallop_dispatch_closed);
  writer.end_object();
  return writer.finish().value_or(std::string());
}

AdminResponse logs_health_reply(const observability::ObservabilityHandles* handles) {
  if (!handles) return error_response(503, kObservabilityUnavailable);
  return AdminResponse::json(200, write_observability_health(handles->read_health()));
}

ConsoleBootstrap localize_console_bootstrap(ConsoleBootstrap bootstrap, ConsoleLocaleSource* source) {
  if (!source) return bootstrap;
  if (auto locale = source->load_ui_locale()) bootstrap.locale = std::move(*locale);
  bootstrap.locales = {"ja", "en"};
  for (auto& name : source->custom_language_names()) {
    if (name == "ja" || name == "en") continue;
    if (auto native = source->native_name(name)) bootstrap.locale_names[name] = std::move(*native);
    bootstrap.locales.push_back(std::move(name));
  }
  if (bootstrap.locale != "ja" && bootstrap.locale != "en") {
    auto texts = source->console_texts(bootstrap.locale);
    if (texts && !texts->empty()) bootstrap.locale_entries = std::move(*texts);
  }
  return bootstrap;
}

AdminResponse console_fallback_reply(const ConsoleAssetResolver& resolver, std::string_view path) {
  if (resolver) {
    if (auto asset = resolver(path.empty() ? std::string_view("/") : path)) return std::move(*asset);
  }
  return error_response(404, admin_http::kNotFound);
}

admin_http::Router build_base_router(BaseRouterState state) {
  auto shared = std::make_shared<const BaseRouterState>(std::move(state));
  admin_http::Router router;
  if (shared->readiness_route) {
    router.route(kReadyPath, "GET", *shared->readiness_route);
  } else {
    router.route(kReadyPath, "GET", [shared](AdminRequest) { return respond(ready_reply(shared->readiness)); });
  }
  router.route(kStatusPath, "GET", [shared](AdminRequest) { return status_handler(shared); });
  if (shared->log_stream) router.route(kLogsStreamPath, "GET", *shared->log_stream);
  if (shared->log_history) router.route(kLogsHistoryPath, "GET", *shared->log_history);
  router.route(kLogsHealthPath, "GET",
               [shared](AdminRequest) { return respond(logs_health_reply(shared->observability.get())); });
  router.fallback([shared](AdminRequest request) {
    return respond(console_fallback_reply(shared->console_assets, request.path()));
  });
  return router;
}

}  // namespace korvane::admin_base_router
