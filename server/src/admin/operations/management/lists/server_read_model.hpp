#pragma once
// The management read model over the running server: the session registry, the channel list
// service, the main database (accounts, bans, linked servers, settings) and the live level
// names, and the link runtime's live states. Built once when the admin routes are built; without
// a link runtime the linked-server rows carry no link state. Every operation blocks: callers run
// them on the blocking pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "admin/operations/management/lists/linked_server_states.hpp"
#include "admin/operations/management/lists/read_model.hpp"
#include "links/persistence/linked_server_repository.hpp"
#include "rt/sync/sync.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}
namespace korvane::channel_list {
struct ChannelListService;
}

namespace korvane::admin_management {

struct ServerReadModelHandles {
  std::shared_ptr<session_registry::SessionRegistry> session_registry;  // none: online page unavailable
  // This server's name as last saved (a rename shows at the next read); none: an empty name.
  std::function<std::string()> server_name;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;  // none: the built-in names
  std::shared_ptr<channel_list::ChannelListService> channels;           // none: channel page unavailable
  std::optional<db::MainDatabase> database;                              // none: store pages unavailable
  // None: the server runs without linked servers (an empty page).
  std::optional<server_link_persistence::LinkedServerRepository> linked_servers;
  LiveLinkStatesSource link_states;  // none: no link runtime runs (the rows carry no link state)
};

std::shared_ptr<ManagementReadModel> make_server_read_model(ServerReadModelHandles handles);

}  // namespace korvane::admin_management
