#pragma once
// The auxiliary listeners of the running service: the extended report and the meta ports, each
// opened only when its settings ask for it. The plans are pure functions of the settings; the
// supervisor starts the planned sets at once, looks every 2 seconds at the settings record a save
// put in force and replaces a set whose plan changed, and stops both when the ordered shutdown
// raises its stop signal. Started by the start's auxiliary-listener step.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/persistence/server_link_settings.hpp"
#include "network/extended_report/report_plan.hpp"
#include "network/meta_port/meta_reply.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "rt/sync/watch.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/fwd.hpp"
#include "state/context/session_runtime_context.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::runtime_bootstrap {

inline constexpr std::string_view kMetaPortAlreadyServedPrefix = "KORVANE_META_PORT_DEGRADED error_id=port-already-served port=";

// The meta ports to open: on every distinct client listener address, the meta ports that no
// client endpoint serves, in their stored order (repeats kept); beside them the meta ports a
// client endpoint already serves, which are only logged.
struct MetaPortPlan {
  std::vector<bans::IpAddress> addresses;
  std::vector<std::uint16_t> ports;
  std::vector<std::uint16_t> already_served;
  std::string server_name;
  std::uint16_t client_port = 0;  // the first configured endpoint's port; 0 without one
  friend bool operator==(const MetaPortPlan&, const MetaPortPlan&) = default;
};

// None when redirection is off, or when every meta port is a client port (trap ports included).
std::optional<MetaPortPlan> plan_meta_ports(const open_nap_settings::OpenNapSettings& settings,
                                            const server_link_persistence::ServerLinkSettings& links);

// One running kind of auxiliary listener: its tasks in start order and what raises its own stop.
struct ListenerSet {
  std::vector<rt::JoinHandle<void>> tasks;
  std::function<void()> signal_stop;
};

// The two counts a meta port answers with: the sessions of the registry's table (0 when it
// cannot be read) and the session capacity the listeners keep (0 before they start), each
// capped at the largest signed 64-bit value.
meta_port::LocalLoad read_meta_port_counts(const SessionRuntimeContext& context);

// Writes each already-served port's line through `write_line`, then one meta port task per
// (port, address). The answer points to this server: no linked redirect target is known here.
ListenerSet start_meta_ports(rt::IoContextRef where, const SessionRuntimeContext& context, const MetaPortPlan& plan,
                             const std::function<void(std::string_view)>& write_line);

// One report listener per planned address, answering from this server's live values.
ListenerSet start_extended_report(rt::IoContextRef where, const SessionRuntimeContext& context,
                                  extended_report::ExtendedReportPlan plan);

// Raises the set's stop and waits for its tasks, each until 5 seconds after the stop began; a
// task still running then is aborted and awaited.
rt::Awaitable<void> stop_listener_set(ListenerSet set);

// The supervisor: keeps the extended report open while it is enabled and the meta ports while
// redirection is on, as the settings in force plan them (the link settings as the start read
// them), until `stop` (true, or its sender gone); then stops the report's set, then the meta
// ports'.
rt::Awaitable<void> run_auxiliary_listeners(SessionRuntimeContext context, SessionAdmission admission,
                                            std::shared_ptr<server_link::LinkRuntime> links,
                                            rt::watch::Receiver<bool> stop);

}  // namespace korvane::runtime_bootstrap
