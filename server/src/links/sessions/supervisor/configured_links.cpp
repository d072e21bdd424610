#include "links/sessions/supervisor/configured_links.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "rt/runtime/blocking.hpp"
#include "rt/tasks/deadline.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {

namespace persistence = server_link_persistence;

LinkedServerLoader stored_linked_servers(persistence::LinkedServerRepository repository) {
  return [repository = std::move(repository)]() -> std::optional<std::vector<LinkedServerConfiguration>> {
    auto loaded = persistence::load_link_runtime_configuration(repository);
    if (!loaded) return std::nullopt;
    return linked_server_configurations(std::move(loaded->targets), loaded->credentials.get());
  };
}

std::vector<LinkedServerConfiguration> linked_server_configurations(
    std::vector<persistence::LinkTarget> targets, const persistence::LinkCredentialTable* credentials) {
  std::vector<LinkedServerConfiguration> configured;
  configured.reserve(targets.size());
  const auto secret = [](const std::map<persistence::LinkKey, protocol::SecretBytes>& table,
                         const persistence::LinkKey& key) {
    const auto found = table.find(key);
    return found == table.end() ? protocol::SecretBytes{} : found->second;
  };
  for (auto& target : targets) {
    const persistence::LinkKey key{target.hostname, target.port};
    LinkedServerConfiguration configuration{std::move(target), {}, {}};
    if (credentials != nullptr) {
      configuration.password = secret(credentials->passwords, key);
      configuration.remote_password = secret(credentials->remote_passwords, key);
    }
    configured.push_back(std::move(configuration));
  }
  return configured;
}

LinkedServerDirectory::LinkedServerDirectory(LinkedServerDirectoryParts parts)
    : load_(std::move(parts.load)),
      redial_(std::move(parts.redial)),
      where_(parts.where),
      log_(std::move(parts.log)),
      table_(LinkedServerTable{}) {}

void LinkedServerDirectory::log(std::string_view line) const {
  if (log_) {
    log_(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

LinkedServerEntry spawn_server_link_task(LinkedServerDirectory& directory, LinkedServerConfiguration configuration) {
  auto [settings, settings_receiver] = rt::watch::channel<LinkedServerConfiguration>(std::move(configuration));
  auto [stop, stop_receiver] = rt::watch::channel<bool>(false);
  auto task = rt::spawn(directory.where(),
                        drive_server_link(std::move(settings_receiver), std::move(stop_receiver), directory.redial()));
  return LinkedServerEntry{std::move(settings), std::move(stop), std::move(task)};
}

rt::Awaitable<std::shared_ptr<LinkedServerDirectory>> new_linked_server_directory(
    LinkedServerDirectoryParts parts, std::vector<LinkedServerConfiguration> configured) {
  auto directory = std::make_shared<LinkedServerDirectory>(std::move(parts));
  {
    auto table = co_await directory->table().lock();
    for (auto& configuration : configured) {
      std::string host = configuration.target.hostname;
      auto entry = spawn_server_link_task(*directory, std::move(configuration));
      (*table)->insert_or_assign(std::move(host), std::move(entry));
    }
  }
  co_return directory;
}

namespace {

// Signals the task to stop (when it still listens) and waits for it until the deadline; a task
// that outlives it is aborted and awaited.
void signal_stop(LinkedServerEntry& entry) {
  if (entry.stop.receiver_count() > 0) (void)entry.stop.send(true);
}

// Without a deadline (a limit past the clock's range) it waits for the task.
rt::Awaitable<void> end_task_by(LinkedServerEntry& entry, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) {
    [[maybe_unused]] const auto joined = co_await entry.task.join();
    co_return;
  }
  auto ended = co_await rt::select_biased(entry.task.join_branch(), rt::sleep_until_branch(*deadline));
  if (ended.index() == 0) co_return;
  entry.task.abort();
  [[maybe_unused]] const auto aborted = co_await entry.task.join();
}

// Until the name is no longer held, at most the link time limit.
rt::Awaitable<void> await_name_released(LinkedServerDirectory& directory, const ConfiguredTarget& target) {
  const auto& links = directory.redial().links;
  if (!links) co_return;
  const auto limit = directory.redial().link_time_limit_ms ? directory.redial().link_time_limit_ms->load() : 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::min<std::uint64_t>(limit, std::uint64_t{1} << 40));
  for (;;) {
    const auto held = co_await links->forget_unused_link_name(target);
    if (held != 1) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      directory.log(std::string(kLinkedServerWithdrawTimeout) + target.hostname);
      co_return;
    }
    co_await rt::sleep(std::chrono::milliseconds(100));
  }
}

}  // namespace

rt::Awaitable<bool> server_links_supervisor(std::shared_ptr<LinkedServerDirectory> directory, std::string actor) {
  std::optional<std::vector<LinkedServerConfiguration>> loaded;
  try {
    loaded = co_await rt::run_blocking(directory->loader());
  } catch (const std::exception&) {
    loaded.reset();
  }
  if (!loaded) {
    directory->log(kLinkedServerSettingsUnavailable);
    co_return false;
  }
  std::vector<ConfiguredTarget> targets;
  targets.reserve(loaded->size());
  for (const auto& configuration : *loaded) targets.push_back(configuration.target);
  std::map<std::string, LinkedServerConfiguration> wanted;
  for (auto& configuration : *loaded) {
    std::string host = configuration.target.hostname;
    wanted.insert_or_assign(std::move(host), std::move(configuration));
  }

  auto guard = co_await directory->table().lock();
  if (!guard->has_value()) co_return false;
  LinkedServerTable& table = **guard;

  std::vector<std::string> withdrawn;
  for (const auto& [host, entry] : table) {
    if (!wanted.contains(host)) withdrawn.push_back(host);
  }
  for (const auto& host : withdrawn) {
    auto node = table.extract(host);
    LinkedServerEntry& entry = node.mapped();
    const ConfiguredTarget target = entry.settings.borrow().target;
    const auto& links = directory->redial().links;
    if (links) co_await links->withdraw_linked_server(target, actor);
    signal_stop(entry);
    co_await end_task_by(entry, std::chrono::steady_clock::now() + kLinkTaskStopLimit);
    co_await await_name_released(*directory, target);
  }

  for (auto& [host, entry] : table) {
    auto found = wanted.find(host);
    if (found == wanted.end()) continue;
    if (!(entry.settings.borrow() == found->second)) (void)entry.settings.send(std::move(found->second));
    wanted.erase(found);
  }

  for (auto& [host, configuration] : wanted) {
    table.insert_or_assign(host, spawn_server_link_task(*directory, std::move(configuration)));
  }
  const auto& links = directory->redial().links;
  if (links && links->configured_links_changed) links->configured_links_changed(std::move(targets));
  co_return true;
}

LinkSettingsApplier link_settings_applier(std::shared_ptr<LinkedServerDirectory> directory) {
  return [directory = std::move(directory)]() -> rt::Awaitable<bool> { return server_links_supervisor(directory); };
}

rt::Awaitable<void> stop_configured_links(LinkedServerDirectory& directory, std::chrono::steady_clock::duration limit) {
  std::optional<LinkedServerTable> taken;
  {
    auto guard = co_await directory.table().lock();
    taken = std::exchange(*guard, std::nullopt);
  }
  if (!taken) co_return;
  for (auto& [host, entry] : *taken) signal_stop(entry);
  const auto deadline = rt::deadline_after(limit);
  for (auto& [host, entry] : *taken) co_await end_task_by(entry, deadline);
}

}  // namespace korvane::server_link
