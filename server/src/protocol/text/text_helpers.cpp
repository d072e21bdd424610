#include "protocol/text/text_helpers.hpp"

#include "settings/documents/version_banner.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::protocol_text {
namespace {

constexpr std::uint64_t kMinute = 60;
constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kDay = 86400;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string format_duration_text(ProtocolLocale locale, std::uint64_t seconds) {
  const std::string days = std::to_string(seconds / kDay);
  const std::string hours = std::to_string((seconds % kDay) / kHour);
  const std::string minutes = std::to_string((seconds % kHour) / kMinute);
  const std::string rest = std::to_string(seconds % kMinute);
  if (seconds >= kDay) {
    return render_protocol_text(
        Key::BAN_DURATION_DAYS, locale,
        {{"days", days}, {"hours", hours}, {"minutes", minutes}, {"seconds", rest}});
  }
  if (seconds >= kHour) {
    return render_protocol_text(Key::BAN_DURATION_HOURS, locale,
                                {{"hours", hours}, {"minutes", minutes}, {"seconds", rest}});
  }
  return render_protocol_text(Key::BAN_DURATION_MINUTES, locale,
                              {{"minutes", minutes}, {"seconds", rest}});
}

std::string format_thousands(std::uint64_t value) { return format_thousands(value, '.'); }

std::string format_thousands(std::uint64_t value, char separator) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return out;
}

bool help_row_visible(std::uint8_t visibility, const HelpViewer& viewer) {
  switch (visibility) {
    case 0: return true;
    case 1: return viewer.level >= 2;
    case 2: return viewer.level >= 3;
    case 3: return viewer.level >= 4;
    case 4: return !viewer.flag_b;
    case 5: return viewer.flag_b;
    case 6: return viewer.level == 3;
    case 7: return viewer.channel_operator;
    case 8: return viewer.channel_operator || viewer.flag_d;
    default: return false;
  }
}

std::vector<std::string> build_help_lines(std::span<const HelpRow> rows, ProtocolLocale locale,
                                          const HelpViewer& viewer) {
  const std::string banner = open_nap_settings::format_version_banner();
  std::vector<std::string> lines;
  for (const HelpRow& row : rows) {
    if (!help_row_visible(row.visibility, viewer)) continue;
    std::string line(lookup_protocol_text(row.key, locale));
    replace_all(line, "{version}", banner);
    lines.push_back(std::move(line));
  }
  lines.emplace_back(".");
  return lines;
}

}  // namespace korvane::protocol_text
