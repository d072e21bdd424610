#pragma once
// The servers file of a FaceNap or SlavaNap installation: a "# Version 2" line, then one linked
// server per CR LF line with nine fields. Read into the linked servers the import can take; any
// bad line refuses the whole file with its line, field and reason. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/file_readers/servers_file_error.hpp"
#include "secret.hpp"

namespace korvane::facenap {

// The values of the linked_servers column compression_mode, in their stored order.
enum class LinkCompression : std::uint8_t { None = 0, Max = 1, Auto = 2 };

struct FaceNapLinkedServer {
  std::string host;  // ASCII lower case
  std::uint16_t port = 0;
  protocol::SecretBytes my_password;
  protocol::SecretBytes remote_password;
  bool authentication = false;
  LinkCompression compression = LinkCompression::None;
  std::optional<std::uint64_t> relink_seconds;  // none when the field is 0
  std::string comment;
  std::optional<Ipv4Octets> forced_ip;
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapLinkedServer&, const FaceNapLinkedServer&) = default;
};

[[nodiscard]] std::expected<std::vector<FaceNapLinkedServer>, ServersFileError> parse_facenap_servers(
    std::string_view bytes);

}  // namespace korvane::facenap
