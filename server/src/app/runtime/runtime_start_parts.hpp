#pragma once
// The parts the start of the client-facing service builds before it wires them in: the live
// settings cells (step 21), the session context equipped with them (step 25), the certificate
// service and the Dynvale link over the main database, and the administration commands' stores.
// Their only caller is start_server_runtime (runtime_start.cpp).

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/runtime_start.hpp"
#include "network/dynvale_link/update/link_services.hpp"
#include "settings/control/live_cells.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::command_execution {
struct ServerAdministration;
}  // namespace korvane::command_execution

namespace korvane::server_name_check {
struct ServerNameCheckService;
}  // namespace korvane::server_name_check

namespace korvane::runtime_bootstrap {

// The start error of a configuration the service cannot run with.
std::unexpected<OpenNapRuntimeError> invalid_configuration();

// The certificate service over the service's Dynvale link; not external until the admin
// listener's access state is known.
std::shared_ptr<admin_https::AdminHttps> new_admin_https(const OpenNapService& service);

// The link with the transport the environment chooses, at the service's endpoints, reading the
// client listeners from the stored settings.
dynvale_update::LinkServices new_dynvale_link(const db::MainDatabase& database,
                                              const server_name_check::ServerNameCheckService& check);

// Step 21: every live cell a new cell holding the snapshot's value.
open_nap_settings::LiveSettingsCells new_live_cells(const open_nap_settings::OpenNapSettings& s);

// Step 25: installers 1 to 21 with the cells of step 21 and the direct stores between them.
std::expected<SessionRuntimeContext, OpenNapRuntimeError> equip_context(SessionRuntimeContext context,
                                                                        const RuntimeStartState& state,
                                                                        const open_nap_settings::LiveSettingsCells& cells,
                                                                        SessionAdmission admission);

// The administration commands' stores and restart, once the settings control exists: the
// legacy variables reach the settings, the channel policy and the link settings through it.
void install_server_administration(command_execution::ServerAdministration& administration,
                                   const OpenNapService& service, const db::MainDatabase& database,
                                   const std::function<std::expected<void, std::string>(db::MainDatabase)>& restart);

}  // namespace korvane::runtime_bootstrap
