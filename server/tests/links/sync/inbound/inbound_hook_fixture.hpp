#pragma once
// The inbound hook's fixture: a hook world with #jazz and one local member in it, the link the
// tests' users come through and a user record of that link.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "inbound_test_support.hpp"
#include "links/sync/inbound/inbound_link_sync_hook.hpp"

namespace korvane::link_sync_inbound::testing {

inline constexpr server_link::LinkSessionRef kLink{5, 10};

inline server_link::IncomingUserRecord record(std::string name, server_link::LinkServerId server = kLink.link_id,
                                              std::vector<std::string> channels = {}) {
  server_link::IncomingUserRecord r;
  r.user.name = std::move(name);
  r.user.link_id = server;
  r.user.level = 1;
  r.user.value12 = 3;
  r.user.credential = protocol::SecretBytes(std::string_view("secret"));
  r.channels = std::move(channels);
  return r;
}

inline server_link::LinkSyncDeadline far() { return std::chrono::steady_clock::now() + std::chrono::minutes(1); }

struct InboundHook : HookWorld, ::testing::Test {
  void SetUp() override {
    add("#jazz");
    join("#jazz", channel_membership::testing::member("listener", 1));
  }
  InboundLinkSyncHook hook() { return InboundLinkSyncHook(services(), {}); }
  server_link::CollisionPreview preview_of(InboundLinkSyncHook& h,
                                           const std::vector<server_link::IncomingUserRecord>& users) {
    return h.preview_sync_collisions(users).value();
  }
  bool online_here(const std::string& key) { return !sessions->lookup_user_sessions(key).value().empty(); }
};

}  // namespace korvane::link_sync_inbound::testing
