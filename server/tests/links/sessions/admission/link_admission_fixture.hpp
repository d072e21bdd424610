#pragma once
// An inbound link admission run in-process on one loopback connection whose far end a test plays:
// the service over a runtime with one stored, claimed peer row, and the frames of a dialler.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "../recording_notice_sink.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "links/sessions/admission/link_admission.hpp"
#include "links/sessions/frame_loop/link_serving.hpp"
#include "links/sessions/handshake/link_frame_io.hpp"
#include "links/transport/link_handshake.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_link {
namespace link_admission_tests {

using open_nap_session::SessionExitReason;
using testing::RecordingNoticeSink;
using Kind = LinkTopologyEventKind;
namespace transport = server_link_transport;

constexpr std::int32_t kOwnId = 77;
inline const std::string kName = "[peer.example]:8888";

// A resolver with a fixed answer.
struct FixedResolver : host_resolution::HostResolver {
  explicit FixedResolver(host_resolution::AddressList answer) : answer(std::move(answer)) {}
  rt::Awaitable<std::optional<host_resolution::AddressList>> resolve(std::string) override { co_return answer; }
  host_resolution::AddressList answer;
};

inline std::string hello_of(std::string_view host, std::int32_t link_id, std::string_view build = "19",
                            std::vector<std::int32_t> ids = {}) {
  const transport::LinkIdentityTexts identity{"Korvane Server 1.1.6", std::string(build), std::string(host), "",
                                              link_id};
  auto hello = transport::encode_link_hello(host, 8888, identity, ids, build != "18");
  std::string payload = hello ? std::string(hello->payload.view()) : std::string();
  // The encoder writes only the two known builds: any other goes in as the peer would send it.
  if (build != "18" && build != "19") {
    const auto at = payload.find(" 19 ");
    if (at != std::string::npos) payload.replace(at, 4, " \"" + std::string(build) + "\" ");
  }
  return payload;
}

class LinkAdmissionTest : public ::testing::Test {
 protected:
  void make_service(server_link_persistence::LinkAuthMode mode, std::optional<std::uint32_t> max_direct_links = {},
                    host_resolution::AddressList resolved = {}) {
    auto database = db::schema::open_main_database(temp.path()).value();
    server_link_persistence::ServerLinkSettings settings;
    settings.max_direct_links = max_direct_links;
    ASSERT_TRUE(server_link_persistence::store_server_link_settings(database, settings, nullptr).has_value());
    repository.emplace(server_link_persistence::LinkedServerRepository{database, nullptr});
    // Admission reads the stored row at each caller: the runtime's own table is left empty.
    ASSERT_NO_FATAL_FAILURE(store_peer_row(mode));
    LinkTopology topology;
    topology.claimed_peer_names.insert(kName);
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", kOwnId, [] { return "hub.example"; }),
        .max_frame_length = 65535,
        .topology = std::move(topology),
        .database = database,
        .byte_counters = counters});
    runtime->install_notice_sink(sink);
    service = new_inbound_link_service(
        {.runtime = runtime,
         .resolver = std::make_shared<FixedResolver>(std::move(resolved)),
         .log = [this](std::string_view line) { lines.emplace_back(line); }});
  }

  // The peer's row, written afresh: the one stored before is deleted first.
  void store_peer_row(server_link_persistence::LinkAuthMode mode, bool enabled = true) {
    (void)server_link_persistence::delete_linked_server(*repository, "peer.example", 8888);
    server_link_persistence::CreateLinkedServerRequest row{.hostname = "peer.example",
                                                           .port = 8888,
                                                           .enabled = enabled,
                                                           .password = protocol::SecretBytes("local-secret"),
                                                           .remote_password = protocol::SecretBytes("remote-secret"),
                                                           .authentication = mode,
                                                           .compression_mode = compression,
                                                           .reconnect_seconds = 30};
    ASSERT_TRUE(server_link_persistence::create_linked_server(*repository, row, true).has_value());
  }

  // The admission of one connection whose far end the script plays (it gets the client's fd).
  SessionExitReason admit(const std::string& hello, std::function<void(int)> script = {}, bool stopping = false,
                          bool big_endian = false, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    boost::asio::ip::tcp::acceptor acceptor(threads.context(),
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    boost::asio::ip::tcp::socket accepted = acceptor.accept();
    std::thread far_end([&] {
      if (script) script(client);
      // Until the admission closes the connection.
      pollfd ready{client, POLLIN, 0};
      char chunk[256];
      while (::poll(&ready, 1, 5000) > 0 && ::read(client, chunk, sizeof chunk) > 0) {
      }
    });
    auto [stop_sender, stop] = rt::watch::channel<bool>(stopping);
    const SessionExitReason reason = rt::block_on(
        threads, service->admit_server_link(std::move(accepted), timeout, stop,
                                            protocol::WireMessage{8000, protocol::Bytes::copy_of(hello)}, big_endian));
    far_end.join();
    ::close(client);
    return reason;
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> seen;
    for (const auto& event : sink->events) seen.push_back(event.kind);
    return seen;
  }

  rt::Runtime threads;
  db::testing::TempDatabase temp;
  std::shared_ptr<RecordingNoticeSink> sink = std::make_shared<RecordingNoticeSink>();
  std::optional<server_link_persistence::LinkedServerRepository> repository;
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<open_nap_session::InboundLinkService> service;
  std::vector<std::string> lines;
  server_link_persistence::LinkCompressionMode compression = server_link_persistence::LinkCompressionMode::None;
  LinkByteCounters counters;
};

// Reads `count` bytes within five seconds; false at the end of the stream or on silence.
inline bool read_exactly(int fd, char* out, std::size_t count) {
  for (std::size_t got = 0; got < count;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return false;
    const ssize_t part = ::read(fd, out + got, count - got);
    if (part <= 0) return false;
    got += static_cast<std::size_t>(part);
  }
  return true;
}

// One frame whose header words are in the given order; none at the end or on silence.
inline std::optional<protocol::WireMessage> read_frame(int fd, bool big_endian) {
  unsigned char header[4];
  if (!read_exactly(fd, reinterpret_cast<char*>(header), 4)) return std::nullopt;
  const auto word = [&](int at) {
    return static_cast<std::uint16_t>(big_endian ? (header[at] << 8) | header[at + 1]
                                                 : header[at] | (header[at + 1] << 8));
  };
  std::string payload(word(0), '\0');
  if (!read_exactly(fd, payload.data(), payload.size())) return std::nullopt;
  return protocol::WireMessage{word(2), protocol::Bytes::copy_of(payload)};
}

// Reads the challenge and answers it with the proof of `secret`, header words in the given order.
inline void answer_challenge(int fd, std::string_view secret, bool big_endian = false) {
  const auto challenge = read_frame(fd, big_endian);
  if (!challenge) return;
  const auto proof = transport::compute_link_proof(std::string(challenge->payload.view()), protocol::SecretBytes(secret));
  const std::string_view bytes = proof.expose().view();
  const auto length = static_cast<std::uint16_t>(bytes.size());
  const std::uint16_t type = 8006;
  std::string frame = big_endian ? std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                                               static_cast<char>(type >> 8), static_cast<char>(type & 0xFF)}
                                 : std::string{static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                                               static_cast<char>(type & 0xFF), static_cast<char>(type >> 8)};
  frame.append(bytes);
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

}  // namespace link_admission_tests
}  // namespace korvane::server_link
