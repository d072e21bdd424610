#pragma once
// The global user list query 831 with its option words and its 832 entries, the operator's
// user registration 10200 (also linked), the server usage statistics line 10115, the client
// software statistics 10118 and the remote-variable request 8126. Pure codecs for sessions,
// command execution and the link-event code.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "messages/links/linked_form.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

inline constexpr std::string_view kUnknownAddress = "0.0.0.0";

// Texts are in the session's wire encoding, already lower-cased. The first argument is the
// pattern of the server a listed user is on. Level flags say which user levels to list; show
// flags say which optional parts each entry carries.
struct GlobalUserListQuery {
  std::optional<Bytes> client_filter;
  Bytes server_pattern = Bytes::copy_of("*");
  Bytes address_pattern = Bytes::copy_of("*");
  bool console = false;
  bool elite = false;
  bool admin = false;
  bool moderator = false;
  bool user = false;
  bool leech = false;
  bool cloaked = false;
  bool not_sharing = false;
  bool show_shared = false;
  bool show_client = false;
  bool show_server = false;
};

struct RegisterUser {  // 10200
  Bytes user;
  std::optional<SecretBytes> password;
  std::optional<Bytes> email;
  std::optional<Bytes> level;  // as text
  SecretBytes payload;         // holds the password too; a copy made before it was wiped
};

struct ServerUsageStats {
  std::uint64_t local_users = 0;
  std::uint64_t snapshot_counter = 0;
  std::int32_t users = 0;
  std::int32_t files = 0;
  std::int64_t shared_gib = 0;
  std::uint64_t channels = 0;
  std::uint64_t context_value = 0;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t zero = 0;
  std::uint64_t extra_count = 0;
  double first_traffic_kib_per_second = 0;
  double second_traffic_kib_per_second = 0;
  double per_second = 0;
  std::uint64_t first_traffic_total = 0;
  std::uint64_t second_traffic_total = 0;
};

// 831: the payload is decoded (UTF-8 or strict CP932), lower-cased, encoded back and read.
// Refused when it is not valid text or its lower-case form cannot be encoded.
Decoded<GlobalUserListQuery> decode_global_user_list_query(const WireMessage& message,
                                                           bool utf8);

// The 832 payload: name address [number] [first text] [second text]; the texts by the
// wire-argument quoting rule, each part only when given.
std::string build_global_user_list_entry(std::string_view name, std::string_view address,
                                         std::optional<std::uint64_t> number,
                                         std::optional<std::string_view> first_text,
                                         std::optional<std::string_view> second_text);
[[nodiscard]] std::expected<Bytes, FrameError> encode_global_user_list_end(
    std::size_t max_payload);  // 831

Decoded<RegisterUser> decode_register_user(const WireMessage& message);
// Origin as the first argument; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<RegisterUser>> decode_linked_register_user(const WireMessage& message);

// The fifteen fields in order, floats with two decimals, then " 0".
std::string format_stats_fields_line(const ServerUsageStats& stats);
[[nodiscard]] std::expected<Bytes, FrameError> encode_server_usage_stats(
    const ServerUsageStats& stats, std::size_t max_payload);
// 10118: software (wire-argument quoting) and its user count.
[[nodiscard]] std::expected<Bytes, FrameError> encode_software_stats_entry(
    std::string_view software, std::uint64_t users, std::size_t max_payload);
[[nodiscard]] std::expected<Bytes, FrameError> encode_software_stats_end(
    std::size_t max_payload);  // 10118

// 8126: the whole payload (server, variable and value as the operator typed them).
Decoded<Bytes> decode_set_remote_variable(const WireMessage& message);

}  // namespace korvane::protocol
