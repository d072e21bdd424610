#pragma once
// A linked server played by a test: it dials a real server's client port with a hello of this
// software, or of the software the test names, with the extra text the test names (little-endian
// header words, as without the link announce), proves its password,
// reads the server's own state up to its closing statistics, and answers with an empty state of
// its own closed by its statistics (at once, or when the test says), after which the server
// serves it as a synchronized link.
// It then sends and reads link frames as the test says.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "links/transport/link_handshake.hpp"
#include "links/transport/link_server_messages.hpp"
#include "clients/loopback_client.hpp"
#include "messages/links/link_envelope.hpp"
#include "secret.hpp"

namespace korvane::test_helpers {

// A server played by the test, dialing the server under test. Its `link_id` lies above 16382:
// the server draws its own id from 1 to 16382 at each start and closes, as a server reaching
// itself, a dialer that presents that id, so an id from that range would fail one start in 16382.
class ScriptedLinkDialer {
 public:
  ScriptedLinkDialer(std::string_view server_ip, std::uint16_t server_port, std::string host, std::uint16_t port,
                     std::int32_t link_id, std::string software = "Korvane Server 1.1.6", std::string extra = {})
      : connection_(server_ip, server_port),
        host_(std::move(host)),
        software_(std::move(software)),
        extra_(std::move(extra)),
        port_(port),
        link_id_(link_id) {}

  // The handshake and the state exchange; false (with a failure added) when the server did not
  // take them. The server's announcements of other servers are kept in `announced_hosts`.
  bool link(std::string_view secret, std::chrono::seconds limit) {
    return read_server_state(secret, limit) && end_own_state();
  }

  // The handshake and the server's own state up to its statistics; the link then stays in its
  // initial exchange until `end_own_state`.
  bool read_server_state(std::string_view secret, std::chrono::seconds limit) {
    const auto reply = prove(secret, limit);
    if (!reply) return failed(reply.error());
    return read_state_after(*reply, limit);
  }

  // link(), for one of several callers racing for one name: false without a failure when the
  // server closed this call before its hello reply.
  bool link_unless_closed(std::string_view secret, std::chrono::seconds limit) {
    const auto reply = prove(secret, limit);
    if (!reply) return false;
    return read_state_after(*reply, limit) && end_own_state();
  }

  // A dialler that refuses the server's answer, as one that finds the server renamed does: the
  // hello and the proof, then the connection closed on reading the hello reply, before any frame
  // of its own. Whether the reply came (a caller the server closed first gets none); adds no
  // failure, so that several may race for one name.
  bool close_on_reply(std::string_view secret, std::chrono::seconds limit) {
    const auto reply = prove(secret, limit);
    connection_.close();
    return reply && reply->type == 8001;
  }

  // A dialler that goes the moment it has proved itself: the hello and the proof, then the
  // connection closed before the server's answer.
  bool close_after_proof(std::string_view secret, std::chrono::seconds limit) {
    const auto sent = send_proof(secret, limit);
    connection_.close();
    return sent ? true : failed(sent.error());
  }

  // The statistics that close this side's (empty) state: the server commits it.
  bool end_own_state() { return send_broadcast(link_id_, 214, "0 0 0"); }

  // A frame as it is.
  bool send(std::uint16_t type, std::string_view payload) { return connection_.send(type, payload); }
  // A broadcast envelope naming `origin`, around the frame.
  bool send_broadcast(std::int32_t origin, std::uint16_t type, std::string_view payload) {
    const auto envelope = protocol::encode_link_routed_message(
        origin, protocol::WireMessage{type, protocol::Bytes::copy_of(payload)}, 65535);
    return envelope && connection_.send(8003, envelope->payload.view());
  }
  // A relay envelope from `source` to `destination`, around the frame.
  bool send_relay(std::int32_t destination, std::int32_t source, std::uint16_t type, std::string_view payload) {
    const auto envelope = protocol::encode_link_relay_envelope(
        destination, source, protocol::WireMessage{type, protocol::Bytes::copy_of(payload)}, 65535);
    return envelope && connection_.send(8007, envelope->payload.view());
  }

  // The inner type and payload of a broadcast envelope; none for any other frame.
  static std::optional<std::pair<std::uint16_t, std::string>> unwrap(const LoopbackFrame& frame) {
    if (frame.type != 8003) return std::nullopt;
    const auto routed = protocol::decode_link_routed_message(
        protocol::WireMessage{frame.type, protocol::Bytes::copy_of(frame.payload)}, 65535);
    if (!routed.ok()) return std::nullopt;
    return std::pair{routed->inner_type, std::string(routed->inner_payload.view())};
  }

  std::int32_t server_link_id() const { return server_link_id_; }
  const std::vector<std::string>& announced_hosts() const { return announced_; }
  LoopbackFrameConnection& connection() { return connection_; }

 private:
  // The hello and the proof of `secret`: the frame the server answered the proof with, or why
  // there is none.
  std::expected<LoopbackFrame, std::string_view> prove(std::string_view secret, std::chrono::seconds limit) {
    if (const auto sent = send_proof(secret, limit); !sent) return std::unexpected(sent.error());
    auto reply = connection_.next(limit);
    if (!reply) return std::unexpected("no hello reply");
    return std::move(*reply);
  }

  // The hello and, once challenged, the proof of `secret`; why not, if they were not sent.
  std::expected<void, std::string_view> send_proof(std::string_view secret, std::chrono::seconds limit) {
    const server_link_transport::LinkIdentityTexts identity{.software = software_,
                                                            .network_build = "19",
                                                            .server_name = host_,
                                                            .extra = extra_,
                                                            .link_id = link_id_};
    const auto hello = server_link_transport::encode_link_hello(host_, port_, identity, {}, true);
    if (!hello || !connection_.send(8000, hello->payload.view())) return std::unexpected("hello not sent");
    const auto challenge = connection_.next(limit);
    if (!challenge || challenge->type != 8005) return std::unexpected("no challenge");
    const auto proof = server_link_transport::compute_link_proof(challenge->payload, protocol::SecretBytes(secret));
    if (!connection_.send(8006, proof.expose().view())) return std::unexpected("proof not sent");
    return {};
  }

  // The server's own state after its answer to the proof, up to its statistics.
  bool read_state_after(const LoopbackFrame& reply, std::chrono::seconds limit) {
    if (reply.type != 8001) return failed("no hello reply");
    const auto decoded = server_link_transport::decode_link_hello_reply(
        protocol::WireMessage{reply.type, protocol::Bytes::copy_of(reply.payload)});
    if (!decoded) return failed("unreadable hello reply");
    server_link_id_ = decoded->link_id;
    // The server's own state, up to its statistics.
    while (true) {
      const auto frame = connection_.next(limit);
      if (!frame) return failed("the server's state did not end");
      const auto inner = unwrap(*frame);
      if (!inner) continue;
      if (inner->first == 8011) {
        const auto server = server_link_transport::decode_server_announcement(
            protocol::WireMessage{8011, protocol::Bytes::copy_of(inner->second)}, server_link_transport::kLinkTextCp932);
        if (server) announced_.push_back(server->host);
      }
      if (inner->first == 214) break;
    }
    return true;
  }

  bool failed(std::string_view why) {
    ADD_FAILURE() << "scripted link to the server: " << why;
    return false;
  }

  LoopbackFrameConnection connection_;
  std::string host_;
  std::string software_;
  std::string extra_;
  std::uint16_t port_ = 0;
  std::int32_t link_id_ = 0;
  std::int32_t server_link_id_ = 0;
  std::vector<std::string> announced_;
};

}  // namespace korvane::test_helpers
