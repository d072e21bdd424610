#pragma once
// A registry filled by hand for the query and maintenance tests: channels are created with the
// next serial and members are added to the record and the session index together.

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership::testing {

// An IPv4 address in host order, from its four dotted parts.
constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

inline SessionHandle session(std::uint8_t n, std::uint64_t generation = 1) {
  SessionHandle handle;
  handle.id.bytes[15] = n;
  handle.generation = generation;
  return handle;
}

inline ChannelMember member(std::string nick, std::uint8_t n, std::uint8_t level = 1) {
  ChannelMember m;
  m.nickname = std::move(nick);
  m.level = level;
  m.session = session(n);
  return m;
}

struct RegistryFixture {
  ChannelRegistry registry = new_channel_registry(4096, protocol_text::ProtocolLocale::En);

  // A new ad hoc channel; `edit` may change the record before it is stored.
  template <class Edit>
  void add(std::string_view name, Edit&& edit) {
    ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
      auto record = new_dynamic_channel(name, state.next_serial++);
      edit(record);
      state.channels.emplace(*channel::channel_key(name), std::move(record));
    }));
  }
  void add(std::string_view name) {
    add(name, [](ChannelRecord&) {});
  }

  void join(std::string_view name, const ChannelMember& m) {
    ASSERT_TRUE(registry.state->with([&](ChannelRegistryState& state) {
      const auto key = *channel::channel_key(name);
      state.channels.at(key).members.push_back(m);
      auto index = state.session_channels.find(m.session);
      if (index == state.session_channels.end()) {
        index = state.session_channels.emplace(m.session, new_channel_key_set()).first;
      }
      index->second.insert(key);
    }));
  }

  template <class Read>
  auto read(Read&& read) {
    return *registry.state->with([&](ChannelRegistryState& state) { return read(state); });
  }
};

}  // namespace korvane::channel_membership::testing
