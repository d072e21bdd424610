#pragma once
// Which channel help rows a user sees, and the step that renders the next visible one with the
// version banner in place of "{version}". Pure; the channel help renderer walks its rows with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/text/key.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::server_motd {

// The viewer of a help list: level 0 (Leech) to 5 (Console) and the renderer's three flags.
// Every caller sets `a` exactly when the level is 5; `b` and `c` are clear for the command help
// lists.
struct HelpLineViewer {
  std::uint8_t level = 0;
  bool a = false;
  bool b = false;
  bool c = false;
};

// Whether a row of visibility class `visibility` (0 to 8; higher classes follow their own rule)
// is shown to the viewer.
bool help_class_visible(std::uint8_t visibility, const HelpLineViewer& viewer);

// From rows[next] on, finds the first visible row, moves `next` past it and returns its text
// in the locale with every "{version}" replaced by the banner; none at the end of the rows.
std::optional<std::string> select_visible_help_line(std::span<const protocol_text::HelpRow> rows,
                                                    std::size_t& next,
                                                    const HelpLineViewer& viewer,
                                                    protocol_text::ProtocolLocale locale);

}  // namespace korvane::server_motd
