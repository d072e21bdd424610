// The path of this build's korvane-server, the only build-specific text of the programs that start
// it: kept in this one small source so the others compile alike in every checkout.
#include <cstdlib>
#include <string_view>

#include "server_process.hpp"

namespace korvane::test_helpers {

// KORVANE_SERVER_BINARY, when set, names another build's server: the test command runs these
// tests against the release server as well, the binary users run, without building them twice.
const char* server_binary() {
  const char* other = std::getenv("KORVANE_SERVER_BINARY");
  return other != nullptr && *other != '\0' ? other : KORVANE_SERVER_BINARY;
}

bool server_binary_is_sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return std::string_view(server_binary()) == KORVANE_SERVER_BINARY;
#else
  return false;
#endif
}

}  // namespace korvane::test_helpers
