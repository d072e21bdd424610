#pragma once
// The service record that the start returns and the serve sequence owns, around the service's
// session runtime context (session_context/session_runtime_context.hpp). Both are aggregates of shared handles ("slots"): copying one is its clone, which shares every
// handle and copies only plain values. A slot of a subsystem that is not wired in stays empty,
// and every reader takes an empty slot as the member being absent (the shutdown skips it).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/main_database.hpp"
#include "network/client_listener/listener_status.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"
#include "app/runtime/channel_log/channel_log_writer.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/fwd.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "app/runtime/service_handles.hpp"
#include "state/context/session_runtime_context.hpp"
#include "app/runtime/share_temp/share_temp_root.hpp"
#include "app/runtime/startup_steps/runtime_settings_channel.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "network/server_name_check/server_name_check_service.hpp"

namespace korvane::guild {
class GuildLinkPresentations;
}  // namespace korvane::guild

namespace korvane::open_nap_listener {
struct ListenerRegistry;  // the client listeners and their control handles
}
namespace korvane::open_nap_tls {
struct ClientTlsHandle;  // the client-port TLS handle (certificate state and TLS configuration)
}

namespace korvane::admin_https {
class AdminHttps;              // the admin console's HTTPS certificate service
class AdminHttpsState;         // its serving state, which the admin listener reads
class HttpsCertificateStore;  // the admin certificates as the client port reads them
}  // namespace korvane::admin_https

namespace korvane::open_nap_settings {
class SessionLimits;  // what a settings save changes in the running client connections
}

namespace korvane::command_execution {
struct ServerAdministration;
struct ExecutionContext;
}  // namespace korvane::command_execution

namespace korvane::server_link {
class LinkedServerDirectory;
}  // namespace korvane::server_link

namespace korvane::runtime_bootstrap {

// The state of one server link as the link table holds it.
enum class LinkConnectionState : std::uint8_t { Connecting, Connected, Closing };

struct LinkEntry {
  LinkConnectionState state = LinkConnectionState::Connecting;
  rt::watch::Sender<bool> stop;  // true tells the link to end
  rt::JoinHandle<void> task;
};

// The server-link runtime's state, behind its async mutex: the link table, the flag that keeps
// new links out once the server stops, and the time each link gets to end at shutdown (none:
// zero; a count too large to add to the clock: no limit).
struct ServerLinkState {
  bool shutting_down = false;
  std::vector<std::optional<LinkEntry>> links;  // an entry taken at shutdown is left empty in place
  std::optional<std::uint64_t> shutdown_limit_ms;
};

using AuxiliaryListenerSlot = rt::AsyncMutex<std::optional<rt::JoinHandle<void>>>;

// The share temp root held for the share runtime; the shutdown takes it out and releases it.
using HeldShareTempRoot = rt::Mutex<std::optional<share_temp::ShareTempRoot>>;

// The sending sides of the three unbounded link pusher queues (closed without a link runtime).
struct LinkPushSenders {
  LinkPushSender points;
  LinkPushSender consent;
  LinkPushSender registered_accounts;
};

struct OpenNapService {
  explicit OpenNapService(SessionRuntimeContext service_context) : context(std::move(service_context)) {}

