// Host name lookup: literals answer at once, NUL never reaches the resolver, and a name that
// does not exist is nothing rather than an empty list.

#include "network/host_resolution/host_resolution.hpp"

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::host_resolution {
namespace {

TEST(HostResolution, LiteralsNamesAndRefusals) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  SystemHostResolver resolver;
  const auto resolve = [&](std::string host) { return rt::block_on(runtime, resolver.resolve(std::move(host))); };

  const auto v4 = resolve("192.0.2.7");
  ASSERT_TRUE(v4);
  EXPECT_EQ(*v4, AddressList{*bans::parse_ip_address("192.0.2.7")});
  const auto v6 = resolve("::1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(*v6, AddressList{*bans::parse_ip_address("::1")});
  // ".invalid" never resolves.
  EXPECT_EQ(resolve("no-such-host.invalid"), std::nullopt);
  EXPECT_EQ(resolve(std::string("localhost\0.invalid", 18)), std::nullopt);
  EXPECT_EQ(resolve_host_addresses(std::string_view("192.0.2.7\0x", 11)), std::nullopt);
  const auto local = resolve("localhost");
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->empty());
}

}  // namespace
}  // namespace korvane::host_resolution
