#pragma once
// The linked-server operations of the admin API and the FaceNap import: create, update,
// delete, count and list the rows of linked_servers. Blocking; run on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "secret.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_error.hpp"
#include "links/persistence/linked_server_repository.hpp"

namespace korvane::server_link_persistence {

struct CreateLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
  bool enabled = true;
  protocol::SecretBytes password;
  protocol::SecretBytes remote_password;
  LinkAuthMode authentication = LinkAuthMode::Resolve;
  std::optional<std::string> lan_override_ip;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 0;
  bool redirect_target = false;
  std::string comment;
};

// An absent optional keeps the stored value, except lan_override_ip, whose absence clears it.
struct UpdateLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
  bool enabled = true;
  std::optional<protocol::SecretBytes> password;
  std::optional<protocol::SecretBytes> remote_password;
  std::optional<LinkAuthMode> authentication;
  std::optional<std::string> lan_override_ip;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 0;
  std::optional<bool> redirect_target;
  std::string comment;
  // The row's new server name and port, each none to keep it.
  std::optional<std::string> new_hostname;
  std::optional<std::uint16_t> new_port;
};

// One row of the admin listing; ciphertexts never leave the store, only whether they hold bytes.
struct LinkedServerRow {
  std::string hostname;
  std::uint16_t port = 0;
  bool enabled = false;
  bool has_password = false;
  std::optional<std::string> lan_override_ip;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 1;
  bool redirect_target = false;
  std::string comment;
  bool has_remote_password = false;
  LinkAuthMode auth_mode = LinkAuthMode::Resolve;
  std::string alias;

  friend bool operator==(const LinkedServerRow&, const LinkedServerRow&) = default;
};

struct LinkedServerPage {
  std::vector<LinkedServerRow> rows;
  std::int64_t total_count = 0;
  std::string revision_token;  // "linked_servers:" + revision
};

// `build_19` selects the network build stored with the row ("19", else "18").
[[nodiscard]] std::expected<void, LinkedServerError> create_linked_server(
    const LinkedServerRepository& repository, const CreateLinkedServerRequest& request,
    bool build_19);
// The passwords an update gave that equal the stored ones: those stay as stored and are no change.
struct KeptLinkPasswords {
  bool password = false;
  bool remote_password = false;
  friend bool operator==(const KeptLinkPasswords&, const KeptLinkPasswords&) = default;
};
[[nodiscard]] std::expected<KeptLinkPasswords, LinkedServerError> update_linked_server(
    const LinkedServerRepository& repository, const UpdateLinkedServerRequest& request);
[[nodiscard]] std::expected<void, LinkedServerError> delete_linked_server(
    const LinkedServerRepository& repository, std::string_view host, std::uint16_t port);
// Turns on the row of host:port (port 0: the host's lowest configured port), as asking to
// connect a switched-off row does; true when it was off. NotFound when no such row exists.
[[nodiscard]] std::expected<bool, LinkedServerError> enable_linked_server(const LinkedServerRepository& repository,
                                                                          std::string_view host, std::uint16_t port);
[[nodiscard]] std::expected<std::int64_t, LinkedServerError> count_linked_servers(
    const LinkedServerRepository& repository);

// Up to `limit` rows strictly after the cursor in (host case-insensitively, port) order whose
// host contains the filter in any ASCII case, with the count and revision of one snapshot.
[[nodiscard]] std::expected<LinkedServerPage, LinkedServerError> list_linked_servers_page(
    const LinkedServerRepository& repository, const std::optional<std::string>& filter,
    const std::optional<std::pair<std::string, std::uint16_t>>& cursor, std::uint64_t limit);

// Every row, read page by page (not one snapshot).
[[nodiscard]] std::expected<std::vector<LinkedServerRow>, LinkedServerError>
list_all_linked_servers(const LinkedServerRepository& repository);

}  // namespace korvane::server_link_persistence
