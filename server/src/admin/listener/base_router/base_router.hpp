#pragma once
// The base router of the administration server: GET /api/v1/ready, /api/v1/status,
// /api/v1/logs/stream, /api/v1/logs/history and /api/v1/logs/health, and the fallback that
// serves the console for every path no route claims. The main router is built on it. Like
// every route it sits inside the authentication layer; its handlers take no administrator of
// their own.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/base_router/console_bootstrap.hpp"
#include "admin/listener/http/router.hpp"
#include "state/observability/health/observability_handles.hpp"

namespace korvane::admin_base_router {

inline constexpr std::string_view kReadyPath = "/api/v1/ready";
inline constexpr std::string_view kStatusPath = "/api/v1/status";
inline constexpr std::string_view kLogsStreamPath = "/api/v1/logs/stream";
inline constexpr std::string_view kLogsHistoryPath = "/api/v1/logs/history";
inline constexpr std::string_view kLogsHealthPath = "/api/v1/logs/health";
inline constexpr std::string_view kBootstrapUnavailable = "bootstrap_unavailable";
inline constexpr std::string_view kObservabilityUnavailable = "observability_unavailable";

// Set once start-up has finished and the admin server task has been started; created unset.
using AdminReadinessFlag = std::shared_ptr<std::atomic<bool>>;
inline AdminReadinessFlag admin_readiness_flag() { return std::make_shared<std::atomic<bool>>(false); }

// What the status document reads per request about the console languages: the stored UI
// locale and the custom languages under the data root's languages folder. Blocking (the main
// database and files); run on the blocking pool.
class ConsoleLocaleSource {
 public:
  virtual ~ConsoleLocaleSource() = default;
  // The stored UI locale; none when it cannot be read.
  virtual std::optional<std::string> load_ui_locale() = 0;
  // The custom language names (files ending in ".lng"), sorted.
  virtual std::vector<std::string> custom_language_names() = 0;
  // A custom language's "locale.nativeName"; none when it has none or cannot be loaded.
  virtual std::optional<std::string> native_name(std::string_view language) = 0;
  // A custom language's console texts by key; none when it cannot be loaded.
  virtual std::optional<std::map<std::string, std::string>> console_texts(std::string_view language) = 0;
};

// Finds the console asset or page for a path (without query); none when there is none.
using ConsoleAssetResolver = std::function<std::optional<admin_http::AdminResponse>(std::string_view path)>;

// Shared by every handler; copies share the handles.
struct BaseRouterState {
  AdminReadinessFlag readiness = admin_readiness_flag();
  std::shared_ptr<observability::ObservabilityHandles> observability;  // absent when not set up
  std::uint32_t retention_days = ConsoleBootstrapConfig{}.retention_days;  // handed to the handles
  std::optional<ConsoleBootstrap> console_bootstrap;                   // absent when not built
  std::shared_ptr<ConsoleLocaleSource> locale_source;                  // absent without a database
  // The readiness route as the serve sequence answers it, in place of the flag's own answer:
  // the router answers one readiness route, never two.
  std::optional<admin_http::AdminService> readiness_route;
  // The operation-log stream and history; their routes exist only when these are given.
  std::optional<admin_http::AdminService> log_stream;
  std::optional<admin_http::AdminService> log_history;
  ConsoleAssetResolver console_assets;  // empty: every unmatched path is "not_found"
};

admin_http::Router build_base_router(BaseRouterState state);

// The handlers, for the router and its tests.
admin_http::AdminResponse ready_reply(const AdminReadinessFlag& readiness);
admin_http::AdminResponse logs_health_reply(const observability::ObservabilityHandles* handles);
std::string write_observability_health(const observability::ObservabilityHealth& health);
// The template with the per-request locale fields filled from the source (blocking).
ConsoleBootstrap localize_console_bootstrap(ConsoleBootstrap bootstrap, ConsoleLocaleSource* source);
admin_http::AdminResponse console_fallback_reply(const ConsoleAssetResolver& resolver, std::string_view path);

}  // namespace korvane::admin_base_router
