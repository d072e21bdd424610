#pragma once
// A registry whose committed sessions have egress queues the test reads: the common ground of
// the handler tests that watch what each session is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "registry_test_support.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::session_registry::testing {

class OnlineSessionQueues : public ::testing::Test {
 protected:
  // Commits a session of the identity's user as session n (1-based), keeping its queue's
  // receiving end for taken().
  SessionHandle commit_online(std::uint8_t n, CommittedIdentity identity,
                              std::optional<protocol::SecretBytes> login_password, PeerAddress address,
                              std::uint64_t byte_limit) {
    auto handle = registry->reserve_additional_session(identity.name_key, session_id(n)).value();
    auto channel = create_client_egress(byte_limit);
    EXPECT_TRUE(registry
                    ->commit_session(handle, CommitRequest{.egress = channel.egress,
                                                           .identity = std::move(identity),
                                                           .login_password = std::move(login_password),
                                                           .peer_address = address})
                    .has_value());
    receivers.resize(std::max<std::size_t>(receivers.size(), n));
    receivers[n - 1].emplace(std::move(channel.receiver));
    return handle;
  }

  // The payloads of the frames queued on session n, in order.
  std::vector<std::string> taken(std::uint8_t n) {
    std::vector<std::string> payloads;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) payloads.emplace_back(frame.view().substr(4));
    }
    return payloads;
  }

  std::shared_ptr<SessionRegistry> registry = SessionRegistry::create();
  std::vector<std::optional<EgressReceiver>> receivers;
};

}  // namespace korvane::session_registry::testing
