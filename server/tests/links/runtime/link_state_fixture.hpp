#pragma once
// A link state with sessions whose writer queues the test reads, for the link-state tests.

#include <string>
#include <utility>
#include <deque>
#include <vector>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link::testing {

struct TestSession {
  std::string name;
  LinkOutboundReceiver queue;
};

class LinkStateFixture {
 public:
  LinkStateFixture() { state.max_frame_length = 65535; }

  // A session of that name, claimed, whose own link id routes to it.
  LinkOutboundReceiver& add_session(const std::string& name, std::int32_t own_id, LinkSessionState session_state,
                                    LinkGeneration generation = 1,
                                    LinkClock::time_point registered = LinkClock::now() - std::chrono::hours(1)) {
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    LinkSession session = new_link_session(generation, std::move(sender), registered);
    session.state = session_state;
    state.sessions.insert_or_assign(name, std::move(session));
    state.topology.claimed_peer_names.insert(name);
    state.topology.server_name_by_link_id[own_id] = name;
    state.topology.link_id_by_peer_name[name] = own_id;
    state.topology.link_ids_by_peer[name].insert(own_id);
    receivers.push_back(TestSession{name, std::move(receiver)});
    return receivers.back().queue;
  }

  // A server behind a peer.
  void add_behind(const std::string& peer, std::int32_t id) {
    state.topology.server_name_by_link_id[id] = peer;
    state.topology.link_ids_by_peer[peer].insert(id);
  }

  LinkSession& session(const std::string& name) { return state.sessions.at(name); }
  LinkControlWriteGuard guard(const std::string& name) { return *session(name).control->try_write(); }

  // The frames queued for a session so far, as (type, payload).
  std::vector<std::pair<std::uint16_t, std::string>> drain(const std::string& name) {
    std::vector<std::pair<std::uint16_t, std::string>> frames;
    for (auto& receiver : receivers) {
      if (receiver.name != name) continue;
      while (auto message = receiver.queue.try_recv()) {
        frames.emplace_back(message->frame.type, message->frame.payload.to_string());
      }
    }
    return frames;
  }

  LinkState state;
  std::deque<TestSession> receivers;
};

inline LinkFrame frame(std::uint16_t type, std::string_view payload) {
  return LinkFrame{type, protocol::Bytes::copy_of(payload)};
}

}  // namespace korvane::server_link::testing
