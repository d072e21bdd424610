#pragma once
// Whois (603 and its answers 604, 605), the lookup message 10121 and the server statistics
// line (214). Pure codecs; command execution decodes the requests and encodes the answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {


// 603 and 10121 requests: at least one argument, else refused; the record is the whole payload.
Decoded<Bytes> decode_whois_request(const WireMessage& message);
Decoded<Bytes> decode_user_lookup_request(const WireMessage& message);

// The server statistics line, framed. The byte total is shown in whole GiB, truncated toward
// zero.
[[nodiscard]] std::expected<Bytes, FrameError> encode_server_stats(std::int32_t users,
                                                                   std::int32_t files,
                                                                   std::int64_t total_bytes,
                                                                   std::size_t max_payload);

// The fields of a 604 answer, texts already in the recipient's wire encoding. What each field
// shows is the whois handler's business.
struct WhoisResponse {
  std::string_view name;
  std::string_view level;  // quoted
  std::uint64_t online_seconds = 0;
  std::string_view channels;  // quoted
  std::string_view state;     // quoted
  std::uint64_t shared = 0;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint8_t link_speed = 0;
  std::string_view client;  // quoted

  // Sent only for a privileged view: two counts, then five plain texts.
  struct Extended {
    std::uint64_t total_downloads = 0;
    std::uint64_t total_uploads = 0;
    std::array<std::string_view, 5> texts;
  };
  std::optional<Extended> extended;
};

WireMessage encode_whois_response(const WhoisResponse& response);

// 605: name plain, level quoted, a time value.
WireMessage encode_whowas_response(std::string_view name, std::string_view level,
                                   std::uint64_t time_value);

// 10121: name plain, address number, server name plain, time value, client text quoted.
WireMessage encode_user_lookup_reply(std::string_view name, std::uint64_t address,
                                 std::string_view server, std::uint64_t time_value,
                                 std::string_view client);

}  // namespace korvane::protocol
