#pragma once
// LinkedServerRepository: the linked servers of main.sqlite (table linked_servers) with their
// sealed passwords, as the link supervisor and sessions, the operator link-password command,
// the admin API and the FaceNap import use them. Blocking; callers run every operation on the
// blocking pool. Each borrows a pooled connection for its length; the repository keeps no state
// but its handles.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/db/main_database.hpp"
#include "secret.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_error.hpp"
#include "links/persistence/server_link_settings.hpp"

namespace korvane::server_link_persistence {

// Cheap to copy: the database handle and the optional settings publisher.
struct LinkedServerRepository {
  db::MainDatabase database;
  std::shared_ptr<ServerLinkSettingsPublisher> publisher;
};

// One enabled link as the link layer uses it.
struct LinkTarget {
  std::string hostname;  // normal form
  std::string endpoint;  // "[host]:port"
  std::optional<std::string> lan_override_ip;
  std::chrono::seconds reconnect_delay{1};
  std::uint16_t port = 0;
  LinkAuthMode auth_mode = LinkAuthMode::Resolve;
  bool auto_reconnect = false;
  bool redirect_target = false;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;

  friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

struct LinkOptions {
  std::string endpoint;
  std::string hostname;
  std::uint16_t port = 0;
  bool redirect_target = false;
  LinkAuthMode auth_mode = LinkAuthMode::Resolve;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
};

// (host, port); the options map uses the ASCII-lower-cased host.
using LinkKey = std::pair<std::string, std::uint16_t>;

// The plaintext passwords of the loaded targets; their buffers are zeroed when dropped.
struct LinkCredentialTable {
  std::map<LinkKey, protocol::SecretBytes> passwords;
  std::map<LinkKey, protocol::SecretBytes> remote_passwords;
};

struct LinkRuntimeConfiguration {
  std::vector<LinkTarget> targets;  // host (case-insensitive) then port ascending
  std::vector<std::string> endpoints;
  std::map<LinkKey, LinkOptions> options;
  ServerLinkSettings settings;
  std::shared_ptr<const LinkCredentialTable> credentials;
};

// Every enabled link with both passwords opened, and the link settings. One damaged row fails
// the whole load (InvalidStored).
[[nodiscard]] std::expected<LinkRuntimeConfiguration, LinkedServerError>
load_link_runtime_configuration(const LinkedServerRepository& repository);

// "host" or "host:port" (a port of 0 or a text that is no port means any port: the lowest
// wins). Disabled rows are found too.
[[nodiscard]] std::expected<std::optional<LinkTarget>, LinkedServerError>
load_linked_server_by_host(const LinkedServerRepository& repository, std::string_view target);

// The password (remote false) or the remote password of one link; every fault gives none.
std::optional<protocol::SecretBytes> load_linked_server_password(
    const LinkedServerRepository& repository, bool remote, std::string_view host,
    std::uint16_t port);

// Sets the password of every linked server. A password outside 1..1024 bytes is InvalidInput.
[[nodiscard]] std::expected<void, LinkedServerError> store_linked_server_password(
    const LinkedServerRepository& repository, std::string_view password);

// Records the name a peer announced for every port of the host. Never fails to the caller: bad
// input and an unusable connection are ignored, a failed write is logged.
void store_linked_server_alias(const LinkedServerRepository& repository, std::string_view host,
                               std::string_view alias);

// The guild-clash check on the caller's connection: RegisteredAsGuild when a guild peer has
// the (normal-form) host in any letter case.
[[nodiscard]] std::expected<void, LinkedServerError> ensure_not_guild_peer(
    db::Connection& connection, std::string_view host);

}  // namespace korvane::server_link_persistence
