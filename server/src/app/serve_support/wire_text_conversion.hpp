#pragma once
// Wire text between peers: decoding a peer's bytes into text, and re-encoding bytes from one
// peer's wire encoding into another's (raw UTF-8 when the flag is set, strict CP932 otherwise;
// never a replacement character). Pure; the link and transfer relays call these.

#include <optional>
#include <string>
#include <string_view>

#include "wire_text.hpp"

namespace korvane::serve_support {

using protocol::decode_wire_text;

// With equal flags the bytes unchanged (not checked); otherwise decoded with `from_utf8` and
// encoded for `to_utf8`, none when either step fails.
std::optional<std::string> transcode_wire_text(std::string_view bytes, bool from_utf8, bool to_utf8);

}  // namespace korvane::serve_support
