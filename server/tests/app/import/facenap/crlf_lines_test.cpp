#include "app/import/facenap/crlf_lines.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

std::vector<CrlfLine> all_lines(std::string_view bytes) {
  std::vector<CrlfLine> lines;
  CrlfLines cutter(bytes);
  while (const auto line = cutter.next()) lines.push_back(*line);
  return lines;
}

// Lines are searched sixteen bytes at a time for CR, LF and NUL: one such byte at every position
// of a line three blocks long must give the fault, and the cut, that the line rules give.
TEST(CrlfLines, OneLineByteAtEveryPositionOfALongLine) {
  const std::string text(40, 'a');
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const std::string head = text.substr(0, at);
    const std::string tail = text.substr(at);
    const struct {
      std::string bytes;
      std::vector<std::pair<std::string, LineFault>> lines;
    } cases[] = {
        // a CR LF at `at` ends the first line there
        {head + "\r\n" + tail + "\r\n", {{head, LineFault::None}, {tail, LineFault::None}}},
        {head + "\n" + tail + "\r\n", {{head, LineFault::BareLineFeed}, {tail, LineFault::None}}},
        {head + "\r" + tail + "\r\n", {{head + "\r" + tail, LineFault::StrayCarriageReturn}}},
        {head + std::string(1, '\0') + tail + "\r\n", {{head + std::string(1, '\0') + tail, LineFault::NulCharacter}}},
        // a CR before the NUL is reported, and a CR at the very end stays in its line
        {head + std::string("\0\r", 2) + tail + "\r\n", {{head + std::string("\0\r", 2) + tail, LineFault::StrayCarriageReturn}}},
        {head + tail + "\r", {{head + tail + "\r", LineFault::StrayCarriageReturn}}},
        {head + "\r\r\n", {{head + "\r", LineFault::StrayCarriageReturn}}},
    };
    for (const auto& c : cases) {
      const auto lines = all_lines(c.bytes);
      ASSERT_EQ(lines.size(), c.lines.size()) << at << ": " << c.bytes;
      for (std::size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(lines[n].number, n + 1);
        // a line with a bare LF is cut at it; its text is what the reader looked at
        EXPECT_EQ(lines[n].text, c.lines[n].first) << at << ": line " << n + 1;
        EXPECT_EQ(lines[n].fault, c.lines[n].second) << at << ": line " << n + 1;
      }
    }
  }
}

}  // namespace
}  // namespace korvane::facenap
