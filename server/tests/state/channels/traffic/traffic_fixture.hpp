#pragma once
// A registry whose members have real egress queues, for the channel traffic tests: members are
// added to a record and the session index together, and what each member's queue received is
// read back as "<type>:<payload>" texts.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::channel_membership::traffic_testing {

inline SessionHandle session_of(std::uint8_t n) {
  SessionHandle handle;
  handle.id.bytes[15] = n;
  handle.generation = 1;
  return handle;
}

// "<type>:<payload>" of a frame.
inline std::string frame_text(const protocol::Bytes& frame) {
  const auto view = frame.view();
  const unsigned type = static_cast<unsigned char>(view[2]) | (static_cast<unsigned char>(view[3]) << 8);
  return std::to_string(type) + ":" + std::string(view.substr(4));
}

inline std::vector<std::string> frame_texts(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.push_back(frame_text(frame));
  return out;
}

struct MemberSetup {
  std::string nick;
  std::uint8_t n = 0;  // session number
  std::uint8_t level = 1;
  bool utf8 = true;
  bool cloaked = false;
};

struct TrafficFixture {
  ChannelRegistry registry = new_channel_registry(4096, protocol_text::ProtocolLocale::En);
  std::map<std::uint8_t, session_registry::EgressChannel> queues;

  template <class Edit>
  void add_channel(std::string_view name, Edit&& edit) {
    ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
      auto record = new_dynamic_channel(name, state.next_serial++);
      edit(record);
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }
  void add_channel(std::string_view name) {
    add_channel(name, [](ChannelRecord&) {});
  }

  ChannelMember member_of(const MemberSetup& setup) {
    if (!queues.contains(setup.n)) queues.emplace(setup.n, session_registry::create_client_egress(1 << 20));
    ChannelMember m;
    m.nickname = setup.nick;
    m.level = setup.level;
    m.utf8 = setup.utf8;
    m.cloaked = setup.cloaked;
    m.share_count = 5;
    m.link_speed = 3;
    m.session = session_of(setup.n);
    m.egress = std::make_shared<const session_registry::UserEgress>(queues.at(setup.n).egress);
    return m;
  }

  void seat(std::string_view channel, const MemberSetup& setup) {
    ChannelMember m = member_of(setup);
    ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
      const auto key = *channel::channel_key(channel);
      state.channels.at(key).members.push_back(m);
      auto index = state.session_channels.find(m.session);
      if (index == state.session_channels.end()) {
        index = state.session_channels.emplace(m.session, new_channel_key_set()).first;
      }
      index->second.insert(key);
    }));
  }

  // Everything the member's queue received so far.
  std::vector<std::string> received(std::uint8_t n) {
    std::vector<std::string> out;
    auto found = queues.find(n);
    if (found == queues.end()) return out;
    while (auto message = found->second.receiver.try_take()) {
      for (const auto& frame : message->frames) out.push_back(frame_text(frame));
    }
    return out;
  }

  template <class Read>
  auto read(Read&& read) {
    return *registry.state->with([&](ChannelRegistryState& state) { return read(state); });
  }
};

// Notices as (session number, frame texts) in list order.
template <class Notices>
std::vector<std::pair<int, std::string>> notice_texts(const Notices& notices) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& notice : notices) {
    for (const auto& frame : notice.frames) out.emplace_back(notice.session.id.bytes[15], frame_text(frame));
  }
  return out;
}

}  // namespace korvane::channel_membership::traffic_testing
