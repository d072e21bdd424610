// The login's local-to-global address from the running values: the fixed address first, else
// the address the UPnP gateway last reported, and the operators-only switch.
#include "commands/login/pipeline/login_access.hpp"

#include <gtest/gtest.h>

namespace korvane::login_pipeline {
namespace {

using login::local2global::NotApplicable;
using login::local2global::Replaced;
using login::local2global::Unresolved;

accounts::LoginAddress address(std::string_view text) { return accounts::LoginAddress::parse(text).value(); }

TEST(LoginLocal2Global, TheFixedAddressThenTheGatewaysReport) {
  const std::uint64_t fixed = (198ull << 24) | (51ull << 16) | (100ull << 8) | 7ull;
  const std::uint32_t reported = (1u << 24) | (2u << 16) | (3u << 8) | 4u;
  const struct {
    const char* name;
    std::uint64_t word;
    std::uint32_t upnp;
    const char* from;
    std::uint8_t level;
    login::Local2GlobalOutcome expected;
  } cases[] = {
      {"the fixed address", fixed, reported, "127.0.0.1", 1, Replaced{address("127.0.0.1"), {198, 51, 100, 7}}},
      {"the gateway's without a fixed one", 0, reported, "192.168.1.5", 1,
       Replaced{address("192.168.1.5"), {1, 2, 3, 4}}},
      {"neither", 0, 0, "10.0.0.9", 1, Unresolved{address("10.0.0.9")}},
      {"a public client keeps its address", 0, reported, "203.0.114.1", 1, NotApplicable{}},
      {"operators only: a user is left alone", (1ull << 32), reported, "127.0.0.1", 1, NotApplicable{}},
      {"operators only: a moderator is mapped", (1ull << 32), reported, "127.0.0.1", 2,
       Replaced{address("127.0.0.1"), {1, 2, 3, 4}}},
  };
  for (const auto& c : cases) {
    runtime_bootstrap::SessionRuntimeContext context;
    context.local2global->store(c.word);
    context.upnp_external_address = std::make_shared<const std::atomic<std::uint32_t>>(c.upnp);
    EXPECT_EQ(resolve_login_local2global(context, address(c.from), c.level), c.expected) << c.name;
  }
  // A context without the detected address maps by the fixed one only.
  runtime_bootstrap::SessionRuntimeContext bare;
  EXPECT_EQ(resolve_login_local2global(bare, address("127.0.0.1"), 1), login::Local2GlobalOutcome(Unresolved{address("127.0.0.1")}));
}

}  // namespace
}  // namespace korvane::login_pipeline
