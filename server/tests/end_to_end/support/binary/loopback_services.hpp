#pragma once
// The environment that points a test server's outside services at the loopback
// (loopback_services.env, shared with the browser tests and scripts/test.sh), and the check that a
// server stayed there: the lines of its standard error that show it resolved a name or tried an
// address beyond loopback.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::test_helpers {

// loopback_services.env of this checkout (server_binary.cpp).
const char* loopback_services_file();

// The NAME=value lines of the file's text; blank lines and "#" comments skipped.
inline std::vector<std::pair<std::string, std::string>> parse_loopback_services(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> services;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = line.find('=');
    if (line.empty() || line.starts_with('#') || equals == std::string_view::npos || equals == 0) continue;
    services.emplace_back(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
  }
  return services;
}

// The file's variables, read once. A test server must not start without them: a file that cannot
// be read ends the program.
inline const std::vector<std::pair<std::string, std::string>>& loopback_services() {
  static const auto services = [] {
    std::ifstream file(loopback_services_file());
    std::ostringstream text;
    text << file.rdbuf();
    auto parsed = parse_loopback_services(text.str());
    if (!file || parsed.empty()) {
      std::fprintf(stderr, "cannot read the test servers' loopback services from %s\n", loopback_services_file());
      std::abort();
    }
    return parsed;
  }();
  return services;
}

// The environment a test server gets: `environment` with every loopback service it does not set.
inline void add_loopback_services(std::vector<std::string>& environment) {
  for (const auto& [name, value] : loopback_services()) {
    const std::string prefix = name + "=";
    bool given = false;
    for (const std::string& entry : environment) given = given || entry.starts_with(prefix);
    if (!given) environment.push_back(prefix + value);
  }
}

// The value of NAME in an environment; empty when unset.
inline std::string_view environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string_view entry : environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// Whether a host, as a URL or the client library's message names it, is this machine's loopback.
inline bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

// The host of an "https://host[:port][/path]" URL.
inline std::string_view url_host(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (url.starts_with('[')) return url.substr(0, url.find(']') + 1);
  return url.substr(0, url.find(':'));
}

// The lines of a server's standard error where it tried to resolve a name or reach an address
// beyond loopback: a failed update check, Dynvale request or address echo whose error says it
// resolved a name ("Could not resolve host: ...", "Resolving timed out ...") or names an address
// outside loopback ("Failed to connect to <address> port ..."), and any failed address echo while
// the echo service the server was given (`echo_base`, its KORVANE_DYNVALE_API_BASE) is not on
// loopback, since that line names no address. A test about one of these services points it at a
// loopback fake, whose failures name only loopback addresses.
inline std::vector<std::string> off_machine_attempts(std::string_view err, std::string_view echo_base) {
  static constexpr std::string_view kConnectFailure = "Failed to connect to ";
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string_view line = err.substr(start, end - start);
    start = end + 1;
    const bool echo = line.starts_with("KORVANE_EXTERNAL_ADDRESS_UNRESOLVED ");
    const bool request = line.starts_with("KORVANE_UPDATE_CHECK_DEGRADED ") || line.starts_with("KORVANE_DYNVALE_UNREACHABLE ");
    if (!echo && !request) continue;
    bool attempt = echo && !is_loopback_host(url_host(echo_base));
    attempt = attempt || line.find("resolve") != std::string_view::npos || line.find("Resolving") != std::string_view::npos;
    if (const std::size_t at = line.find(kConnectFailure); request && at != std::string_view::npos) {
      const std::string_view rest = line.substr(at + kConnectFailure.size());
      attempt = attempt || !is_loopback_host(rest.substr(0, rest.find(' ')));
    }
    if (attempt) found.emplace_back(line);
  }
  return found;
}

// What a test program does with a server's attempts beyond loopback (server_binary.cpp): the
// tests fail the running test with them; a benchmark writes them to its standard error.
void report_off_machine_attempts(const std::string& server, const std::vector<std::string>& lines);

}  // namespace korvane::test_helpers
