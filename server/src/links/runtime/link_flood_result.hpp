#pragma once
// What a flood to every linked server reports: the number of servers known in the network when
// it started (0: none, and nothing was sent), or why nothing was sent.

#include <cstddef>
#include <cstdint>
#include <expected>

namespace korvane::server_link {

enum class LinkFloodFailure : std::uint8_t {
  Encoding = 0,    // a text of the message has no link form
  TooLong = 1,     // the message or its envelope is past the frame limit
  NoIdentity = 2,  // this server has no link identity yet
};

using LinkFloodResult = std::expected<std::size_t, LinkFloodFailure>;

}  // namespace korvane::server_link
