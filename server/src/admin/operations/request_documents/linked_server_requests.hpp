#pragma once
// The request documents of the linked-server, link-settings and redirect routes. All six
// refuse unknown and repeated keys; the routes answer every refusal 400 "invalid_request".
// Passwords are read as secrets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

enum class LinkAuthentication : std::uint8_t { Resolve, Password };
std::span<const std::string_view> variant_names(LinkAuthentication);
enum class LinkCompression : std::uint8_t { None, Max, Auto };
std::span<const std::string_view> variant_names(LinkCompression);

// Required: hostname, port, enabled, password. Absent remotePassword means the same text as
// password; authentication "resolve", compression "auto", autoReconnect true, 60 seconds,
// redirectTarget true and an empty comment by default.
struct CreateLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
  bool enabled = false;
  protocol::SecretBytes password;
  std::optional<protocol::SecretBytes> remote_password;
  LinkAuthentication authentication = LinkAuthentication::Resolve;
  std::optional<std::string> lan_override_ip;
  LinkCompression compression_mode = LinkCompression::Auto;
  bool auto_reconnect = true;
  std::uint64_t reconnect_seconds = 60;
  bool redirect_target = true;
  std::string comment;
};
const json::RecordSpec& record_spec(const CreateLinkedServerRequest*);

// The same keys; password, remotePassword, authentication and redirectTarget may be absent
// (kept as stored), an absent lanOverrideIp clears it, the other defaults are written. hostname
// and port name the row as it is stored.
struct UpdateLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
  bool enabled = false;
  std::optional<protocol::SecretBytes> password;
  std::optional<protocol::SecretBytes> remote_password;
  std::optional<LinkAuthentication> authentication;
  std::optional<std::string> lan_override_ip;
  LinkCompression compression_mode = LinkCompression::Auto;
  bool auto_reconnect = true;
  std::uint64_t reconnect_seconds = 60;
  std::optional<bool> redirect_target;
  std::string comment;
  // newHostname and newPort, each optional: the server name and port the row is to name from now.
  std::optional<std::string> new_hostname;
  std::optional<std::uint16_t> new_port;
};
const json::RecordSpec& record_spec(const UpdateLinkedServerRequest*);

// The bodies of the delete and connect routes: hostname and port, both required.
struct DeleteLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
};
const json::RecordSpec& record_spec(const DeleteLinkedServerRequest*);
struct ConnectLinkedServerRequest {
  std::string hostname;
  std::uint16_t port = 0;
};
const json::RecordSpec& record_spec(const ConnectLinkedServerRequest*);

struct UpdateLinkRuntimeSettingsRequest {
  bool hub_mode = false;
  bool sync_bans = false;
  bool sync_registered = false;
  bool accept_remote_users = false;
  std::optional<bool> sync_blocks;
  std::optional<std::uint32_t> max_direct_links;
};
const json::RecordSpec& record_spec(const UpdateLinkRuntimeSettingsRequest*);

struct RedirectSettingsDocument {
  bool redirect_enabled = false;
  std::vector<std::uint16_t> redirect_ports;
};
const json::RecordSpec& record_spec(const RedirectSettingsDocument*);

}  // namespace korvane::admin
