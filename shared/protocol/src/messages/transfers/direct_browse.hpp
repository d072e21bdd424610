#pragma once
// Direct browse between users: 640 request, 641 accept, 642 error, in client and linked
// forms. Pure codecs for sessions, command execution and the link-event code.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "decoded.hpp"
#include "messages/links/linked_form.hpp"
#include "wire_message.hpp"

namespace korvane::protocol {

enum class DirectBrowseKind { Request, Accept, Error };  // 640, 641, 642

struct DirectBrowseMessage {
  DirectBrowseKind kind = DirectBrowseKind::Request;
  Bytes user;
  Bytes payload;
};

// The address a browse answer carries; the caller chooses the byte order of the number.
struct DirectBrowseAddress {
  std::uint32_t ipv4 = 0;
  std::uint16_t port = 0;
};

Decoded<DirectBrowseMessage> decode_direct_browse_message(const WireMessage& message);
// 640 and 641 with the origin as the first argument; every failure is not this message.
// The origin is unchecked: the caller matches it to the link before applying the record.
Decoded<Linked<DirectBrowseMessage>> decode_linked_direct_browse(const WireMessage& message);

// 642: user "reason".
WireMessage encode_direct_browse_error(std::string_view user, std::string_view reason);
// 640 (accept false) or 641 (accept true): first second.
WireMessage encode_direct_browse_text(std::string_view first, std::string_view second,
                                      bool accept);
// 640 or 641: user, then the address and port when given.
WireMessage encode_direct_browse_address(std::string_view user,
                                         const std::optional<DirectBrowseAddress>& address,
                                         bool accept);

}  // namespace korvane::protocol
