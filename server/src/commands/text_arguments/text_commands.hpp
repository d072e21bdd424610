#pragma once
// What the text commands typed to the service nicknames share: joining the rest of a command
// line into one argument, splitting off the first words, the minimum password length, the
// shouting filter, the two-step "register <pass>" confirmation and turning reply lines into
// frames.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "arguments.hpp"
#include "bytes.hpp"
#include "messages/notice.hpp"
#include "settings/control/live_cells.hpp"
#include "protocol/text/key.hpp"
#include "secret.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::text_arguments {

// The words joined by single spaces, trimmed of Unicode white space; one pair of enclosing double
// quotes removed (then trimmed again) when at least two characters remain. Empty: none.
std::optional<std::string> join_rest_of_line(std::span<const std::string> words);

struct FirstWords {
  std::string first;
  std::optional<std::string> second;
  std::optional<std::string> rest;  // join_rest_of_line of the words after the second
  friend bool operator==(const FirstWords&, const FirstWords&) = default;
};
std::optional<FirstWords> split_first_words(std::span<const std::string> words);

// True when no minimum is set (0), else when the password decodes in the sender's encoding
// (strict) and has at least that many characters.
bool password_meets_minimum(const open_nap_settings::SharedCount& minimum, std::string_view password, bool utf8);

// Below Moderator and with the filter on, a text that equals its upper-case form is lower-cased
// (and encoded again in the sender's encoding); anything else comes back unchanged.
std::string apply_shouting_prevention(bool prevent_shouting, std::string_view text, std::uint8_t sender_level,
                                      bool utf8);

struct NoticeContext {
  std::size_t max_payload = 0;
  bool utf8 = false;
  std::optional<protocol::NoticeTarget> sender;  // none: 404 lines
};

struct RegisterConfirmation {
  std::optional<protocol::Bytes> notice;         // prompt, mismatch or accepted text
  std::optional<protocol::SecretBytes> password;  // set once the second entry matched
};

// The "register <pass>" step: fewer than three arguments, a session that is gone or a registry
// that cannot be read give none. The password is kept in its stored credential form.
std::optional<RegisterConfirmation> confirm_register_password(session_registry::SessionRegistry& registry,
                                                              const session_registry::SessionHandle& handle,
                                                              std::string_view payload,
                                                              protocol::ArgumentSpan password_span,
                                                              std::size_t argument_count,
                                                              protocol_text::ProtocolLocale locale,
                                                              const NoticeContext& context);

// A line (UTF-8) encoded for the user, as a notice from the sender or a 404 without one.
std::optional<protocol::Bytes> line_to_frame(std::string_view line, const NoticeContext& context);
// line_to_frame of every line, keeping the frames that were made.
std::vector<protocol::Bytes> lines_to_frames(std::span<const std::string> lines, const NoticeContext& context);

// The bytes of each span as lossy UTF-8 text.
std::vector<std::string> spans_to_texts(std::string_view payload, std::span<const protocol::ArgumentSpan> spans);

}  // namespace korvane::text_arguments
