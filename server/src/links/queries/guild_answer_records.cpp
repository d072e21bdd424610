#include "links/queries/guild_answer_records.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace korvane::link_queries {
namespace {

constexpr std::size_t kGuildFileFields = 5;

bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The text between the leading double quote and the next one, and what follows one space after
// it; none when the quoting or the file name does not hold.
std::optional<std::pair<std::string_view, std::string_view>> split_quoted_file(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  const auto close = text.find('"', 1);
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ' ') return std::nullopt;
  const std::string_view file = text.substr(1, close - 1);
  if (file.empty() || std::ranges::any_of(file, is_control_byte)) return std::nullopt;
  return std::pair{file, text.substr(close + 2)};
}

// `count` tokens (at most kMaxTokens) split at single spaces, then the rest after one more space
// (none: the text ended with the last token). The words are views into the text.
constexpr std::size_t kMaxTokens = 8;
struct Tokens {
  std::array<std::string_view, kMaxTokens> words{};
  std::size_t count = 0;
  std::optional<std::string_view> rest;
};
std::optional<Tokens> take_tokens(std::string_view text, std::size_t count) {
  Tokens tokens;
  if (count > kMaxTokens) return std::nullopt;
  while (tokens.count < count) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (word.empty() || std::ranges::any_of(word, is_control_byte)) return std::nullopt;
    tokens.words[tokens.count++] = word;
    if (space == std::string_view::npos) {
      text = {};
      if (tokens.count < count) return std::nullopt;
      return tokens;
    }
    text = text.substr(space + 1);
  }
  tokens.rest = text;
  return tokens;
}

// The words from `from` to before `to` with the single spaces between them: one span of the
// text they were split from.
std::string join_words(const Tokens& tokens, std::size_t from, std::size_t to) {
  if (from >= to) return {};
  const std::string_view first = tokens.words[from];
  const std::string_view last = tokens.words[to - 1];
  return std::string(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
}

}  // namespace

std::optional<GuildResultFields> guild_result_from_payload(std::string_view payload) {
  const auto quoted = split_quoted_file(payload);
  if (!quoted) return std::nullopt;
  const auto tokens = take_tokens(quoted->second, kGuildFileFields + 2);
  if (!tokens || !tokens->rest || tokens->rest->empty() || std::ranges::any_of(*tokens->rest, is_control_byte)) {
    return std::nullopt;
  }
  const std::string_view address_text = tokens->words[kGuildFileFields + 1];
  std::uint32_t address = 0;
  const auto [end, error] = std::from_chars(address_text.data(), address_text.data() + address_text.size(), address);
  if (error != std::errc{} || end != address_text.data() + address_text.size()) return std::nullopt;
  return GuildResultFields{.filename = std::string(quoted->first),
                           .info = join_words(*tokens, 0, kGuildFileFields),
                           .nick = std::string(tokens->words[kGuildFileFields]),
                           .address = address,
                           .tail = std::string(*tokens->rest)};
}

std::optional<GuildEntryFields> guild_entry_from_payload(std::string_view payload) {
  const auto space = payload.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  const std::string_view nick = payload.substr(0, space);
  if (std::ranges::any_of(nick, is_control_byte)) return std::nullopt;
  const auto quoted = split_quoted_file(payload.substr(space + 1));
  if (!quoted) return std::nullopt;
  const auto tokens = take_tokens(quoted->second, kGuildFileFields);
  if (!tokens || tokens->rest) return std::nullopt;
  return GuildEntryFields{.nick = std::string(nick),
                          .filename = std::string(quoted->first),
                          .info = join_words(*tokens, 0, kGuildFileFields)};
}

std::string format_guild_search_result(const GuildShareAnswer& answer, bool show_addresses) {
  const GuildResultFields& result = answer.result;
  const std::string& sharer = answer.shown_name.empty() ? result.nick : answer.shown_name;
  char address[16];
  const auto written = std::to_chars(address, address + sizeof address, show_addresses ? result.address : 0);
  std::string text;
  text.reserve(result.filename.size() + result.info.size() + sharer.size() + result.tail.size() +
               static_cast<std::size_t>(written.ptr - address) + 6);
  text.push_back('"');
  text.append(result.filename).append("\" ").append(result.info).push_back(' ');
  text.append(sharer).push_back(' ');
  text.append(address, written.ptr).push_back(' ');
  text.append(result.tail);
  return text;
}

std::string format_guild_browse_entry(std::string_view browsed_nick, const GuildShareAnswer& entry) {
  std::string text(browsed_nick);
  text += " \"" + entry.entry.filename + "\" " + entry.entry.info;
  return text;
}

}  // namespace korvane::link_queries
