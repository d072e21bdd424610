// Targets for what the console reads of the frames its user receives: any bytes as one frame
// read into a console channel message (whose JSON is always written), and as a whois or browse
// answer (whose record is always written).

#include <optional>
#include <string>

#include "admin/console/console_frames/console_frames.hpp"
#include "admin/console/console_frames/console_reply_parsing.hpp"
#include "admin/console/console_replies/console_reply_records.hpp"
#include "fuzz_target.hpp"

namespace korvane::fuzz {

// The input is the whole frame; both text modes are tried. A message's texts decoded strictly,
// so its JSON is one object with no raw line end in it.
KORVANE_FUZZ_TARGET(decode_console_frame) {
  for (const bool utf8 : {false, true}) {
    const auto message = console_bridge::decode_console_frame(as_text(data, size), utf8);
    if (!message) continue;
    require(size >= console_bridge::kConsoleFrameHeader);
    const std::string json = console_bridge::encode_console_message_json(*message);
    require(json.starts_with("{\"channel\":") && json.ends_with("}"));
    require(json.find('\n') == std::string::npos);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(parse_console_replies) {
  for (const bool utf8 : {false, true}) {
    if (const auto whois = console_bridge::parse_whois_reply(as_text(data, size), utf8)) {
      require(console_replies::serialize_console_whois(*whois).has_value());
    }
    console_replies::ConsoleBrowseRows rows;
    // A row written straight into the reply keeps the reply JSON; a refused one leaves no trace.
    const bool added = console_bridge::add_browse_entry(rows, as_text(data, size), utf8);
    require(rows.size() == (added ? 1u : 0u) && (added || rows.text().empty()));
    require(console_replies::serialize_console_browse(true, rows, std::nullopt).has_value());
  }
  return 0;
}

}  // namespace korvane::fuzz
