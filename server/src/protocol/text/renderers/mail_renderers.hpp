#pragma once
// Renderers of the password-reissue mail, in the language of the mail. Pure; the password
// recovery calls them.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

std::string render_password_reissue_mail_subject(ProtocolLocale locale);

// Three paragraphs: REISSUE_BODY_1; REISSUE_BODY_2 (temporary) and REISSUE_BODY_3 (minutes);
// REISSUE_BODY_4 to _6. Lines joined by LF, paragraphs by a blank line, one LF at the end.
// The body carries the temporary password: mail it, never log it.
std::string render_password_reissue_mail_body(ProtocolLocale locale,
                                              std::string_view temporary_password,
                                              std::uint64_t valid_minutes);

}  // namespace korvane::protocol_text
