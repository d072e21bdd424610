// The real binary serving clients: a data root whose listener settings name a loopback port,
// connections on it told apart by their first frame, and a stop that ends them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "db/schema/open_main_database.hpp"
#include "open_nap_settings/store/settings_save.hpp"
#include "open_nap_settings/store/settings_sections_store.hpp"
#include "scratch_dir.hpp"
#include "server_process.hpp"

namespace korvane::lib::testing {
namespace {

constexpr std::string_view kBanner = "Korvane Server 1.1.6 (ORVELDA)\n";

std::string le_frame(std::uint16_t type, std::string_view payload) {
  std::string frame{static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8),
                    static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  return frame + std::string(payload);
}

// Sends the bytes and collects what comes back until the server closes or stays silent for 2 s
// (a session that never logs in lingers before its close); none when the connection could not
// be made.
std::optional<std::string> talk(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  (void)!::write(fd, bytes.data(), bytes.size());
  std::string answer;
  char buffer[512];
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 2'000) > 0) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer;
}

TEST(ClientListenerEndToEnd, ServeAcceptsClientsOnTheConfiguredPortAndClassifiesTheirFirstFrame) {
  ScratchDir scratch;
  const auto root = scratch / "root";
  ASSERT_EQ(run_server({"init", "--data-dir", root}).exit_code, 0);
  const std::uint16_t port = free_loopback_port();
  {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database) << database.error().message();
    auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "e2e.example");
    ASSERT_TRUE(loaded) << loaded.error().message();
    open_nap_settings::OpenNapSettings settings = loaded->settings;
    settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("127.0.0.1"), port}};
    settings.listen_ipv6 = false;
    settings.enable_trap_port = false;
    // Sessions that never log in end after a second.
    settings.login_timeout = open_nap_settings::LoginTimeout{1, 0};
    auto saved = open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                           std::move(settings), "e2e");
    ASSERT_TRUE(saved) << saved.error().message();
  }

  ServerProcess server({"serve", "--data-root", root, "--admin-bind", "127.0.0.1:0"});
  ASSERT_TRUE(server.wait_for_err(std::string(kBanner))) << server.err_text();
  // An extension hello is answered before any session exists; the session that follows ends at
  // the login time limit.
  const auto hello = talk(port, le_frame(9200, "1 9204 9203 9274 9230 9210"));
  ASSERT_TRUE(hello.has_value()) << "nothing listens on the configured port";
  EXPECT_EQ(*hello, le_frame(9201, "1 9204 9203 9274 9230"));
  // An upgrade request without a hello is dropped by the session; a login (no command
  // execution), a link preface and a link hello (no link service) are closed without a reply.
  EXPECT_EQ(talk(port, le_frame(9210, "")), "");
  EXPECT_EQ(talk(port, le_frame(2, "nick pass 6699 \"client 1\" 3")), "");
  EXPECT_EQ(talk(port, std::string("\x00\x02\x03\x98", 4) + "00"), "");
  EXPECT_EQ(talk(port, le_frame(8000, "hello")), "");

  const ProcessResult served = server.finish_while_signalling(SIGTERM);
  EXPECT_EQ(served.exit_code, 0);
  // The start-up lines of absent subsystems may come first; the listeners add none, the session
  // the line of the frame it dropped.
  EXPECT_NE(served.err.find(kBanner), std::string::npos) << served.err;
  EXPECT_NE(served.err.find("KORVANE_UNKNOWN_FRAME_DROPPED user=- ip=127.0.0.1 message_type=9210\n"), std::string::npos)
      << served.err;
  EXPECT_EQ(served.err.find("LISTENER"), std::string::npos) << served.err;
  EXPECT_EQ(talk(port, le_frame(2, "x")), std::nullopt);
}

}  // namespace
}  // namespace korvane::lib::testing
