#pragma once
// Four plain routes of the admin server for supervisors and scripts: the state of the client
// listeners, what the operators' notices of refused unregistered logins reached, the readiness
// probe, and the configured shutdown path. Each is a handler function
// from what the request needs to a status and a body, ready for the admin router, which
// mounts the shutdown route behind the administrator's authentication (never beside it).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "admin/operations/backup_restore/admin_routes.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "network/client_listener/listener_status.hpp"
#include "base/os_signal/shutdown_request.hpp"

namespace korvane::lib {

using backup_restore::AdminReply;
using backup_restore::AuthenticatedAdmin;

inline constexpr std::string_view kListenerStatusPath = "/api/v1/status/open-nap-listeners";
inline constexpr std::string_view kUnregisteredWallopStatusPath = "/api/v1/status/unregistered-audit-wallop";
inline constexpr std::string_view kReadinessPath = "/api/v1/ready";

// The start-up components whose failure makes the server not ready, in the order of their
// words: "schema", "user_state", "protocol_catalog", "replay", "log_root", "audit_worker",
// "file_worker", "session_registry".
enum class ReadinessComponent : std::uint8_t {
  Schema,
  UserState,
  ProtocolCatalog,
  Replay,
  LogRoot,
  AuditWorker,
  FileWorker,
  SessionRegistry,
};
std::string_view readiness_component_word(ReadinessComponent component);

// Ready, or failed at one component; the serve sequence fills it as it starts and the readiness
// route reads it. Any thread.
class ReadinessRecord {
 public:
  explicit ReadinessRecord(std::optional<ReadinessComponent> failed) { set(failed); }
  void set_ready() { set(std::nullopt); }
  void set_failed(ReadinessComponent component) { set(component); }
  // None when ready.
  std::optional<ReadinessComponent> failed_component() const;

 private:
  void set(std::optional<ReadinessComponent> failed);
  std::atomic<std::uint8_t> state_{0};  // 0 ready, else the component's index + 1
};

// "online" when every entry reports "listening" (no entries included), "degraded" when some
// do, "stopped" when none does.
std::string_view data_plane_word(std::size_t listening, std::size_t entries);

// 200 with {"desiredRevision":N,"dataPlaneState":word,"endpoints":[{"address":…,"port":…,
// "state":…,"errorId":…|null},…]}: one row per desired endpoint that has an entry, in desired
// order; every entry counts for the word, listed or not.
AdminReply listener_status_route(const open_nap_listener::ListenerStatusTable& table,
                                 const open_nap_listener::DesiredListenerRevision& desired_revision);

// 200 with {"available":B,"attempted":N,"enqueued":N,"stale":N,"full":N,"closed":N,"degraded":N,
// "registrySnapshotFailed":N}: the counts of the notices' deliveries since the start. Without
// counters (the server runs without command execution) `available` is false and every count 0.
AdminReply unregistered_wallop_status_route(const operator_notices::WallopDispatchCounters* counters);

// 200 with {"ready":true,"error_id":null} or {"ready":false,"error_id":word}.
AdminReply readiness_route(const ReadinessRecord& readiness);

// Raises the shutdown request (a request while nobody waits changes nothing) and answers 204
// with an empty body, every time. A request that the admin authentication did not admit (no
// administrator) is answered 401 with an empty body and changes nothing.
AdminReply shutdown_route(const AuthenticatedAdmin* admin, const os_signal::ShutdownSetter& shutdown);

}  // namespace korvane::lib
