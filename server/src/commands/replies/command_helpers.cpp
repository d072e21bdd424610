#include "commands/replies/command_helpers.hpp"

#include <algorithm>

#include "message_types.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"

namespace korvane::command_replies {
namespace {

bool equals_ascii_folded(std::string_view word, std::string_view lower) {
  return word.size() == lower.size() && std::ranges::equal(word, lower, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::optional<protocol::Bytes> build_announcement_frame(std::string_view sender, std::string_view text, bool utf8,
                                                        std::size_t max_payload) {
  auto frame = operator_notices::encode_relayed_text(protocol::kAnnouncementType, sender, text, utf8, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

bool is_word_server(std::string_view word) { return equals_ascii_folded(word, "server"); }

bool is_word_help(std::string_view word) { return equals_ascii_folded(word, "help"); }

}  // namespace korvane::command_replies
