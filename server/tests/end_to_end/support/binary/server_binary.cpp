// The path of this build's korvane-server and of this checkout's loopback services, the only
// build-specific texts of the programs that start it: kept in this one small source so the others
// compile alike in every checkout. Here too what the program does with a server that tried to go
// beyond loopback, which differs between the test programs and the benchmarks.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#if KORVANE_GTEST_PROGRAM
#include <gtest/gtest.h>
#endif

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

const char* loopback_services_file() { return KORVANE_LOOPBACK_SERVICES_FILE; }

void report_off_machine_attempts(const std::string& server, const std::vector<std::string>& lines) {
  std::string text = "the server started with \"" + server + "\" tried to resolve a name or reach an address beyond loopback:";
  for (const std::string& line : lines) text += "\n  " + line;
#if KORVANE_GTEST_PROGRAM
  ADD_FAILURE() << text;
#else
  std::fprintf(stderr, "%s\n", text.c_str());
#endif
}

}  // namespace korvane::test_helpers
