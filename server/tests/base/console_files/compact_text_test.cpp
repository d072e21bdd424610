// The style sheet as served: comments, blank lines, indentation and the spaces beside its
// separators left out, while a space that separates tokens, and all of a quoted string, stay.

#include "base/console_files/tools/compact_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane::console_files_gen {
namespace {

TEST(CompactStyle, DropsOnlyWhatSeparatesNoTokens) {
  struct Case {
    std::string sheet;
    std::string served;
  };
  const Case cases[] = {
      {".a { display: flex; gap: 4px; }\n", ".a{display:flex;gap:4px;}\n"},
      {"  .a,\n  .b > .c {\n    margin: 0 auto;\n  }\n", ".a,\n.b > .c{\nmargin:0 auto;\n}\n"},
      // A space before a colon is a descendant combinator.
      {".a :hover, .b::before { color: red; }\n", ".a :hover,.b::before{color:red;}\n"},
      {"/* a note */\n.a { width: calc(100% - 8px); }\n\n", ".a{width:calc(100% - 8px);}\n"},
      {".a::before { content: \"; { x: y }\"; font: 12px/1.4 a, b; }\n",
       ".a::before{content:\"; { x: y }\";font:12px/1.4 a,b;}\n"},
      {"@media (max-width: 600px) { .a { flex-direction: column; } }\n",
       "@media (max-width:600px){.a{flex-direction:column;}}\n"},
      {".a { color: rgba(0, 0, 0, 0.5); } /* \"/*\" */ .b {}\n", ".a{color:rgba(0,0,0,0.5);}.b{}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_style(c.sheet), c.served) << c.sheet;
}

}  // namespace
}  // namespace korvane::console_files_gen
