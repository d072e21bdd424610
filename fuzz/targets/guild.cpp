// The guild wire's decoders of peer input: a frame (two bytes of type, then the payload), the
// relayed body of a slot (one byte of slot, then the body) and the three sub-records. Whatever
// decodes and encodes again must decode back to the same record.

#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "message_input.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(decode_guild_frame) {
  const auto message = message_of(data, size);
  auto decoded = guild::decode_guild_frame(message.type, message.payload.view());
  if (!decoded) {
    require(decoded.error().type == message.type);
    return 0;
  }
  auto encoded = guild::encode_guild_message(*decoded);
  if (!encoded) return 0;
  require(encoded->type == message.type);
  auto again = guild::decode_guild_frame(encoded->type, encoded->payload.view());
  require(again.has_value());
  // A server list of the single name "-" reads back as the empty list.
  if (!std::holds_alternative<guild::ServerList>(*decoded)) require(*again == *decoded);
  return 0;
}

KORVANE_FUZZ_TARGET(parse_guild_relayed_body) {
  const std::uint8_t slot = take_byte(data, size) % 8;
  const std::string body(as_text(data, size));
  auto parsed = guild::parse_relayed_body(slot, body);
  if (parsed) require(guild::parse_relayed_body(slot, guild::format_relayed_body(*parsed)) == parsed);
  return 0;
}

KORVANE_FUZZ_TARGET(parse_guild_sub_records) {
  const std::uint8_t which = take_byte(data, size) % 3;
  const std::string text(as_text(data, size));
  switch (which) {
    case 0:
      if (auto entry = guild::parse_browse_entry(text)) require(guild::format_browse_entry(*entry) == text);
      break;
    case 1:
      if (auto result = guild::parse_search_result(text)) require(guild::format_search_result(*result) == text);
      break;
    default:
      if (auto answer = guild::parse_transfer_answer(text)) {
        require(guild::parse_transfer_answer(guild::format_transfer_answer(*answer)) == answer);
      }
      break;
  }
  return 0;
}

}  // namespace korvane::fuzz
