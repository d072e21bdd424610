#pragma once
// The console's scripts and style sheet as served: what only a reader of the source needs
// (comments, blank lines, indentation) left out, with every token kept.

#include <string>
#include <string_view>

namespace korvane::console_files_gen {

// A script's full-line "//" comments, blank lines and indentation left out. Lines inside a
// template literal (after an odd number of backticks) are kept as they are, since there the
// spaces and slashes are text.
std::string compact_script(std::string_view body);

// A style sheet's comments, blank lines, indentation and the spaces beside its separators
// ("{", "}", ";", ",", and after ":") left out. A "/*" or a space inside a quoted string is text.
std::string compact_style(std::string_view body);

}  // namespace korvane::console_files_gen
