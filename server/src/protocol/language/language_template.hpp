#pragma once
// The template a translator starts a language file from: the header as ";" comment lines, then
// every known entry under its "[section]" line with its default text on one line. Pure; any
// code may call.

#include <string>
#include <string_view>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_language {

inline constexpr std::string_view TEMPLATE_FILE_NAME = "template.lng";

// Each header line (split at LF, a CR before the LF dropped) as "; " and the line; then for each
// entry in order a blank line and "[section]" where the section changes, and "key=text" with
// every CR LF, CR and LF of the text replaced by one space. Every line ends with LF; no CR is
// written.
std::string render_language_template(std::string_view header, const protocol_text::ProtocolTextMap& entries);

}  // namespace korvane::protocol_language
