#pragma once
// The one encoder of guild messages: checks the fields of a record in its type's order, writes
// the payload and checks its length. Callers frame the result (protocol::encode_frame). Pure.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_message.hpp"
#include "wire_message.hpp"

namespace korvane::guild {

enum class GuildEncodeErrorKind : std::uint8_t { InvalidField, PayloadTooLong };

struct GuildEncodeError {
  GuildEncodeErrorKind kind = GuildEncodeErrorKind::InvalidField;
  std::string_view field;  // InvalidField: "srv", "nick", "body", ...
  std::size_t length = 0;  // PayloadTooLong: the bytes of the text that was built
  friend bool operator==(const GuildEncodeError&, const GuildEncodeError&) = default;
};

[[nodiscard]] std::expected<protocol::WireMessage, GuildEncodeError> encode_guild_message(
    const GuildMessage& message, std::size_t max_payload = kGuildMaxPayload);

// A search result (9051) framed and appended to `out`, for a caller that gathers several frames
// in one buffer: the same bytes as the SearchResult message encoded and framed, without a copy
// of its fields. False, and `out` as it was, where that encoding fails.
[[nodiscard]] bool append_guild_search_result_frame(std::string& out, std::string_view srv, std::uint32_t request_id,
                                                    const SearchResultView& result);

// A private message (9030) framed in one buffer of its exact size, written from its fields in
// place: the same bytes as the PrivateMessage record encoded and framed, without the record or
// its encoded copy. None where that encoding fails.
[[nodiscard]] std::optional<protocol::Bytes> frame_guild_private_message(std::string_view srv, std::string_view nick,
                                                                         std::string_view target,
                                                                         std::string_view text);

}  // namespace korvane::guild
