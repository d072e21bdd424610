#pragma once
// Messages whose payload is handed on whole (810, 8109, 8123, 8127 and the link message 8004)
// and those the server answers with a fixed reply (215 with an empty 217, 10123 with 10124).
// Pure; sessions, command execution and the link layer call them.

#include <cstddef>
#include <expected>
#include <optional>

#include "bytes.hpp"
#include "decoded.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

Decoded<Bytes> decode_set_config_variable(const WireMessage& message);  // 810
Decoded<Bytes> decode_console_command(const WireMessage& message);      // 8109
Decoded<Bytes> decode_client_blocklist(const WireMessage& message);
Decoded<Bytes> decode_all_remote_variables(const WireMessage& message);
Decoded<Bytes> decode_link_remote_disconnect(const WireMessage& message);

// The empty 217 for a 215; none (not this message) for any other type.
std::optional<std::expected<Bytes, FrameError>> answer_resume_request(
    const WireMessage& message, std::size_t max_payload);
// The 10124 "0 0 0 0 0" for a 10123; none for any other type.
std::optional<std::expected<Bytes, FrameError>> answer_zero_counters_request(
    const WireMessage& message, std::size_t max_payload);

}  // namespace korvane::protocol
