#pragma once
// The revision of the redirect settings that the admin API hands out and checks before a
// redirect update, and the check of a new redirect port list. Pure.

#include <cstdint>
#include <expected>
#include <vector>

#include "links/persistence/linked_server_error.hpp"

namespace korvane::server_link_persistence {

// The document revision of the redirect document {"redirectEnabled", "redirectPorts"} built
// from the ports and the flag: equal documents give equal values, never 0, below 2^53.
std::uint64_t compute_redirect_revision(const std::vector<std::uint16_t>& ports, bool enabled);

// The ports with later repetitions removed (first occurrences keep their order); a port 0 is
// InvalidInput.
[[nodiscard]] std::expected<std::vector<std::uint16_t>, LinkedServerError> normalize_redirect_ports(
    std::vector<std::uint16_t> ports);

}  // namespace korvane::server_link_persistence
