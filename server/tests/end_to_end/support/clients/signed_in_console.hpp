#pragma once
// The fixture of the tests that act as the signed-in administrator over the real binary: the
// console on a loopback port of its own, the admin password turned on and a session signed in,
// and requests sent with that session's header lines.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_admin.hpp"
#include "loopback_http.hpp"
#include "loopback_server_test.hpp"

namespace korvane::test_helpers {

class SignedInConsoleTest : public LoopbackServerTest {
 protected:
  // Serves the prepared data root and signs in; wrap it in ASSERT_NO_FATAL_FAILURE.
  void serve_signed_in() {
    ASSERT_NO_FATAL_FAILURE(serve_console());
    std::string failure;
    session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
  }

  HttpAnswer send(std::string_view method, std::string_view target, std::string_view body = {}) {
    return http_request(admin_port, method, target, session, body);
  }
  HttpAnswer post(std::string_view target, std::string_view body) { return send("POST", target, body); }
  HttpAnswer get(std::string_view target) { return send("GET", target); }

  // Cookie, CSRF token, Origin and JSON content type, in that order.
  std::vector<std::string> session;
};

}  // namespace korvane::test_helpers