  std::shared_ptr<operation_log::OperationStoreHandle> operation_store;  // optional
  SessionRuntimeContext context;
  std::optional<SessionRuntimeContext> second_context;
  channel_log::ChannelLogHandle channel_log;  // without a sender: no writer
  std::shared_ptr<channel_list::ChannelListService> channel_list;  // the channel registry, from step 10
  open_nap_settings::LoginTimeout login_timeout;  // also the channel-log flush limit at shutdown
  std::shared_ptr<rt::AsyncMutex<ServerLinkState>> link_state;
  std::optional<rt::watch::Sender<bool>> links_shutdown;
  std::shared_ptr<AuxiliaryListenerSlot> auxiliary_slot;
  std::optional<rt::watch::Sender<bool>> auxiliary_stop;
  std::shared_ptr<shares::ShareRuntime> share_runtime;  // optional: logins go on without shares
  std::shared_ptr<session_registry::SessionRegistry> session_registry;
  std::shared_ptr<server_link::LinkNoticeSender> link_notice;  // optional
  // The link services over the link runtime and their command-side relays: the only strong
  // handle of what the context's link slots hold weakly (none without a link runtime).
  std::shared_ptr<void> link_services;
  // The configured links, one task each (optional: none without a link runtime).
  std::shared_ptr<server_link::LinkedServerDirectory> linked_servers;
  std::shared_ptr<open_nap_listener::ListenerStatusTable> listener_registry;
  // The listener configuration revision the listeners follow: the settings revision the start read.
  std::shared_ptr<open_nap_listener::DesiredListenerRevision> listener_revision =
      std::make_shared<open_nap_listener::DesiredListenerRevision>(0);
  std::shared_ptr<open_nap_listener::ListenerRegistry> client_listeners;  // optional
  // Client-port TLS as the listeners use it (optional: none when no configuration could be built).
  std::shared_ptr<const open_nap_tls::ClientTlsHandle> client_tls;
  // The admin console's certificates as the client port reads them (made with the client TLS).
  std::shared_ptr<admin_https::HttpsCertificateStore> https_certificates;
  std::optional<rt::watch::Sender<bool>> connections_shutdown;  // set when the shutdown begins
  // For the settings control's session-limits slot: maxSessions and the login time-out live.
  std::shared_ptr<open_nap_settings::SessionLimits> client_session_limits;
  std::shared_ptr<guild::GuildRuntimeHandle> guild;  // optional
  // The guild users the links' initial exchange presents, read through a weak handle: made with
  // the link runtime (none without one), given the guild service by the guild's step.
  std::shared_ptr<guild::GuildLinkPresentations> guild_presentations;
  std::shared_ptr<HeldShareTempRoot> share_temp_root;  // empty while a share runtime owns the root
  std::shared_ptr<startup_steps::RuntimeSettingsChannel> runtime_settings;
  std::optional<rt::watch::Sender<LiveSettings>> live_settings;
  std::optional<LinkPushSenders> link_pushers;
  std::optional<ServiceHandles> handles;
  // The newer release the update check found, for the admin console (step 23).
  std::shared_ptr<update_check::AvailableUpdateSlot> available_update;
  // The server-name check with the detected external address and the local IPv6 selector it
  // shares with the external-address task and the console (step 21).
  std::optional<server_name_check::ServerNameCheckService> server_name_check;
  // The Dynvale link over the same external address and local IPv6 handle, shared by its task
  // and the admin routes (step 41).
  std::optional<dynvale_update::LinkServices> dynvale;
  // The admin console's HTTPS certificate service over that link, its serving state shared with
  // the admin listener, its routes and its check task (step 41).
  std::shared_ptr<admin_https::AdminHttps> admin_https;
  // What a settings save while serving goes through (set last by the start).
  std::optional<open_nap_settings::OpenNapSettingsControl> settings_control;
  // What the server administration commands act on: made with the client listeners, its
  // variable stores installed once the settings control exists.
  std::shared_ptr<command_execution::ServerAdministration> administration;
  // The one command execution context, made with the client listeners and shared by their pumps
  // and the console user's commands.
  std::shared_ptr<const command_execution::ExecutionContext> execution;
};

// Clones both contexts and shares every other member.
inline OpenNapService clone_open_nap_service(const OpenNapService& service) { return service; }

// Which slots of a service are filled, by name, in a fixed order: what a test compares after a
// start to see which subsystems were wired in.
std::vector<std::pair<std::string_view, bool>> service_slot_manifest(const OpenNapService& service);

}  // namespace korvane::runtime_bootstrap
