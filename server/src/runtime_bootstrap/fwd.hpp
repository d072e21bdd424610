#pragma once
// The types of the subsystems that the service record and the session runtime context hold but
// that are declared here ahead of their own modules. A member of such a type is a shared
// pointer (which compiles with an incomplete type) and stays empty until its subsystem is
// wired in through the service bindings; every reader treats an empty member as absent.

namespace korvane::session_registry {
class SessionRegistry;      // the registry of sessions, its cleanup worker and transfer totals
}  // namespace korvane::session_registry

namespace korvane::login_auth {
class LoginAuthService;     // the password checks of logins
}  // namespace korvane::login_auth

namespace korvane::console_bridge {
class ConsoleSession;       // the console user's session
}  // namespace korvane::console_bridge

namespace korvane::user_delivery {
class DeliveryHandles;      // the delivery handles that sessions use
}  // namespace korvane::user_delivery

namespace korvane::shares {
class ShareRuntime;         // the share writer, the share storage and the held share temp root
}  // namespace korvane::shares

namespace korvane::operation_log {
class OperationStoreHandle;  // the operation store's writer queue and its shared handles
}  // namespace korvane::operation_log

namespace korvane::server_link {
class LinkNoticeSender;     // sends the shutdown notice to linked servers
class ConfiguredLinkSettings;  // the settings watch of one configured link
}  // namespace korvane::server_link

namespace korvane::guild {
class GuildRuntimeHandle;   // the guild relay
}  // namespace korvane::guild

namespace korvane::metrics {
class MetricWorkerHandle;   // the metric worker and its command queue
class ProcessMetricsHandle;  // the process-metrics worker
}  // namespace korvane::metrics

namespace korvane::admin_lifecycle {
class BoundAdminListener;   // the bound TCP listener of the admin console
class AdminAccessRuntime;   // the admin access in force and the bind-address publisher
class AdminRouter;          // the admin router, complete and ready to serve
class AdminBindAddressWatch;  // the supervisor's end of the bind-address channel
}  // namespace korvane::admin_lifecycle
