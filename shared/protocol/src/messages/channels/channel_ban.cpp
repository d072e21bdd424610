#include "messages/channels/channel_ban.hpp"

#include <array>

#include "arguments.hpp"
#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

struct BanRow {
  std::uint16_t type;
  ChannelBanKind kind;
  std::size_t words_required;
};

constexpr std::array<BanRow, 5> kBanRows = {{
    {kChannelBanListType, ChannelBanKind::List, 1},
    {kChannelBanAddType, ChannelBanKind::Add, 2},
    {kChannelBanRemoveType, ChannelBanKind::Remove, 2},
    {kChannelBanClearType, ChannelBanKind::Clear, 1},
    {kLinkChannelBanType, ChannelBanKind::Link, 2},
}};

constexpr std::size_t kWordsRead = 2;

}  // namespace

Decoded<ChannelBanMessage> decode_channel_ban_message(const WireMessage& message) {
  for (const auto& row : kBanRows) {
    if (row.type != message.type) continue;
    const auto words = split_ascii_words(message.payload, kWordsRead);
    if (words.size() < row.words_required) return Refused{};
    ChannelBanMessage ban{row.kind, Bytes::copy_of(words[0].view()), std::nullopt};
    if (words.size() > 1) ban.second = Bytes::copy_of(words[1].view());
    return ban;
  }
  return NotThisMessage{};
}

std::expected<Bytes, FrameError> encode_channel_ban_list_message(std::string_view text,
                                                                 std::size_t max_payload) {
  return bytes_frame(kChannelBanListType, text, max_payload);
}

std::expected<Bytes, FrameError> encode_channel_ban_list_entry(std::string_view first,
                                                               std::string_view second,
                                                               std::size_t max_payload) {
  return fields_frame(kChannelBanEntryType, {Field::text(first), Field::text(second)}, max_payload);
}

}  // namespace korvane::protocol
