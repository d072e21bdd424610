#pragma once
// Small FaceNap files written from their formats for the review tests: CP932 as escapes, CR LF
// line ends, each line's fields named beside it.

#include <string>
#include <string_view>

namespace korvane::facenap_review::testing {

// One SlavaNap users line: name, password form ("abcdefghijklmnop" is a usable one), level,
// downloads, uploads, last IP, last seen, state bits and three fields that are not read.
inline std::string users_line(std::string_view name, int level = 1, std::string_view password = "abcdefghijklmnop") {
  return std::string(name) + " " + std::string(password) + " " + std::to_string(level) +
         " 0 0 10.0.0.1 1700000000 0 0 0 0\r\n";
}

inline std::string users_file(std::initializer_list<std::string> lines) {
  std::string bytes = "# version 3\r\n";  // line 1
  for (const std::string& line : lines) bytes += line;
  return bytes;
}

// 太郎 in CP932.
inline constexpr std::string_view kTaroCp932 = "\x91\xbe\x98\x59";
inline constexpr std::string_view kTaro = "\u592a\u90ce";

// One FaceNap channels line: name, topic, member limit, level, moderated, private, topic
// changeable, bans, operators, voices, anonymous, count, anonymous label.
inline std::string channels_line(std::string_view name) {
  return std::string(name) + " \"a topic\" 100 1 0 0 1 \"\" \"\" \"\" 0 0 anon\r\n";
}

// A servers file: the version line, then host, port, my password, remote password,
// authentication, compression, relink, comment, forced IP per line.
inline std::string servers_line(std::string_view host, int port) {
  return std::string(host) + " " + std::to_string(port) + " mine theirs 1 0 0 \"\" \"\"\r\n";
}
inline constexpr std::string_view kServersHeader = "# Version 2\r\n";

// One bans line: name pattern, address pattern, banned by, banned at, expires at (0: never),
// reason.
inline std::string bans_line(std::string_view name, std::string_view address, long long expires = 0) {
  return std::string(name) + " " + std::string(address) + " admin 1700000000 " + std::to_string(expires) +
         " spam\r\n";
}

}  // namespace korvane::facenap_review::testing
