#include "commands/motd/help_line_visibility.hpp"

#include "settings/documents/version_banner.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::server_motd {

bool help_class_visible(std::uint8_t visibility, const HelpLineViewer& viewer) {
  const std::uint8_t level = viewer.level;
  if (viewer.b) {
    switch (visibility) {
      case 1: return level >= 2;
      case 2: return level >= 3;
      case 3: return level >= 4;
      case 4: return !viewer.a;
      case 5: return viewer.a;
      case 6: return level == 3;
      default: return true;  // 0, 7, 8 and above
    }
  }
  if (level == 3) {
    switch (visibility) {
      case 3:
      case 7: return false;
      case 4: return !viewer.a;
      case 5: return viewer.a;
      case 8: return viewer.c;
      default: return true;  // 0, 1, 2, 6 and above 8
    }
  }
  if (viewer.a) {
    switch (visibility) {
      case 0:
      case 5: return true;
      case 1: return level >= 2;
      case 2: return level >= 3;
      case 3: return level >= 4;
      case 8: return viewer.c;
      default: return false;  // 4, 6, 7 and above 8
    }
  }
  if (level >= 4) {
    switch (visibility) {
      case 5:
      case 6:
      case 7: return false;
      case 8: return viewer.c;
      default: return true;  // 0 to 4 and above 8
    }
  }
  switch (visibility) {
    case 0:
    case 4: return true;
    case 1: return level == 2;
    case 8: return viewer.c;
    default: return false;
  }
}

std::optional<std::string> select_visible_help_line(std::span<const protocol_text::HelpRow> rows,
                                                    std::size_t& next,
                                                    const HelpLineViewer& viewer,
                                                    protocol_text::ProtocolLocale locale) {
  while (next < rows.size()) {
    const protocol_text::HelpRow& row = rows[next++];
    if (!help_class_visible(row.visibility, viewer)) continue;
    std::string text(protocol_text::lookup_protocol_text(row.key, locale));
    const std::string banner = open_nap_settings::format_version_banner();
    for (std::size_t at = text.find("{version}"); at != std::string::npos;
         at = text.find("{version}", at + banner.size())) {
      text.replace(at, std::string_view("{version}").size(), banner);
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace korvane::server_motd
