// The server-name verdicts from a table of answers, the reply document, the once-per-change
// lines, and a run over a stored settings record: a literal name is never looked up, a lookup
// past the limit is abandoned as unresolved.

#include <atomic>
#include <sstream>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "network/server_name_check/server_name_check_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::server_name_check {
namespace {

using local_ipv6::LocalIpv6State;
using local_ipv6::Unavailable;

std::vector<bans::IpAddress> addresses(std::initializer_list<const char*> texts) {
  std::vector<bans::IpAddress> out;
  for (const char* text : texts) out.push_back(*bans::parse_ip_address(text));
  return out;
}
Ipv6Bytes v6(const char* text) { return bans::parse_ipv6_address(text)->bytes; }

TEST(ServerNameVerdicts, Ipv4Part) {
  struct Case {
    std::vector<bans::IpAddress> answer;
    std::optional<Ipv4> external;
    ServerNameVerdict verdict;
  };
  const Ipv4 external{8, 8, 4, 4};
  const Case cases[] = {
      {{}, external, ServerNameVerdict::Unresolved},
      {addresses({"192.168.1.10"}), external, ServerNameVerdict::Private},
      {addresses({"10.0.0.5", "198.51.100.7"}), std::nullopt, ServerNameVerdict::Private},
      {addresses({"10.0.0.5", "8.8.8.8"}), std::nullopt, ServerNameVerdict::ExternalUnknown},
      {addresses({"8.8.8.8", "8.8.4.4", "1.1.1.1"}), external, ServerNameVerdict::Match},
      {addresses({"10.0.0.5", "1.1.1.1"}), external, ServerNameVerdict::Mismatch},
      {addresses({"100.127.255.255"}), external, ServerNameVerdict::Private},
      {addresses({"100.128.0.1"}), external, ServerNameVerdict::Mismatch},
      // An IPv4-mapped IPv6 answer is no IPv4 address.
      {addresses({"::ffff:8.8.4.4"}), external, ServerNameVerdict::Unresolved},
  };
  for (const auto& c : cases) {
    const auto check = evaluate_server_name("n", c.answer, c.external, false, LocalIpv6State::of(Unavailable::None));
    EXPECT_EQ(check.verdict, c.verdict) << server_name_check_json(check);
  }
}

TEST(ServerNameVerdicts, Ipv6Part) {
  struct Case {
    std::vector<bans::IpAddress> answer;
    LocalIpv6State local;
    std::optional<Ipv6NameVerdict> verdict;
  };
  const auto mine = LocalIpv6State::of(v6("2400::1"));
  const Case cases[] = {
      {addresses({"2400::1", "2400::2"}), mine, Ipv6NameVerdict::Match},
      {addresses({"2400::2"}), mine, Ipv6NameVerdict::Mismatch},
      {addresses({"1.2.3.4"}), mine, Ipv6NameVerdict::NoAaaa},
      {addresses({"::ffff:1.2.3.4"}), mine, Ipv6NameVerdict::NoAaaa},
      {addresses({"2400::2"}), LocalIpv6State::of(Unavailable::NotListening), Ipv6NameVerdict::Stale},
      {addresses({"2400::2"}), LocalIpv6State::of(Unavailable::None), Ipv6NameVerdict::Stale},
      {addresses({"1.2.3.4"}), LocalIpv6State::of(Unavailable::None), std::nullopt},
      {addresses({"2400::2"}), LocalIpv6State::of(Unavailable::Unsupported), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto check = evaluate_server_name("n", c.answer, std::nullopt, false, c.local);
    ASSERT_EQ(check.ipv6.has_value(), c.verdict.has_value()) << server_name_check_json(check);
    if (c.verdict) {
      EXPECT_EQ(check.ipv6->verdict, *c.verdict) << server_name_check_json(check);
    }
  }
}

TEST(ServerNameCheckReply, KeysInOrderWithDuplicatesRemoved) {
  EXPECT_EQ(server_name_check_json(evaluate_server_name("nap.example", {}, std::nullopt, false,
                                                        LocalIpv6State::of(Unavailable::Unsupported))),
            R"({"host":"nap.example","verdict":"unresolved","resolved":[],"external":null,"externalFixed":false,"ipv6":null})");
  EXPECT_EQ(server_name_check_json(evaluate_server_name(
                "nap.example", addresses({"1.2.3.4", "2400::2", "1.2.3.4", "2400:0::2"}), Ipv4{1, 2, 3, 4}, true,
                LocalIpv6State::of(v6("2400::1")))),
            R"({"host":"nap.example","verdict":"match","resolved":["1.2.3.4"],"external":"1.2.3.4","externalFixed":true,)"
            R"("ipv6":{"verdict":"mismatch","resolved":["2400::2"],"local":"2400::1"}})");
}

TEST(ServerNameCheckRecord, WritesABadVerdictOncePerChange) {
  db::testing::TempDatabase scratch;
  ServerNameCheckService service(db::MainDatabase(scratch.path()), nullptr, nullptr, nullptr);
  const auto mine = LocalIpv6State::of(v6("2400::1"));
  struct Step {
    std::vector<bans::IpAddress> answer;
    LocalIpv6State local;
    const char* lines;
  };
  const Step steps[] = {
      {addresses({"10.0.0.5", "1.1.1.1"}), mine,
       "KORVANE_SERVER_NAME_MISMATCH host=n verdict=mismatch resolved=10.0.0.5,1.1.1.1 external=8.8.4.4\n"},
      {addresses({"10.0.0.5", "1.1.1.1"}), mine, ""},
      {addresses({"8.8.4.4"}), mine, ""},
      {addresses({"1.1.1.1", "2400::2"}), mine,
       "KORVANE_SERVER_NAME_IPV6_MISMATCH host=n verdict=mismatch resolved6=2400::2 address6=2400::1\n"
       "KORVANE_SERVER_NAME_MISMATCH host=n verdict=mismatch resolved=1.1.1.1 external=8.8.4.4\n"},
      {addresses({"1.1.1.1"}), LocalIpv6State::of(Unavailable::None), ""},
      {addresses({"1.1.1.1", "2400::2", "2400::3"}), LocalIpv6State::of(Unavailable::NotListening),
       "KORVANE_SERVER_NAME_IPV6_MISMATCH host=n verdict=stale resolved6=2400::2,2400::3 address6=none\n"},
      {addresses({"192.168.0.9"}), LocalIpv6State::of(Unavailable::None),
       "KORVANE_SERVER_NAME_MISMATCH host=n verdict=private resolved=192.168.0.9 external=8.8.4.4\n"},
  };
  int index = 0;
  for (const auto& step : steps) {
    std::ostringstream diagnostics;
    const bool wrote = service.record(evaluate_server_name("n", step.answer, Ipv4{8, 8, 4, 4}, false, step.local), diagnostics);
    EXPECT_EQ(diagnostics.str(), step.lines) << "step " << index;
    EXPECT_EQ(wrote, !diagnostics.str().empty()) << "step " << index++;
  }
}

// Answers after a pause, counting its calls.
class SlowResolver final : public host_resolution::HostResolver {
 public:
  std::atomic<int> calls{0};
  std::chrono::milliseconds pause{0};
  rt::Awaitable<std::optional<host_resolution::AddressList>> resolve(std::string) override {
    ++calls;
    co_await rt::sleep(pause);
    co_return addresses({"8.8.8.8"});
  }
};

class ServerNameCheckRun : public ::testing::Test {
 protected:
  void store(const std::string& name, std::optional<json::Ipv4Address> fixed) {
    auto loaded = open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example");
    ASSERT_TRUE(loaded);
    auto settings = loaded->settings;
    settings.server_fqdn = name;
    settings.local2global_external_address = fixed;
    settings.listen_ipv6 = false;
    ASSERT_TRUE(open_nap_settings::save_open_nap_settings(*database, static_cast<std::uint64_t>(loaded->revision),
                                                          std::move(settings), "test"));
  }
  std::optional<ServerNameCheck> run(std::chrono::milliseconds limit = kLookupLimit) {
    ServerNameCheckService service(*database, detected, std::make_shared<local_ipv6::LocalIpv6>(), resolver);
    return rt::block_on(runtime, service.run(limit));
  }

  db::testing::TempDatabase scratch;
  std::optional<db::MainDatabase> database = [this] {
    auto opened = db::schema::open_main_database(scratch.path());
    return opened ? std::optional(*opened) : std::nullopt;
  }();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  external_address::DetectedExternalAddress detected = std::make_shared<external_address::ExternalAddressState>();
  std::shared_ptr<SlowResolver> resolver = std::make_shared<SlowResolver>();
};

TEST_F(ServerNameCheckRun, UnreadableSettingsGiveNoResult) {
  ASSERT_TRUE(database);
  EXPECT_EQ(run(), std::nullopt);
}

TEST_F(ServerNameCheckRun, LiteralNameFixedAndDetectedAddresses) {
  ASSERT_TRUE(database);
  ASSERT_NO_FATAL_FAILURE(store("198.51.100.7", json::Ipv4Address{{198, 51, 100, 7}}));
  detected->current = external_address::ipv4_cell({1, 2, 3, 4});
  auto check = run();
  ASSERT_TRUE(check);
  EXPECT_EQ(resolver->calls.load(), 0);
  EXPECT_EQ(check->verdict, ServerNameVerdict::Match);  // the fixed address wins over the detected one
  EXPECT_TRUE(check->external_fixed);
  EXPECT_EQ(check->ipv6, std::nullopt);  // not listening on IPv6, and the name has no AAAA

  ASSERT_NO_FATAL_FAILURE(store("nap.example", std::nullopt));
  check = run();
  ASSERT_TRUE(check);
  EXPECT_EQ(resolver->calls.load(), 1);
  EXPECT_EQ(check->verdict, ServerNameVerdict::Mismatch);  // 8.8.8.8 against the detected 1.2.3.4
  EXPECT_FALSE(check->external_fixed);
}

TEST_F(ServerNameCheckRun, LookupPastTheLimitIsUnresolved) {
  ASSERT_TRUE(database);
  ASSERT_NO_FATAL_FAILURE(store("nap.example", std::nullopt));
  resolver->pause = std::chrono::milliseconds(1000);
  const auto started = std::chrono::steady_clock::now();
  auto check = run(std::chrono::milliseconds(100));
  ASSERT_TRUE(check);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(check->verdict, ServerNameVerdict::Unresolved);
  EXPECT_TRUE(check->resolved.empty());
}

}  // namespace
}  // namespace korvane::server_name_check
