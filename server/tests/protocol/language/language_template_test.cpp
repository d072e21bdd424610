// The language-file template: header lines as comments, one section line per change of section,
// and every text on one line, with no CR anywhere.

#include "protocol/language/language_template.hpp"

#include <gtest/gtest.h>

namespace korvane::protocol_language {
namespace {

TEST(LanguageTemplateTest, CommentsSectionsAndOneLineTexts) {
  const protocol_text::ProtocolTextMap entries{
      {{"Main", "A"}, "first"},
      {{"Main", "B"}, "two\r\nlines\rand\nmore"},
      {{"Management", "views.guild"}, "Guild"},
  };
  EXPECT_EQ(render_language_template("Header one\r\nHeader two\n", entries),
            "; Header one\n; Header two\n"
            "\n[Main]\nA=first\nB=two lines and more\n"
            "\n[Management]\nviews.guild=Guild\n");
  EXPECT_EQ(render_language_template("one line", {}), "; one line\n");
  const std::string rendered = render_language_template("a\rb\r\n", entries);
  EXPECT_EQ(rendered.find('\r'), std::string::npos);
  EXPECT_TRUE(rendered.starts_with("; a b\n\n[Main]")) << rendered;
}

}  // namespace
}  // namespace korvane::protocol_language
