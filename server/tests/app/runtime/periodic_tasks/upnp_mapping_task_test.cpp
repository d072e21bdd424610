// The UPnP supervisor and mapping task over scripted gateway runs in virtual time: mapping at
// once and every 20 minutes, removal when upnpEnabled goes off or the ports change or at the
// stop, no restart for a save that changes neither, and the published gateway address.

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "app/runtime/periodic_tasks/upnp_mapping_task.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

using testing::VirtualTimeFixture;

// What the scripted gateway saw: "map 8888,7777" and "unmap 8888,7777", in order.
struct GatewayLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(const std::string& what, const std::vector<std::uint16_t>& ports) {
    std::string text = what + " ";
    for (std::size_t i = 0; i < ports.size(); ++i) text += (i ? "," : "") + std::to_string(ports[i]);
    std::lock_guard lock(mutex);
    calls.push_back(text);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

class UpnpMappingTaskTest : public VirtualTimeFixture {
 protected:
  UpnpMappingTaskTest() {
    mapping_.map = [log = log_, answer = answer_](const std::vector<std::uint16_t>& ports) {
      log->add("map", ports);
      upnp::PortOutcomes outcomes;
      for (const auto port : ports) outcomes.emplace_back(port, *answer);
      return outcomes;
    };
    mapping_.unmap = [log = log_](const std::vector<std::uint16_t>& ports) { log->add("unmap", ports); };
    mapping_.external = external_;
    settings_->upnp_enabled = true;
    settings_->endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("0.0.0.0"), 8888},
                            open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("::"), 8888}};
    source_.read = [settings = settings_]() -> rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>> {
      co_return *settings;
    };
    source_.revision = [revision = revision_] { return revision->load(); };
  }
  void save(const std::function<void(open_nap_settings::OpenNapSettings&)>& change) {
    change(*settings_);
    ++*revision_;
    advance(kUpnpSettingsPoll);
  }
  bool saw(std::size_t count) {
    return settle_until([&] { return log_->seen().size() >= count; });
  }

  std::shared_ptr<GatewayLog> log_ = std::make_shared<GatewayLog>();
  std::shared_ptr<upnp::PortMappingOutcome> answer_ =
      std::make_shared<upnp::PortMappingOutcome>(upnp::PortMappingOutcome{upnp::OutcomeKind::Mapped, std::nullopt, {}});
  external_address::DetectedExternalAddress external_ = std::make_shared<external_address::ExternalAddressState>();
  std::shared_ptr<open_nap_settings::OpenNapSettings> settings_ = std::make_shared<open_nap_settings::OpenNapSettings>();
  std::shared_ptr<std::atomic<std::uint64_t>> revision_ = std::make_shared<std::atomic<std::uint64_t>>(1);
  UpnpMapping mapping_;
  UpnpSettingsSource source_;
};

TEST_F(UpnpMappingTaskTest, FollowsTheSettingsAndRemovesItsMappingsAtTheStop) {
  auto [stop, waiter] = os_signal::make_shutdown_request();
  auto supervisor = rt::spawn(runtime_, run_upnp_supervisor(mapping_, source_, waiter, clock_));
  // Two endpoints on one port: one mapping run lists the port twice; map_ports drops repeats.
  ASSERT_TRUE(saw(1));
  EXPECT_EQ(log_->seen().back(), "map 8888,8888");
  // The gateway is asked on the blocking pool: the renewal is timed from when the task is back
  // from it, which may come after the call was seen.
  ASSERT_TRUE(settle_until([&] { return clock_->latest_deadline() >= clock_->now() + kUpnpRenewal; }));
  advance(kUpnpRenewal - std::chrono::seconds(1));
  EXPECT_EQ(log_->seen().size(), 1u);
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(saw(2));

  // A save that touches neither the switch nor the ports restarts nothing.
  save([](auto& s) { s.max_sessions += 1; });
  settle();
  EXPECT_EQ(log_->seen().size(), 2u);

  save([](auto& s) { s.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address("0.0.0.0"), 7777}}; });
  ASSERT_TRUE(saw(4));
  EXPECT_EQ(log_->seen()[2], "unmap 8888,8888");
  EXPECT_EQ(log_->seen()[3], "map 7777");

  save([](auto& s) { s.upnp_enabled = false; });
  ASSERT_TRUE(saw(5));
  EXPECT_EQ(log_->seen()[4], "unmap 7777");
  save([](auto& s) { s.upnp_enabled = true; });
  ASSERT_TRUE(saw(6));
  EXPECT_EQ(log_->seen()[5], "map 7777");

  (void)stop.request();
  ASSERT_TRUE(settle_until([&] { return supervisor.is_finished(); }));
  EXPECT_EQ(log_->seen().back(), "unmap 7777");
}

TEST_F(UpnpMappingTaskTest, OffersTheFirstPublicAddressOnlyAfterAFailedLookup) {
  const struct {
    upnp::PortMappingOutcome answer;
    std::uint8_t lookup;
    std::uint32_t published;  // the state's address afterwards
  } cases[] = {
      {{upnp::OutcomeKind::Mapped, external_address::Ipv4{1, 2, 3, 4}, {}},
       static_cast<std::uint8_t>(external_address::LookupState::Failed), external_address::ipv4_cell({1, 2, 3, 4})},
      {{upnp::OutcomeKind::Mapped, external_address::Ipv4{1, 2, 3, 4}, {}},
       static_cast<std::uint8_t>(external_address::LookupState::Succeeded), 0},
      {{upnp::OutcomeKind::MappedBehindNat, external_address::Ipv4{100, 64, 1, 1}, {}},
       static_cast<std::uint8_t>(external_address::LookupState::Failed), 0},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<external_address::ExternalAddressState>();
    state->last_lookup = c.lookup;
    UpnpMapping mapping;
    mapping.external = state;
    report_mapping_run(mapping, {{8888, c.answer}, {7777, c.answer}});
    EXPECT_EQ(state->current.load(), c.published);
    EXPECT_EQ(state->upnp_reported.load(), c.answer.kind == upnp::OutcomeKind::Mapped ? external_address::ipv4_cell({1, 2, 3, 4}) : 0u);
  }
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::periodic_tasks
