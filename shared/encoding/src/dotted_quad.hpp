#pragma once
// The dotted-decimal text of an IPv4 address, "192.0.2.1": each octet in decimal without leading
// zeros, as inet_ntop writes it but without its sprintf (account pages write one a row). Pure;
// any code may call it.

#include <cstdint>
#include <span>
#include <string>

namespace korvane::encoding {

std::string dotted_quad_text(std::span<const std::uint8_t, 4> octets);

}  // namespace korvane::encoding
