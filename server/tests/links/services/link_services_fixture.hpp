#pragma once
// A link runtime with peer sessions whose writer queues the test reads, for the service tests.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/link_text_codec.hpp"

namespace korvane::link_services::testing {

using server_link::LinkSessionState;
using server_link_transport::LinkDialect;

inline constexpr std::uint16_t kOwnLinkId = 7;

inline server_link::LinkRuntimeParts runtime_parts(bool with_identity, std::uint64_t frame_limit = 65535) {
  server_link::LinkRuntimeParts parts{.max_frame_length = frame_limit};
  if (with_identity) {
    parts.identity = server_link::LinkIdentity("Korvane Server", "19", "", kOwnLinkId, [] { return "hub.example"; });
  }
  return parts;
}

struct PeerOptions {
  LinkSessionState state = LinkSessionState::Synchronized;
  LinkDialect dialect = LinkDialect::Korvane;
  std::uint8_t text_mode = server_link_transport::kLinkTextUtf8;
  bool closed = false;  // the writer went away: its queue refuses frames
};

class LinkServicesFixture {
 public:
  explicit LinkServicesFixture(bool with_identity = true, std::uint64_t frame_limit = 65535)
      : runtime(std::make_shared<server_link::LinkRuntime>(runtime_parts(with_identity, frame_limit))) {
    (*runtime->link_state().try_lock())->max_frame_length = frame_limit;
  }

  // A direct peer whose own link id routes to it; its generation is its link id.
  void add_peer(const std::string& name, std::int32_t id, PeerOptions options = {}) {
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    auto state = runtime->link_state().try_lock();
    server_link::LinkSession session = server_link::new_link_session(static_cast<std::uint64_t>(id), sender);
    session.state = options.state;
    session.dialect = static_cast<std::uint8_t>(options.dialect);
    session.text_mode = options.text_mode;
    (*state)->sessions.insert_or_assign(name, std::move(session));
    auto& topology = (*state)->topology;
    topology.claimed_peer_names.insert(name);
    topology.server_name_by_link_id[id] = name;
    topology.link_id_by_peer_name[name] = id;
    topology.link_ids_by_peer[name].insert(id);
    if (options.closed) {
      receivers.push_back({name, std::nullopt});
    } else {
      receivers.push_back({name, std::move(receiver)});
    }
  }

  // A server of that link id behind a peer.
  void add_behind(const std::string& peer, std::int32_t id) {
    auto state = runtime->link_state().try_lock();
    (*state)->topology.server_name_by_link_id[id] = peer;
    (*state)->topology.link_ids_by_peer[peer].insert(id);
  }

  // The frames queued for the peer so far, each as "<type> <payload>".
  std::vector<std::string> drain(const std::string& name) {
    std::vector<std::string> frames;
    for (auto& [peer, queue] : receivers) {
      if (peer != name || !queue) continue;
      while (auto message = queue->try_recv()) {
        frames.push_back(std::to_string(message->frame.type) + " " + message->frame.payload.to_string());
      }
    }
    return frames;
  }

  // The frames held in the peer's outbox for its commit, each as "<type> <payload>".
  std::vector<std::string> held(const std::string& name) {
    std::vector<std::string> frames;
    auto state = runtime->link_state().try_lock();
    const auto session = (*state)->sessions.find(name);
    if (session == (*state)->sessions.end()) return frames;
    for (const auto& item : session->second.outbox) {
      frames.push_back(std::to_string(item.frame.type) + " " + item.frame.payload.to_string());
    }
    return frames;
  }

  std::shared_ptr<server_link::LinkRuntime> runtime;
  std::deque<std::pair<std::string, std::optional<server_link::LinkOutboundReceiver>>> receivers;
};

}  // namespace korvane::link_services::testing
