#pragma once
// The settings families as the end-to-end tests and the benchmarks reach them: a GET and a PUT of
// one family through the loopback bypass (the PUT with the console's Origin and the revision in
// quotes), a read and save over a console session, and the `revision` of a reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_http.hpp"

namespace korvane::test_helpers {

inline std::string settings_family_path(std::string_view family) {
  return "/api/v1/admin/settings/" + std::string(family);
}

inline HttpAnswer get_settings_family(std::uint16_t admin_port, std::string_view family) {
  return http_request(admin_port, "GET", settings_family_path(family));
}

inline HttpAnswer put_settings_family(std::uint16_t admin_port, std::string_view family, const std::string& revision,
                                      std::string_view body) {
  return http_request(admin_port, "PUT", settings_family_path(family),
                      {"Origin: http://127.0.0.1:" + std::to_string(admin_port), "Content-Type: application/json",
                       "If-Match: \"" + revision + "\""},
                      body);
}

// The digits after the first "revision": of the body; empty without one.
inline std::string revision_in_body(std::string_view body) {
  const auto at = body.find("\"revision\":");
  if (at == std::string_view::npos) return "";
  const auto start = at + 11;
  return std::string(body.substr(start, body.find_first_not_of("0123456789", start) - start));
}

// The family read over a console session (its header lines) and saved with `body` against the
// revision just read: the PUT's answer, or the GET's when the read fails.
inline HttpAnswer save_settings_family(std::uint16_t admin_port, std::vector<std::string> session,
                                       std::string_view family, std::string_view body) {
  const HttpAnswer read = http_request(admin_port, "GET", settings_family_path(family), session, "");
  if (read.status != 200) return read;
  session.push_back("If-Match: \"" + revision_in_body(read.body) + "\"");
  return http_request(admin_port, "PUT", settings_family_path(family), session, body);
}

}  // namespace korvane::test_helpers
