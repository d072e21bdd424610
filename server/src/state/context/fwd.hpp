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

namespace korvane::privileged_link_broadcast {
class ServerLinkBroadcaster;  // the link layer's side of the hand-overs to linked servers
}  // namespace korvane::privileged_link_broadcast

namespace korvane::link_services {
class LinkRuntimeService;   // the link layer's operations for the rest of the server
class LinkRegistryListing;  // the registry rows joined with the listing source
}  // namespace korvane::link_services

namespace korvane::session_registry {
class LinkRouteHook;        // the route of a delivery to a user of a linked server
}  // namespace korvane::session_registry

namespace korvane::operator_notices {
class LinkTextRelay;           // wallops and announcements passed on to the linked servers
class LinkStatisticsSlot;      // the housekeeping's statistics push to the linked servers
class UnregisteredLoginRelay;  // the notices of refused unregistered logins, to the linked servers
}  // namespace korvane::operator_notices

namespace korvane::operator_standing {
class LinkBroadcasterSlot;  // an operator's change of another user, passed on to the linked servers
}  // namespace korvane::operator_standing

namespace korvane::guild {
class GuildRuntimeHandle;   // the guild relay
}  // namespace korvane::guild

namespace korvane::user_lookup {
class GuildNameHolder;      // the names the guild holds (its rules and its users' display names)
}  // namespace korvane::user_lookup

namespace korvane::user_services {
class GuildWhoisDirectory;  // the guild's users as whois finds them
}  // namespace korvane::user_services

namespace korvane::operator_notices {
class GuildPresenceAnnouncer;  // tells the guild's peers of a local user's changed presence
}  // namespace korvane::operator_notices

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

namespace korvane::open_nap_listener {
class ListenerSharedContext;  // the client listener's shared context, first member of the context
}  // namespace korvane::open_nap_listener

namespace korvane::p2p_transfer {
class ReturnRouteTable;     // the return routes of transfer and browse answers
}  // namespace korvane::p2p_transfer

namespace korvane::session_registry {
class UserEgressHandle;     // the user egress handle with its local user directory
}  // namespace korvane::session_registry

namespace korvane::user_delivery {
class DeliveryView;         // a view over the delivery handles
}  // namespace korvane::user_delivery

namespace korvane::channel_list {
struct ChannelListService;  // the channel registry with the registered channels and the store
}  // namespace korvane::channel_list

namespace korvane::user_services {
struct ShareSettleContext;  // the force-enter settle tables: deadlines and the pending joins
}  // namespace korvane::user_services

namespace korvane::command_context {
class CommandContext;       // the command sub-context of the session runtime context
class ContextService;       // the context's service component
}  // namespace korvane::command_context

namespace korvane::policy_lists {
class StoredTextList;                 // a stored list of names or passwords
using UserIdBlacklist = StoredTextList;  // the user-id blacklist
using PasswordDenyList = StoredTextList;  // the password deny list
}  // namespace korvane::policy_lists

namespace korvane::points {
class BalanceChangeObserver;  // told each account whose point balance a change moved
}  // namespace korvane::points

namespace korvane::login_consent {
class ConsentStore;         // the login consent store
}  // namespace korvane::login_consent

namespace korvane::server_link {
class LinkEventHandler;     // a handler over the server-link runtime
class LinkRuntime;          // the server-link runtime
}  // namespace korvane::server_link

namespace korvane::runtime_bootstrap::startup_steps {
class RegisteredLoginRuntime;  // the registered-login runtime after its readiness checks
}  // namespace korvane::runtime_bootstrap::startup_steps

namespace korvane::shares {
class LinkedShareQuery;     // the linked share query service
}  // namespace korvane::shares

namespace korvane::filename_blocklist {
class FilenameBlockList;    // the filename block list of the share commands
}  // namespace korvane::filename_blocklist

namespace korvane::remote_user_directory {
class RemoteUserDirectory;  // users, servers and statistics learnt through server links
}  // namespace korvane::remote_user_directory

namespace korvane::access_rules {
struct LoginAccessRules;    // the access rules a login consults
}  // namespace korvane::access_rules

namespace korvane::access_control {
class AccessRuleDatabase;   // the access rules with their resolved host names
}  // namespace korvane::access_control

namespace korvane::server_link {
class LinkPush;             // one event for the link pushers (points, consent, registered accounts)
class SyncLinkQuery;        // the synchronous query of the link sessions, for plain threads
}  // namespace korvane::server_link
