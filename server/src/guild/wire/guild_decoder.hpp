#pragma once
// The strict decoder of guild frames: a payload that does not match its type's syntax exactly
// is refused whole. Also the parsers of the three sub-records and of relayed client-message
// bodies, with their writers. Pure; peer input never makes it throw.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "guild/wire/guild_message.hpp"

namespace korvane::guild {

enum class GuildFrameErrorKind : std::uint8_t {
  NotGuildType,  // outside 9000 to 9199
  UnknownType,   // in 9000 to 9199 but none of the 34
  Malformed,     // not UTF-8, or not the syntax of its type
};

struct GuildFrameError {
  std::uint16_t type = 0;
  GuildFrameErrorKind kind = GuildFrameErrorKind::Malformed;
  friend bool operator==(const GuildFrameError&, const GuildFrameError&) = default;
};

[[nodiscard]] std::expected<GuildMessage, GuildFrameError> decode_guild_frame(std::uint16_t type,
                                                                              std::string_view payload);
// For one of the 34 types and a valid UTF-8 payload.
[[nodiscard]] std::optional<GuildMessage> decode_guild_message(std::uint16_t type, std::string_view payload);
// A UserOnline payload of one sender decoded into `into` (a run's slot), `sender` a valid server
// name: true exactly where decode_guild_frame gives a UserOnline whose sender server equals
// `sender` ignoring ASCII case. The sender field is checked, not copied: `into.srv` keeps what it
// held; on false `into` holds no meaning.
[[nodiscard]] bool decode_guild_user_online_of(std::string_view payload, std::string_view sender, UserOnline& into);

[[nodiscard]] std::optional<BrowseEntryRecord> parse_browse_entry(std::string_view text);
[[nodiscard]] std::optional<SearchResultRecord> parse_search_result(std::string_view text);
// A search result's fields as views into the text read, for checks that need no copy of them.
struct SearchResultView {
  std::string_view filename, info, nick;
  std::uint32_t address = 0;
  std::string_view tail;
  friend bool operator==(const SearchResultView& view, const SearchResultRecord& record) {
    return view.filename == record.filename && view.info == record.info && view.nick == record.nick &&
           view.address == record.address && view.tail == record.tail;
  }
  friend bool operator==(const SearchResultView&, const SearchResultView&) = default;
};
[[nodiscard]] std::optional<SearchResultView> view_search_result(std::string_view text);
[[nodiscard]] std::optional<TransferAnswerRecord> parse_transfer_answer(std::string_view text);
// The body of a RelayedMessage in the form of its slot (0 to 6).
[[nodiscard]] std::optional<RelayedBody> parse_relayed_body(std::uint8_t slot, std::string_view text);

std::string format_browse_entry(const BrowseEntryRecord& entry);
std::string format_search_result(const SearchResultRecord& result);
// The same text appended to `out`.
void append_search_result(std::string& out, const SearchResultRecord& result);
void append_search_result(std::string& out, const SearchResultView& result);
std::string format_transfer_answer(const TransferAnswerRecord& answer);
std::string format_relayed_body(const RelayedBody& body);

}  // namespace korvane::guild
