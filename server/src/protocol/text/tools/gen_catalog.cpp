// Build-time generator of the protocol text tables. Reads protocol_text_catalog.txt, checks it
// and writes two C++ fragments: the enumerators of `Key` and the rows of the built-in texts.
// Run by the build only (see this module's CMakeLists.txt); the server never runs it.
//
//   gen_catalog <catalog file> <output folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
  int line = 0;
  unsigned number = 0;
  std::string name;
  std::string group;
  std::set<std::string> placeholders;
  bool has_placeholders = false;
  std::string english;
  std::string japanese;
  bool has_english = false;
  bool has_japanese = false;
};

constexpr std::string_view kGroups[] = {"Main",    "Registered", "Channels", "Users",
                                        "Servers", "Share",      "Admin",    "Stats",
                                        "Help",    "Services",   "Log",      "Mail"};

std::string g_path;
bool g_failed = false;

void fail(int line, const std::string& message) {
  std::cerr << g_path << ':' << line << ": " << message << '\n';
  g_failed = true;
}

// The same scan the catalog uses at run time: "{name}" with a non-empty name without "{".
std::set<std::string> scan_placeholders(std::string_view text) {
  std::set<std::string> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    if (!name.empty() && name.find('{') == std::string_view::npos) names.emplace(name);
    pos = close + 1;
  }
  return names;
}

// Text between the first and the last double quote, with \t, \n and \\ resolved.
bool parse_text(int line, std::string_view rest, std::string& out) {
  const std::size_t first = rest.find('"');
  const std::size_t last = rest.rfind('"');
  if (first == std::string_view::npos || last == first) {
    fail(line, "text must stand between double quotes");
    return false;
  }
  if (rest.substr(0, first).find_first_not_of(' ') != std::string_view::npos ||
      rest.substr(last + 1).find_first_not_of(' ') != std::string_view::npos) {
    fail(line, "only spaces may stand outside the quotes");
    return false;
  }
  const std::string_view body = rest.substr(first + 1, last - first - 1);
  out.clear();
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 == body.size()) {
      fail(line, "backslash at the end of a text");
      return false;
    }
    const char e = body[++i];
    if (e == 't') {
      out.push_back('\t');
    } else if (e == 'n') {
      out.push_back('\n');
    } else if (e == '\\') {
      out.push_back('\\');
    } else {
      fail(line, std::string("unknown escape \\") + e);
      return false;
    }
  }
  return true;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::vector<Row> read_catalog(std::istream& in) {
  std::vector<Row> rows;
  std::string raw;
  int line = 0;
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') {
      fail(line, "carriage return in the catalog");
      continue;
    }
    if (raw.empty() || raw[0] == '#') continue;
    const std::size_t space = raw.find(' ');
    const std::string word = raw.substr(0, space);
    const std::string_view rest =
        space == std::string::npos ? std::string_view() : std::string_view(raw).substr(space + 1);
    if (word == "key") {
      Row row;
      row.line = line;
      std::istringstream fields{std::string(rest)};
      std::string extra;
      if (!(fields >> row.number >> row.name >> row.group) || (fields >> extra)) {
        fail(line, "expected: key <number> <NAME> <Group>");
        continue;
      }
      rows.push_back(std::move(row));
      continue;
    }
    if (rows.empty()) {
      fail(line, "'" + word + "' before the first key");
      continue;
    }
    Row& row = rows.back();
    if (word == "placeholders") {
      if (row.has_placeholders) fail(line, "second placeholders line");
      row.has_placeholders = true;
      std::istringstream names{std::string(rest)};
      std::string name;
      while (names >> name) {
        if (!row.placeholders.insert(name).second) fail(line, "placeholder listed twice: " + name);
      }
    } else if (word == "en") {
      if (row.has_english) fail(line, "second en line");
      row.has_english = parse_text(line, rest, row.english);
    } else if (word == "ja") {
      if (row.has_japanese) fail(line, "second ja line");
      row.has_japanese = parse_text(line, rest, row.japanese);
    } else {
      fail(line, "unknown line kind '" + word + "'");
    }
  }
  return rows;
}

void check_catalog(const std::vector<Row>& rows) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.number != i) fail(row.line, "keys must be numbered 0, 1, 2, ... without gaps");
    if (!valid_name(row.name)) fail(row.line, "key names are upper-case ASCII words");
    if (!names.insert(row.name).second) fail(row.line, "duplicate key name " + row.name);
    bool known_group = false;
    for (const std::string_view group : kGroups) known_group = known_group || group == row.group;
    if (!known_group) fail(row.line, "unknown group " + row.group);
    if (!row.has_placeholders || !row.has_english || !row.has_japanese) {
      fail(row.line, "each key needs a placeholders, an en and a ja line");
      continue;
    }
    if (scan_placeholders(row.english) != row.placeholders) {
      fail(row.line, "English text does not carry exactly the listed placeholders");
    }
    if (scan_placeholders(row.japanese) != row.placeholders) {
      fail(row.line, "Japanese text does not carry exactly the listed placeholders");
    }
  }
}

// A C++ string literal of the bytes; UTF-8 stays as it is, control bytes become escapes.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", byte);
      out += buffer;
    } else if (c == '?') {
      out += "\\?";  // keeps "??" sequences away from any trigraph reading
    } else {
      out.push_back(c);
    }
  }
  out += "\"";
  return out;
}

bool write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_catalog <catalog file> <output folder>\n";
    return 2;
  }
  g_path = argv[1];
  std::ifstream in(g_path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << g_path << '\n';
    return 1;
  }
  const std::vector<Row> rows = read_catalog(in);
  check_catalog(rows);
  if (g_failed) return 1;

  std::string enumerators = "// Generated from protocol_text_catalog.txt; do not edit.\n";
  std::string texts = "// Generated from protocol_text_catalog.txt; do not edit.\n";
  for (const Row& row : rows) {
    enumerators += row.name + " = " + std::to_string(row.number) + ",\n";
    texts += "{" + literal(row.name) + ", Group::" + row.group + ", " + literal(row.english) +
             ", " + literal(row.japanese) + "},\n";
  }
  const std::filesystem::path folder = argv[2];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "cannot create " << folder << ": " << error.message() << '\n';
    return 1;
  }
  if (!write_file(folder / "key_enumerators.inc", enumerators)) return 1;
  if (!write_file(folder / "catalog_rows.inc", texts)) return 1;
  return 0;
}
