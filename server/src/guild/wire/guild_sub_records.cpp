#include "guild/wire/guild_decoder.hpp"

#include <charconv>
#include <limits>

#include "guild/wire/guild_cursor.hpp"

namespace korvane::guild {
namespace {

using namespace wire_detail;

// Five printable tokens joined by single spaces: four read as fields, the fifth by `fifth`.
template <class Fifth>
std::optional<std::string> five_tokens(Cursor& in, Fifth fifth) {
  std::string info;
  for (int i = 0; i < 4; ++i) {
    GUILD_TAKE(token, in.printable());
    info.append(*token).push_back(' ');
  }
  GUILD_TAKE(last, fifth());
  info.append(*last);
  return info;
}

}  // namespace

std::optional<BrowseEntryRecord> parse_browse_entry(std::string_view text) {
  Cursor in(text);
  GUILD_TAKE(nick, in.token());
  GUILD_TAKE(filename, in.quoted());
  if (!has_no_control_byte(*filename)) return std::nullopt;
  GUILD_TAKE(info, five_tokens(in, [&] { return in.last_printable(); }));
  return BrowseEntryRecord{std::move(*nick), std::string(*filename), std::move(*info)};
}

std::optional<SearchResultView> view_search_result(std::string_view text) {
  Cursor in(text);
  GUILD_TAKE(filename, in.quoted());
  if (!has_no_control_byte(*filename)) return std::nullopt;
  // The five file fields are one span of the text: printable tokens apart by single spaces.
  std::string_view first;
  std::string_view fifth;
  for (int i = 0; i < 5; ++i) {
    GUILD_TAKE(token, in.field());
    if (!is_printable_token(*token)) return std::nullopt;
    if (i == 0) first = *token;
    fifth = *token;
  }
  const std::string_view info(first.data(), static_cast<std::size_t>(fifth.data() + fifth.size() - first.data()));
  GUILD_TAKE(nick, in.field());
  if (!is_valid_guild_token(*nick)) return std::nullopt;
  GUILD_TAKE(address, in.number<std::uint32_t>(kMaxU32));
  const std::string_view tail = in.take_rest();
  if (tail.empty() || !has_no_control_byte(tail)) return std::nullopt;
  return SearchResultView{*filename, info, *nick, *address, tail};
}

std::optional<SearchResultRecord> parse_search_result(std::string_view text) {
  GUILD_TAKE(view, view_search_result(text));
  return SearchResultRecord{std::string(view->filename), std::string(view->info), std::string(view->nick),
                            view->address, std::string(view->tail)};
}

std::optional<TransferAnswerRecord> parse_transfer_answer(std::string_view text) {
  Cursor in(text);
  GUILD_TAKE(target, in.token());
  GUILD_TAKE(address, in.number<std::uint32_t>(kMaxU32));
  GUILD_TAKE(port, in.number<std::uint16_t>(kMaxU16));
  GUILD_TAKE(filename, in.quoted());
  if (!has_no_control_byte(*filename)) return std::nullopt;
  GUILD_TAKE(hash, in.printable());
  GUILD_TAKE(speed, in.last_number<std::uint8_t>(kGuildMaxSpeed));
  return TransferAnswerRecord{std::move(*target), *address, *port, std::string(*filename), std::move(*hash), *speed};
}

std::optional<RelayedBody> parse_relayed_body(std::uint8_t slot, std::string_view text) {
  if (!has_no_control_byte(text)) return std::nullopt;
  const std::size_t space = text.find(' ');
  const std::string_view target = space == std::string_view::npos ? text : text.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  if (!is_valid_guild_token(target)) return std::nullopt;
  switch (slot) {
    case 0:
      if (space == std::string_view::npos || !is_valid_guild_token(rest)) return std::nullopt;
      return RelayedChannelInvite{std::string(target), std::string(rest)};
    case 1: {
      if (space == std::string_view::npos || rest.empty() || rest.front() != '"') return std::nullopt;
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) return std::nullopt;
      RelayedQueueLimit limit{std::string(target), std::string(rest.substr(1, close - 1)), std::nullopt};
      const std::string_view after = rest.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ' ') return std::nullopt;
        limit.limit = parse_guild_decimal(after.substr(1), std::numeric_limits<std::uint64_t>::max());
        if (!limit.limit) return std::nullopt;
      }
      return limit;
    }
    case 2:
    case 5:
    case 6:
      if (space == std::string_view::npos) return RelayedUserNotice{std::string(target), std::nullopt};
      if (rest.empty()) return std::nullopt;
      return RelayedUserNotice{std::string(target), std::string(rest)};
    case 3:
    case 4:
      if (space != std::string_view::npos) return std::nullopt;
      return RelayedDirectBrowse{std::string(target)};
    case kGuildOfflineMessageSlot:
      // A message to keep has a text.
      if (space == std::string_view::npos || rest.empty()) return std::nullopt;
      return RelayedUserNotice{std::string(target), std::string(rest)};
    default: return std::nullopt;
  }
}

std::string format_browse_entry(const BrowseEntryRecord& entry) {
  return entry.nick + " \"" + entry.filename + "\" " + entry.info;
}

void append_search_result(std::string& out, const SearchResultRecord& result) {
  append_search_result(out, SearchResultView{result.filename, result.info, result.nick, result.address, result.tail});
}

void append_search_result(std::string& out, const SearchResultView& result) {
  char address[16];
  const auto written = std::to_chars(address, address + sizeof address, result.address);
  out.reserve(out.size() + result.filename.size() + result.info.size() + result.nick.size() + result.tail.size() +
              static_cast<std::size_t>(written.ptr - address) + 6);
  out.push_back('"');
  out.append(result.filename).append("\" ").append(result.info).push_back(' ');
  out.append(result.nick).push_back(' ');
  out.append(address, written.ptr).push_back(' ');
  out.append(result.tail);
}

std::string format_search_result(const SearchResultRecord& result) {
  std::string text;
  append_search_result(text, result);
  return text;
}

std::string format_transfer_answer(const TransferAnswerRecord& answer) {
  return answer.target + " " + std::to_string(answer.address) + " " + std::to_string(answer.port) + " \"" +
         answer.filename + "\" " + answer.hash + " " + std::to_string(answer.speed);
}

std::string format_relayed_body(const RelayedBody& body) {
  struct Writer {
    std::string operator()(const RelayedChannelInvite& invite) const { return invite.target + " " + invite.channel; }
    std::string operator()(const RelayedQueueLimit& limit) const {
      std::string text = limit.target + " \"" + limit.filename + "\"";
      if (limit.limit) text += " " + std::to_string(*limit.limit);
      return text;
    }
    std::string operator()(const RelayedUserNotice& notice) const {
      return notice.text ? notice.target + " " + *notice.text : notice.target;
    }
    std::string operator()(const RelayedDirectBrowse& browse) const { return browse.target; }
  };
  return std::visit(Writer{}, body);
}

}  // namespace korvane::guild
