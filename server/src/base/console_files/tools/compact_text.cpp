#include "base/console_files/tools/compact_text.hpp"

#include <algorithm>

namespace korvane::console_files_gen {

std::string compact_script(std::string_view body) {
  std::string out;
  bool in_template = false;
  std::size_t from = 0;
  while (from < body.size()) {
    const std::size_t end = std::min(body.find('\n', from), body.size());
    std::string_view line = body.substr(from, end - from);
    const bool ended = end < body.size();
    from = end + 1;
    if (!in_template) {
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      if (line.empty() || line.starts_with("//")) continue;
    }
    if (std::count(line.begin(), line.end(), '`') % 2 == 1) in_template = !in_template;
    out.append(line);
    if (ended) out += '\n';
  }
  return out;
}

namespace {

// Outside strings, spaces beside these separate no tokens: "a { b: c, d; }" is "a{b:c,d;}". A
// space before ":" stays (".a :hover" is not ".a:hover").
bool no_space_after(char c) { return c == ';' || c == ':' || c == ',' || c == '{' || c == '}'; }
bool no_space_before(char c) { return c == ';' || c == ',' || c == '{' || c == '}'; }

}  // namespace

std::string compact_style(std::string_view body) {
  std::string text;
  char quote = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (quote == 0 && (c == ' ' || c == '\t')) {
      const std::size_t next = body.find_first_not_of(" \t", i);
      if ((!text.empty() && no_space_after(text.back())) || (next != std::string_view::npos && no_space_before(body[next]))) {
        continue;
      }
    }
    if (quote != 0) {
      text += c;
      if (c == '\\' && i + 1 < body.size()) {
        text += body[++i];
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '/' && i + 1 < body.size() && body[i + 1] == '*') {
      const std::size_t end = body.find("*/", i + 2);
      i = end == std::string_view::npos ? body.size() : end + 1;
    } else {
      if (c == '"' || c == '\'') quote = c;
      text += c;
    }
  }
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string_view line = std::string_view(text).substr(from, end - from);
    from = end + 1;
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty()) continue;
    out.append(line);
    out += '\n';
  }
  return out;
}

}  // namespace korvane::console_files_gen
