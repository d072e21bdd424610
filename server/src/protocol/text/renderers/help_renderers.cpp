#include "protocol/text/renderers/help_renderers.hpp"

#include "protocol/text/catalog.hpp"
#include "protocol/text/encoded_text.hpp"

namespace korvane::protocol_text {
namespace {

// The texts of N consecutive keys starting at `first`.
template <std::size_t N>
std::array<std::string_view, N> consecutive_texts(Key first, ProtocolLocale locale) {
  std::array<std::string_view, N> texts{};
  for (std::size_t i = 0; i < N; ++i) {
    texts[i] = lookup_protocol_text(ALL_KEYS[key_slot(first) + i], locale);
  }
  return texts;
}

}  // namespace

std::optional<std::vector<std::string>> render_user_mode_help_lines(ProtocolLocale locale,
                                                                    bool privileged, bool utf8) {
  std::vector<Key> keys;
  if (privileged) {
    for (std::size_t slot = key_slot(Key::USER_MODE_HELP_1);
         slot <= key_slot(Key::USER_MODE_HELP_28); ++slot) {
      keys.push_back(ALL_KEYS[slot]);
    }
  } else {
    keys = {Key::USER_MODE_HELP_1, Key::USER_MODE_HELP_2, Key::USER_MODE_HELP_3,
            Key::USER_MODE_HELP_29, Key::USER_MODE_HELP_28};
  }
  std::vector<std::string> lines;
  lines.reserve(keys.size());
  for (const Key key : keys) {
    auto line = detail::client_lookup(key, locale, utf8);
    if (!line) return std::nullopt;
    lines.push_back(std::move(*line));
  }
  return lines;
}

std::array<std::string_view, 11> lookup_help_line_texts(const std::array<Key, 11>& keys,
                                                        ProtocolLocale locale) {
  std::array<std::string_view, 11> texts{};
  for (std::size_t i = 0; i < keys.size(); ++i) texts[i] = lookup_protocol_text(keys[i], locale);
  return texts;
}

std::array<std::string_view, 11> render_msgserv_help_lines(ProtocolLocale locale) {
  constexpr std::array<Key, 11> kKeys = {
      Key::MSGSERV_HELP_1, Key::MSGSERV_HELP_2,  Key::MSGSERV_HELP_3,  Key::MSGSERV_HELP_4,
      Key::MSGSERV_HELP_5, Key::MSGSERV_HELP_6,  Key::MSGSERV_HELP_7,  Key::MSGSERV_HELP_8,
      Key::MSGSERV_HELP_9, Key::MSGSERV_HELP_10, Key::MSGSERV_HELP_11,
  };
  return lookup_help_line_texts(kKeys, locale);
}

std::array<std::string_view, 24> render_chanserv_help_lines(ProtocolLocale locale) {
  static_assert(key_slot(Key::CHANSERV_HELP_23) - key_slot(Key::CHANSERV_HELP_1) + 1 == 24);
  return consecutive_texts<24>(Key::CHANSERV_HELP_1, locale);
}

std::array<std::string_view, 29> render_operserv_help_lines(ProtocolLocale locale) {
  static_assert(key_slot(Key::OPERSERV_HELP_29) - key_slot(Key::OPERSERV_HELP_1) + 1 == 29);
  return consecutive_texts<29>(Key::OPERSERV_HELP_1, locale);
}

}  // namespace korvane::protocol_text
