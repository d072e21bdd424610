#include "app/process/commands/serve_arguments.hpp"

#include <gtest/gtest.h>

namespace korvane::lib {
namespace {

constexpr std::string_view kUsage =
    "unsupported arguments: use serve [--data-root <absolute-path>] [--admin-bind <loopback-address>] "
    "[--shutdown-path <path>] [--restart-exit-code <1-255>]";
constexpr std::string_view kRange = "restart exit code must be an integer from 1 to 255";
constexpr std::string_view kShutdownPath = "shutdown path must be a distinct server-relative absolute path";

std::expected<ServeRequest, std::string> read(std::vector<std::string> args) { return read_serve_options(args); }

TEST(ReadServeOptions, RefusalsNameTheFirstFault) {
  struct Case {
    std::vector<std::string> args;
    std::string_view message;
  };
  const Case cases[] = {
      {{"--data-root=/x"}, kUsage},
      {{"--data-root"}, kUsage},
      {{"--data-root", "/a", "--data-root", "/a"}, kUsage},
      {{"--Data-Root", "/a"}, kUsage},
      {{"--\xff", "x"}, "unsupported non-Unicode serve argument"},
      {{"--admin-bind", "\xc3"}, "administration bind must be Unicode"},
      {{"--shutdown-path", "/\xff"}, "shutdown path must be Unicode"},
      {{"--data-root", ""}, "serve data root must be an absolute path"},
      {{"--data-root", "relative/dir"}, "serve data root must be an absolute path"},
      {{"--restart-exit-code", "0"}, kRange},
      {{"--restart-exit-code", "256"}, kRange},
      {{"--restart-exit-code", "+5"}, kRange},
      {{"--restart-exit-code", "-1"}, kRange},
      {{"--restart-exit-code", "1.0"}, kRange},
      {{"--restart-exit-code", ""}, kRange},
      {{"--restart-exit-code", "99999999999999999999"}, kRange},
      {{"--shutdown-path", ""}, kShutdownPath},
      {{"--shutdown-path", "admin/stop"}, kShutdownPath},
      {{"--shutdown-path", "//stop"}, kShutdownPath},
      {{"--shutdown-path", "/api/v1/status"}, kShutdownPath},
      {{"--shutdown-path", "/api/v1/ready"}, kShutdownPath},
      {{"--shutdown-path", "/api/v1/status/open-nap-listeners"}, kShutdownPath},
      {{"--admin-bind", "localhost:38080"}, "administration address must be a numeric loopback socket address: localhost:38080"},
      {{"--admin-bind", "127.0.0.1"}, "administration address must be a numeric loopback socket address: 127.0.0.1"},
      // The walk reports faults in the order of the options...
      {{"--restart-exit-code", "0", "--bogus", "x"}, kRange},
      {{"--bogus", "x", "--restart-exit-code", "0"}, kUsage},
      // ...then the data root, the shutdown path and the admin address, in that order.
      {{"--admin-bind", "bad", "--shutdown-path", "//x", "--data-root", "rel"}, "serve data root must be an absolute path"},
      {{"--admin-bind", "bad", "--shutdown-path", "//x"}, kShutdownPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto request = read(c.args);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), c.message);
  }
}

TEST(ReadServeOptions, DefaultsAndAcceptedValues) {
  const auto defaults = read({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->arguments.data_root, "/var/lib/korvane-server");
  EXPECT_EQ(defaults->arguments.admin_address, *parse_socket_address("127.0.0.1:38080"));
  EXPECT_FALSE(defaults->arguments.admin_bind_text.has_value());
  EXPECT_FALSE(defaults->arguments.shutdown_path.has_value());
  EXPECT_FALSE(defaults->restart_exit_code.has_value());

  const auto given = read({"--data-root", "/srv/k\xff", "--admin-bind", "[::1]:38080", "--shutdown-path",
                           "/api/v1/ready/", "--restart-exit-code", "0255"});
  ASSERT_TRUE(given.has_value()) << given.error();
  EXPECT_EQ(given->arguments.data_root, "/srv/k\xff");
  EXPECT_EQ(given->arguments.admin_bind_text, "[::1]:38080");
  EXPECT_EQ(given->arguments.shutdown_path, "/api/v1/ready/");
  EXPECT_EQ(given->restart_exit_code, 255);

  for (std::string_view accepted : {"1", "255", "007"}) {
    EXPECT_TRUE(read({"--restart-exit-code", std::string(accepted)}).has_value()) << accepted;
  }
  for (std::string_view accepted : {"/", "/stop", "/API/v1/ready"}) {
    EXPECT_TRUE(read({"--shutdown-path", std::string(accepted)}).has_value()) << accepted;
  }
}

TEST(ParseSocketAddress, NumericAddressesOnly) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:38080", true},  {"0.0.0.0:38080", true},   {"[::1]:38080", true},
      {"[::ffff:127.0.0.1]:1", true}, {"127.0.0.1:0080", true}, {"127.0.0.1:65535", true},
      {"127.0.0.1:65536", false}, {"127.0.0.1:", false},     {"127.0.0.1:+80", false},
      {"010.0.0.1:80", false},    {"::1:38080", false},      {"[fe80::1%lo]:38080", false},
      {"[::1]38080", false},      {"localhost:80", false},   {"127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_socket_address(c.text).has_value(), c.accepted) << c.text;
  const auto v6 = parse_socket_address("[::1]:38080");
  ASSERT_TRUE(v6.has_value());
  EXPECT_TRUE(v6->ipv6);
  EXPECT_EQ(v6->address[15], 1);
  EXPECT_EQ(v6->port, 38080);
}

TEST(RestartExitCode, IsSetOnceAndKeepsItsValue) {
  EXPECT_FALSE(restart_exit_code().has_value());
  EXPECT_TRUE(set_restart_exit_code(42).has_value());
  EXPECT_TRUE(set_restart_exit_code(42).has_value());
  const auto refused = set_restart_exit_code(7);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), 42);
  EXPECT_EQ(restart_exit_code(), 42);
}

}  // namespace
}  // namespace korvane::lib
