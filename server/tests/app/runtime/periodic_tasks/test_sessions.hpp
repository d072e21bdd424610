#pragma once
// Committed client sessions for the periodic task tests: each keeps the receiving end of its
// queue, so that a test reads what the session was sent. Every user has an account (its id
// made from the name), so a user may hold several sessions.

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {

struct TestClient {
  session_registry::SessionHandle handle;
  std::shared_ptr<session_registry::EgressReceiver> receiver;
  session_registry::UserEgress egress;
};

inline TestClient log_in_client(session_registry::SessionRegistry& registry, const std::string& name, std::uint8_t n,
                                std::uint8_t level = 1, std::uint64_t byte_limit = 6400) {
  session_registry::SessionId id;
  id.bytes[0] = 0x10;
  id.bytes[15] = n;
  auto handle = registry.reserve_additional_session(name, id);
  EXPECT_TRUE(handle.has_value()) << name;
  auto channel = session_registry::create_client_egress(byte_limit);
  session_registry::CommittedIdentity identity;
  identity.name_key = name;
  identity.display_name = name;
  identity.level = level;
  session_registry::AccountId account{};
  std::copy_n(name.begin(), std::min(name.size(), account.size()), account.begin());
  identity.user_id = account;
  session_registry::CommitRequest request{.egress = channel.egress, .identity = identity, .login_password = std::nullopt};
  EXPECT_TRUE(registry.commit_session(handle.value_or(session_registry::SessionHandle{}), std::move(request)));
  return TestClient{handle.value_or(session_registry::SessionHandle{}),
                    std::make_shared<session_registry::EgressReceiver>(std::move(channel.receiver)), channel.egress};
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
