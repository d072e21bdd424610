#pragma once
// The configured links: the record that holds one task per enabled linked server (each task
// dials its server, see link_redial.hpp), the reconcile pass that brings the running tasks in
// line with the stored configuration after an administrator changed a linked server, and the
// ordered stop of every task. Links other servers open towards this one are not tasks of it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/persistence/linked_server_repository.hpp"
#include "links/sessions/supervisor/link_redial.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {

inline constexpr std::string_view kLinkedServerSettingsUnavailable =
    "KORVANE_SERVER_LINKS_DEGRADED error_id=linked-server-settings-unavailable";
inline constexpr std::string_view kLinkedServerWithdrawTimeout =
    "KORVANE_SERVER_LINK_DEGRADED error_id=linked-server-withdraw-timeout host=";
// How long a withdrawn or stopping link task may take to end before it is aborted.
inline constexpr std::chrono::seconds kLinkTaskStopLimit{60};

// Blocking: every enabled linked server with both passwords, in host order; none when the load
// fails.
using LinkedServerLoader = std::function<std::optional<std::vector<LinkedServerConfiguration>>()>;
// The stored configuration through the repository.
LinkedServerLoader stored_linked_servers(server_link_persistence::LinkedServerRepository repository);
// The loaded rows with their passwords (empty ones where the table has none).
std::vector<LinkedServerConfiguration> linked_server_configurations(
    std::vector<server_link_persistence::LinkTarget> targets,
    const server_link_persistence::LinkCredentialTable* credentials);

struct LinkedServerEntry {
  rt::watch::Sender<LinkedServerConfiguration> settings;
  rt::watch::Sender<bool> stop;
  rt::JoinHandle<void> task;
};
// By host name, compared byte by byte.
using LinkedServerTable = std::map<std::string, LinkedServerEntry>;

using LinkLineSink = std::function<void(std::string_view line)>;  // one line, without its feed

struct LinkedServerDirectoryParts {
  LinkedServerLoader load;
  LinkRedialContext redial;
  rt::IoContextRef where;  // where the link tasks run
  LinkLineSink log;        // empty: standard error
};

class LinkedServerDirectory {
 public:
  explicit LinkedServerDirectory(LinkedServerDirectoryParts parts);

  const LinkedServerLoader& loader() const { return load_; }
  const LinkRedialContext& redial() const { return redial_; }
  rt::IoContextRef where() const { return where_; }
  void log(std::string_view line) const;
  // Absent once the ordered stop took it.
  rt::AsyncMutex<std::optional<LinkedServerTable>>& table() { return table_; }

 private:
  LinkedServerLoader load_;
  LinkRedialContext redial_;
  rt::IoContextRef where_;
  LinkLineSink log_;
  rt::AsyncMutex<std::optional<LinkedServerTable>> table_;
};

// Starts the task of one configured link; no I/O, cannot fail.
LinkedServerEntry spawn_server_link_task(LinkedServerDirectory& directory, LinkedServerConfiguration configuration);

// The directory with one task for each configured link, in the configuration's order.
rt::Awaitable<std::shared_ptr<LinkedServerDirectory>> new_linked_server_directory(
    LinkedServerDirectoryParts parts, std::vector<LinkedServerConfiguration> configured);

// The reconcile pass: links no longer configured are withdrawn and their tasks ended, changed
// ones are told, new ones started; an unchanged link notifies nobody. False when nothing could
// be applied (the configuration did not load, or the links are stopping). `actor` names the
// operator whose change it applies, told as the one who ended a withdrawn link (empty: the
// console).
rt::Awaitable<bool> server_links_supervisor(std::shared_ptr<LinkedServerDirectory> directory, std::string actor = {});

// What the admin API calls after it stored a linked-server change: one reconcile pass.
using LinkSettingsApplier = std::function<rt::Awaitable<bool>()>;
LinkSettingsApplier link_settings_applier(std::shared_ptr<LinkedServerDirectory> directory);

// The ordered stop: takes the table out, signals every task, and waits for them until one
// deadline `limit` after the signals (a minute unless told otherwise); what outlives it is
// aborted.
rt::Awaitable<void> stop_configured_links(LinkedServerDirectory& directory,
                                          std::chrono::steady_clock::duration limit = kLinkTaskStopLimit);

}  // namespace korvane::server_link
