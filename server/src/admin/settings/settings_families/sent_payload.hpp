#pragma once
// The measures of the texts the community families send to clients: the size in bytes of the
// largest payload a text gives on the wire, in the larger of its two wire encodings (strict
// CP932 when it encodes, UTF-8), compared with the record's client payload limit before a save
// and reported beside the family's values. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/writer.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::admin_settings_families {

// The larger of the text's CP932 length (when it encodes) and its UTF-8 length.
std::uint64_t wire_text_size(std::string_view text);

// A notice from `sender`: the sender, a blank and the body with every line break written as
// CR LF, as the session sends it. None unless enabled with a body at least one byte long.
std::optional<std::uint64_t> notice_payload_size(bool enabled, std::string_view sender, std::string_view body);

// The consent notice (the terms with the accept phrase put in) from the login-notice sender;
// none unless consent is enabled and the rendered terms are not blank.
std::optional<std::uint64_t> consent_payload_size(const open_nap_settings::OpenNapSettings& settings);

// One MOTD line as written (its variables not expanded).
std::uint64_t motd_line_payload_size(std::string_view line);
// The largest line of the MOTD that is not a comment (first byte ';'); lines end at LF, a CR
// before it dropped, an empty remainder after the last LF is no line. None without such a line.
std::optional<std::uint64_t> motd_payload_size(std::string_view motd);

// The limit every measure is compared with: the record's defaultMaxPayload.
std::uint64_t sent_payload_limit(const open_nap_settings::OpenNapSettings& settings);

// `sentPayload` {size, limit} when there is a size; nothing otherwise.
void write_sent_payload(json::Writer& writer, std::optional<std::uint64_t> size,
                        const open_nap_settings::OpenNapSettings& settings);

}  // namespace korvane::admin_settings_families
