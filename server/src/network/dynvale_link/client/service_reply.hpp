#pragma once
// ServiceReply: what the Dynvale transport gives back for an exchange that completed (status,
// Retry-After seconds, body text). No reply at all is std::nullopt. Pure data.

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::dynvale_client {

struct ServiceReply {
  std::optional<std::uint64_t> retry_after;
  std::string body;  // valid UTF-8, at most 16384 bytes
  std::uint16_t status = 0;
  friend bool operator==(const ServiceReply&, const ServiceReply&) = default;
};

}  // namespace korvane::dynvale_client
