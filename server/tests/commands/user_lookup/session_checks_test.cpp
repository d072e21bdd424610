#include "commands/user_lookup/session_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../../state/session_registry/registry_test_support.hpp"

namespace korvane::user_lookup {
namespace {

TEST(SessionChecks, SessionMatchesByLevelAndExactName) {
  using namespace session_registry::testing;
  auto registry = session_registry::SessionRegistry::create();
  auto handle = registry->reserve_additional_session("ann", session_id(1)).value();
  ASSERT_TRUE(registry->commit_session(handle, commit_of(identity_of("ann", 2))).has_value());
  EXPECT_TRUE(session_matches(*registry, std::nullopt, "anyone", 0));
  EXPECT_TRUE(session_matches(*registry, handle, "ann", 2));
  EXPECT_FALSE(session_matches(*registry, handle, "Ann", 2));
  EXPECT_FALSE(session_matches(*registry, handle, "ann", 1));
  auto gone = handle;
  gone.generation += 1;
  EXPECT_FALSE(session_matches(*registry, gone, "ann", 2));
}

TEST(SessionChecks, ExtensionValue) {
  using Args = std::vector<std::string_view>;
  const Args head = {"a", "b", "c", "d", "e", "f"};
  const auto with = [&](Args tail) {
    Args all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    Args arguments;
    ExtensionValue value;
  };
  const Case cases[] = {
      {with({"korvane-ext1", "1", " v "}), std::string(" v ")},
      {with({"korvane-ext1", "1", "  "}), ExtensionAbsent{}},
      {with({"korvane-ext1", "1"}), ExtensionAbsent{}},
      {with({"korvane-ext1", "0", "ignored"}), ExtensionOff{}},
      {with({"korvane-ext2", "0"}), ExtensionAbsent{}},
      {with({"korvane-ext1", "2", "x"}), ExtensionAbsent{}},
      {head, ExtensionAbsent{}},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_value(c.arguments), c.value);
}

TEST(SessionChecks, ExtensionAddress) {
  using Args = std::vector<std::string_view>;
  const Args head = {"a", "b", "c", "d", "e", "f", "g", "h"};
  const auto with = [&](Args tail) {
    Args all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const std::string long_address = std::string(290, 'a') + "@example.org";
  struct Case {
    Args arguments;
    ExtensionAddress address;
  };
  const Case cases[] = {
      {head, ExtensionNoMarker{}},
      {with({"korvane-ext2", "a@example.org"}), ExtensionNoMarker{}},
      {with({"korvane-ext1"}), ExtensionMarkerOnly{}},
      {with({"korvane-ext1", "-"}), ExtensionDash{}},
      {with({"korvane-ext1", "ann@example.org"}), std::string("ann@example.org")},
      {with({"korvane-ext1", long_address}), ExtensionInvalid{}},
      {with({"korvane-ext1", "no-at-sign"}), ExtensionInvalid{}},
      {with({"korvane-ext1", "--"}), ExtensionInvalid{}},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_address(c.arguments), c.address);
}

}  // namespace
}  // namespace korvane::user_lookup
