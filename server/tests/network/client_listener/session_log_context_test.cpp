#include "network/client_listener/session_log_context.hpp"

#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"

namespace korvane::open_nap_listener {
namespace {

using namespace session_registry::testing;

TEST(RuntimeHelpersTest, TheDeferredLogContextShowsTheSessionAsItIsWhenWritten) {
  auto registry = session_registry::SessionRegistry::create();
  auto handle = registry->reserve_session("ann", session_id(1)).value();
  auto identity = identity_of("ann");
  identity.display_name = "Ann";
  ASSERT_TRUE(registry->commit_session(handle, commit_of(identity, ipv4(192, 0, 2, 7))).has_value());

  auto context = defer_session_log_context(registry, handle);
  EXPECT_EQ(context(), "user=Ann ip=192.0.2.7");
  ASSERT_TRUE(registry->unregister_session(handle, false).has_value());
  EXPECT_EQ(context(), "user=- ip=-");
  auto later = defer_session_log_context(registry, handle);
  registry.reset();
  EXPECT_EQ(later(), "user=- ip=-");
}

}  // namespace
}  // namespace korvane::open_nap_listener
