#pragma once
// The reply frames the console reads for the browser: a whois answer (604) or who-was answer
// (605) into the console's whois view, and a browse result (212) into one shared file. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "admin/console/console_replies/console_reply_records.hpp"

namespace korvane::console_bridge {

// None unless the frame is a 604 with at least 10 arguments or a 605 with at least 3, every
// argument decoding (strict CP932, or UTF-8 when `utf8`). A number that does not read leaves
// its member out; the members from argument 10 on are filled only with at least 17 arguments.
[[nodiscard]] std::optional<console_replies::ConsoleWhoisDocument> parse_whois_reply(std::string_view frame,
                                                                                  bool utf8);

// A 212 browse row written straight into a browse reply's rows; false (nothing added) unless
// the frame is a 212 with more than 6 arguments whose file name decodes and whose size,
// bitrate, frequency and length are numbers.
bool add_browse_entry(console_replies::ConsoleBrowseRows& rows, std::string_view frame, bool utf8);

// A decimal number with an optional leading "+"; none for anything else or past the type.
[[nodiscard]] std::optional<std::uint64_t> parse_console_number(std::string_view text, std::uint64_t max);

}  // namespace korvane::console_bridge
