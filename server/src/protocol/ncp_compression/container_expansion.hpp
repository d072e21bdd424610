#pragma once
// NCP containers from the client: a type-9230 frame whose payload is one zlib stream of
// complete client frames. The client session expands them after login when the client was
// granted containers; the inflated bytes never exceed the session's container limit, and no
// more than limit + 1 bytes are ever allocated for them, whatever the stream claims.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "wire_message.hpp"

namespace korvane::ncp_compression {

enum class ContainerRejection : std::uint8_t {
  Corrupt,   // does not inflate, does not end, or input is left over
  TooLarge,  // more than the limit of inflated bytes
  Partial,   // the inflated bytes end inside a frame
  Nested,    // a contained frame is itself a container
};

// "corrupt", "too-large", "partial", "nested".
std::string_view container_rejection_word(ContainerRejection rejection);

// The frames of the container in order (payloads share one buffer of the inflated bytes).
[[nodiscard]] std::expected<std::vector<protocol::WireMessage>, ContainerRejection> expand_container(
    std::string_view payload, std::size_t limit);

}  // namespace korvane::ncp_compression
