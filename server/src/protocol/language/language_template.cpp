#include "protocol/language/language_template.hpp"

namespace korvane::protocol_language {
namespace {

// The text on one line: CR LF, a lone CR and a lone LF each become one space.
void append_on_one_line(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\n') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::string render_language_template(std::string_view header, const protocol_text::ProtocolTextMap& entries) {
  std::string out;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t end = header.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = header.size();
    std::string_view line = header.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // A header ending in LF has no further line after it.
    if (last && line.empty() && start > 0) break;
    out += "; ";
    // A lone CR inside a line would still be a CR in the file.
    append_on_one_line(out, line);
    out.push_back('\n');
    if (last) break;
    start = end + 1;
  }
  const std::string* section = nullptr;
  for (const auto& [name, text] : entries) {
    if (!section || *section != name.first) {
      out += "\n[";
      out += name.first;
      out += "]\n";
      section = &name.first;
    }
    out += name.second;
    out.push_back('=');
    append_on_one_line(out, text);
    out.push_back('\n');
  }
  return out;
}

}  // namespace korvane::protocol_language
