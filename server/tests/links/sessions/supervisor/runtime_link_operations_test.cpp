#include "links/sessions/supervisor/runtime_link_operations.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::server_link {
namespace {

ConfiguredTarget peer_target() {
  ConfiguredTarget target;
  target.hostname = "peer.example";
  target.port = 8888;
  target.endpoint = "[peer.example]:8888";
  return target;
}

// A runtime whose own table knows the peer by another password than the row read last: the
// attempt dials with the row's.
std::shared_ptr<LinkRuntime> runtime_with_password() {
  auto credentials = std::make_shared<server_link_persistence::LinkCredentialTable>();
  credentials->passwords.emplace(server_link_persistence::LinkKey{"peer.example", 8888},
                                 protocol::SecretBytes("from-start"));
  LinkRuntimeParts parts;
  parts.credentials = credentials;
  return std::make_shared<LinkRuntime>(std::move(parts));
}

LinkedServerConfiguration configured(ConfiguredTarget target, std::string_view password) {
  return LinkedServerConfiguration{std::move(target), protocol::SecretBytes(password), protocol::SecretBytes("remote")};
}

TEST(RuntimeLinkOperations, ClaimReserveAndForgetTheLinkNameOnTheLinkState) {
  rt::Runtime threads;
  auto runtime = runtime_with_password();
  int recorded = 0;
  const auto ops = runtime_link_operations(RuntimeLinkOperationsParts{
      .runtime = runtime,
      .connect = [](OutboundLinkAttempt) -> rt::Awaitable<OutboundLinkOutcome> { co_return 1; },
      .withdraw = {},
      .record_attempt = [&recorded](LinkState&, const ConfiguredTarget&) { ++recorded; },
  });
  const auto target = peer_target();

  EXPECT_FALSE(rt::block_on(threads, ops->may_dial_link_name(target))) << "not configured yet";
  rt::block_on(threads, ops->claim_configured_name(target));
  EXPECT_TRUE(rt::block_on(threads, ops->may_dial_link_name(target)));
  const auto password = ops->link_password(configured(target, "pw"));
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(password->expose().view(), "pw");
  EXPECT_FALSE(ops->link_password(configured(target, "")).has_value()) << "a row without a password";

  const auto generation = rt::block_on(threads, ops->claim_outbound_attempt(target));
  ASSERT_TRUE(generation.has_value());
  EXPECT_FALSE(rt::block_on(threads, ops->may_dial_link_name(target))) << "the attempt holds the name";
  EXPECT_FALSE(rt::block_on(threads, ops->claim_outbound_attempt(target)).has_value());
  EXPECT_EQ(recorded, 1);

  EXPECT_EQ(rt::block_on(threads, ops->forget_unused_link_name(target)), 1);
  (*runtime->link_state().try_lock())->pending_peers.clear();
  EXPECT_EQ(rt::block_on(threads, ops->forget_unused_link_name(target)), 0);
  EXPECT_FALSE((*runtime->link_state().try_lock())->topology.claimed_peer_names.contains(target.endpoint));
}

// The hosts the link layer keeps statuses for follow the reconcile passes.
TEST(RuntimeLinkOperations, TheConfiguredLinksFollowEachReconcilePass) {
  auto runtime = runtime_with_password();
  const auto ops = runtime_link_operations(RuntimeLinkOperationsParts{.runtime = runtime});
  EXPECT_FALSE(runtime->is_configured_host("peer.example"));
  ConfiguredTarget added = peer_target();
  added.hostname = "Peer.Example";
  ops->configured_links_changed({added});
  EXPECT_TRUE(runtime->is_configured_host("peer.example"));
  ASSERT_EQ(runtime->configured_links().size(), 1u);
  ops->configured_links_changed({});
  EXPECT_FALSE(runtime->is_configured_host("peer.example"));
}

TEST(RuntimeLinkOperations, WithoutAConnectorNoNameIsReserved) {
  rt::Runtime threads;
  auto runtime = runtime_with_password();
  const auto ops = runtime_link_operations(RuntimeLinkOperationsParts{.runtime = runtime});
  const auto target = peer_target();
  rt::block_on(threads, ops->claim_configured_name(target));
  EXPECT_FALSE(rt::block_on(threads, ops->claim_outbound_attempt(target)).has_value());
  EXPECT_TRUE(rt::block_on(threads, ops->may_dial_link_name(target)));
}

}  // namespace
}  // namespace korvane::server_link
