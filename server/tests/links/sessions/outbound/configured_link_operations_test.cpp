#include "links/sessions/outbound/configured_link_operations.hpp"

#include <gtest/gtest.h>

#include "../link_session_test_support.hpp"
#include "../recording_notice_sink.hpp"
#include "../scripted_link_peer.hpp"
#include "links/transport/link_handshake.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace configured_link_operations_tests {

using testing::RecordingNoticeSink;
using testing::ScriptedPeer;
namespace transport = server_link_transport;

ConfiguredTarget peer_target(std::uint16_t port, std::optional<std::string> lan_override = std::nullopt) {
  ConfiguredTarget target;
  target.hostname = "peer.example";
  target.port = port;
  target.endpoint = "[peer.example]:" + std::to_string(port);
  target.lan_override_ip = std::move(lan_override);
  target.compression_mode = server_link_persistence::LinkCompressionMode::Max;
  return target;
}

OutboundLinkAttempt attempt_for(ConfiguredTarget target, rt::watch::Receiver<bool> stop) {
  return OutboundLinkAttempt{.configuration = {.target = std::move(target)},
                             .password = protocol::SecretBytes("link-secret"),
                             .generation = 9,
                             .endpoint = {.fqdn = "hub.example", .port = 7777},
                             .handshake_timeout = std::chrono::milliseconds(2500),
                             .stop = std::move(stop)};
}

TEST(OutboundConnectorInputs, TheAttemptDialsTheLanOverrideWhenSetAndNamesItselfByItsAdvertisedEndpoint) {
  struct Case {
    std::optional<std::string> lan_override;
    std::string address;
  };
  for (const Case& test : {Case{std::nullopt, "peer.example"}, Case{"192.168.4.2", "192.168.4.2"}}) {
    auto [stop_sender, stop] = rt::watch::channel<bool>(false);
    const OutboundConnectorInputs inputs =
        outbound_connector_inputs(nullptr, attempt_for(peer_target(8888, test.lan_override), stop), {});
    EXPECT_EQ(inputs.address, test.address);
    EXPECT_EQ(inputs.host, "peer.example");
    EXPECT_EQ(inputs.port, 8888);
    EXPECT_EQ(inputs.link_name, "[peer.example]:8888");
    EXPECT_EQ(inputs.own_name, "hub.example");
    EXPECT_EQ(inputs.own_port, 7777);
    EXPECT_EQ(inputs.generation, 9u);
    EXPECT_EQ(inputs.handshake_timeout, std::chrono::milliseconds(2500));
    EXPECT_EQ(inputs.compression, server_link_persistence::LinkCompressionMode::Max);
    EXPECT_EQ(inputs.password.expose().view(), "link-secret");
  }
}

// Through the operations the redial loop is given: the attempt is reported as a relink, the
// connector dials the configured server with this server's name in its hello, and a peer that
// closes after the hello is a failed attempt that leaves no reservation behind.
TEST(LinkLayerOperations, AnAttemptIsReportedAsARelinkAndDialsTheConfiguredServer) {
  rt::Runtime threads;
  auto credentials = std::make_shared<server_link_persistence::LinkCredentialTable>();
  auto runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
      .identity = LinkIdentity("Korvane Server", "19", "", 77, [] { return "hub.example"; }),
      .max_frame_length = 65535,
      .credentials = credentials});
  auto sink = std::make_shared<RecordingNoticeSink>();
  runtime->install_notice_sink(sink);
  std::vector<std::string> lines;
  const auto ops = runtime_link_operations(
      link_layer_operation_parts(runtime, [&lines](std::string_view line) { lines.emplace_back(line); }));

  std::optional<transport::LinkHello> hello;
  ScriptedPeer peer(1, [&](int fd, std::size_t) {
    (void)ScriptedPeer::read_frame(fd);  // the announce
    const auto frame = ScriptedPeer::read_frame(fd);
    if (frame) hello = transport::decode_link_hello({frame->type, protocol::Bytes::copy_of(frame->payload)});
  });
  ConfiguredTarget target = peer_target(peer.port(), "127.0.0.1");
  target.compression_mode = server_link_persistence::LinkCompressionMode::None;
  rt::block_on(threads, ops->claim_configured_name(target));
  const auto generation = rt::block_on(threads, ops->claim_outbound_attempt(target));
  ASSERT_TRUE(generation.has_value());
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events.front().kind, LinkTopologyEventKind::linkRelink);
  EXPECT_EQ(sink->events.front().host, "peer.example");

  auto [stop_sender, stop] = rt::watch::channel<bool>(false);
  OutboundLinkAttempt attempt = attempt_for(target, stop);
  attempt.generation = *generation;
  const OutboundLinkOutcome outcome = rt::block_on(threads, ops->connect_outbound_link(std::move(attempt)));
  EXPECT_EQ(outcome, static_cast<OutboundLinkOutcome>(OutboundLinkResult::Backoff)) << ::testing::PrintToString(lines);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->host, "hub.example");
  EXPECT_EQ(hello->port, 7777);
  // The cleanup worker takes the attempt's reservation back.
  EXPECT_TRUE(rt::block_on(threads, testing::eventually([&] {
    auto state = runtime->link_state().try_lock();
    return state && !(*state)->pending_peers.contains(target.endpoint);
  })));
}

// A server the configuration no longer lists and that is not linked: the withdrawal ends at once.
TEST(LinkLayerOperations, WithdrawingAServerThatIsNotLinkedEnds) {
  rt::Runtime threads;
  auto runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{.max_frame_length = 65535});
  const auto ops = runtime_link_operations(link_layer_operation_parts(runtime, {}));
  rt::block_on(threads, ops->withdraw_linked_server(peer_target(8888), ""));
  EXPECT_TRUE((*runtime->link_state().try_lock())->sessions.empty());
}

}  // namespace configured_link_operations_tests
}  // namespace korvane::server_link
