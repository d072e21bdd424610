#include "links/queries/guild_answer_records.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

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

// `count` tokens split at single spaces, then the rest after one more space (none: the text
// ended with the last token).
struct Tokens {
  std::vector<std::string_view> words;
  std::optional<std::string_view> rest;
};
std::optional<Tokens> take_tokens(std::string_view text, std::size_t count) {
  Tokens tokens;
  while (tokens.words.size() < count) {
    const auto space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (word.empty() || std::ranges::any_of(word, is_control_byte)) return std::nullopt;
    tokens.words.push_back(word);
    if (space == std::string_view::npos) {
      text = {};
      if (tokens.words.size() < count) return std::nullopt;
      return tokens;
    }
    text = text.substr(space + 1);
  }
  tokens.rest = text;
  return tokens;
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += ' ';
    joined += words[i];
  }
  return joined;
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
                           .info = join_words(tokens->words, 0, kGuildFileFields),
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
                          .info = join_words(tokens->words, 0, kGuildFileFields)};
}

std::string format_guild_search_result(const GuildShareAnswer& answer, bool show_addresses) {
  const GuildResultFields& result = answer.result;
  std::string text = "\"" + result.filename + "\" " + result.info + " ";
  text += answer.shown_name.empty() ? result.nick : answer.shown_name;
  text += ' ';
  text += std::to_string(show_addresses ? result.address : 0);
  text += ' ';
  text += result.tail;
  return text;
}

std::string format_guild_browse_entry(std::string_view browsed_nick, const GuildShareAnswer& entry) {
  std::string text(browsed_nick);
  text += " \"" + entry.entry.filename + "\" " + entry.entry.info;
  return text;
}

}  // namespace korvane::link_queries
