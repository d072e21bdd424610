#pragma once
// The checks applied to a linked_servers row read back, shared by the runtime load, the lookup
// by host and the admin listing of this module. Internal to server_link_persistence.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "storage/db/statement.hpp"
#include "links/persistence/link_text_rules.hpp"
#include "links/persistence/linked_server_error.hpp"

namespace korvane::server_link_persistence {

// The columns shared by every read, as stored.
struct StoredLinkFields {
  std::string hostname;
  std::int64_t port = 0;
  std::optional<std::string> lan_override_ip;
  std::string compression_mode;
  std::int64_t auto_reconnect = 0;
  std::int64_t reconnect_seconds = 0;
  std::int64_t redirect_target = 0;
  std::string auth_mode;
};

struct CheckedLinkFields {
  std::string hostname;  // normal form
  std::uint16_t port = 0;
  std::optional<std::string> lan_override_ip;
  LinkCompressionMode compression_mode = LinkCompressionMode::None;
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 1;
  bool redirect_target = false;
  LinkAuthMode auth_mode = LinkAuthMode::Resolve;
  std::string endpoint;
};

enum class HostForm : std::uint8_t { MustBeNormal, MayDiffer };

// Every fault is InvalidStored.
[[nodiscard]] std::expected<CheckedLinkFields, LinkedServerError> check_link_fields(
    StoredLinkFields stored, HostForm host_form);

[[nodiscard]] std::expected<bool, LinkedServerError> stored_link_flag(std::int64_t value);

}  // namespace korvane::server_link_persistence
