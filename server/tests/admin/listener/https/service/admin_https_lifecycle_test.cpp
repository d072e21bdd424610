// The certificate service's lifecycle: the manual-run gate, switching on and off, installing the
// stored certificates (unchanged sets left alone, unopenable or expired ones left out), the
// start-up restore with an unreadable document, the tick, and the status snapshot.

#include <gtest/gtest.h>

#include "admin_https_test_support.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::admin_https {
namespace {

using testing::certificate_route;
using testing::hosts_route;
using testing::reply;
using R = AdminHttpsResult;
using Kind = AdminHttpsErrorKind;
using Tick = std::expected<std::optional<R>, AdminHttpsError>;

class AdminHttpsLifecycleTest : public testing::AdminHttpsFixture {
 protected:
  // A stored certificate for `host` from `pair`, sealed as a run would store it.
  StoredCertificate stored_certificate(const std::string& host, const test_helpers::TestKeyPair& pair,
                                       std::int64_t checked_at) {
    const auto prepared = build_certified_key(pair.chain_pem, pair.key_pem, host, checked_at).value();
    return {host,
            prepared.fingerprint,
            prepared.not_after,
            checked_at,
            seal_stored_secret(link->database(), pair.chain_pem).value(),
            seal_stored_secret(link->database(), pair.key_pem).value()};
  }
};

TEST_F(AdminHttpsLifecycleTest, TheManualGateLetsOneRunAMinuteThrough) {
  struct Step {
    std::int64_t at;
    std::optional<std::int64_t> too_soon;  // seconds to wait, or none: passes
  };
  const std::vector<Step> steps = {{now, std::nullopt},      {now + 30, 30}, {now + 59, 1},
                                   {now + 60, std::nullopt}, {now + 70, 50}, {now + 120, std::nullopt}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at - now);
    const auto gate = service->pass_manual_check_gate(step.at);
    if (step.too_soon) {
      EXPECT_EQ(gate, std::unexpected(AdminHttpsError{Kind::TooSoon, *step.too_soon}));
    } else {
      EXPECT_TRUE(gate.has_value());
    }
  }
  // A manual run refused as disabled has passed the gate: the next one is too soon.
  link_hosts({"a.test.example"});
  EXPECT_EQ(service->manual_run(now + 200, true), std::unexpected(AdminHttpsError{Kind::Disabled}));
  EXPECT_EQ(service->manual_run(now + 210, false), std::unexpected(AdminHttpsError{Kind::TooSoon, 50}));
}

TEST_F(AdminHttpsLifecycleTest, SwitchingOnNeedsALinkAndRunsOneCheck) {
  EXPECT_EQ(service->set_enabled(true, now), std::unexpected(AdminHttpsError{Kind::NotLinked}));
  EXPECT_FALSE(document().enabled);
  EXPECT_FALSE(serving->snapshot().enabled);

  link_hosts({"admin.test.example"});
  const auto pair = ca.issue("DNS:admin.test.example", now - 60, now + 86400);
  transport->routes[hosts_route()] = {
      listed({{"admin.test.example", std::make_pair("issued", fingerprint(pair, "admin.test.example", now))}})};
  transport->routes[certificate_route("GET", "admin.test.example")] = {issued(pair)};
  const auto status = service->set_enabled(true, now);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(document().enabled);
  EXPECT_EQ(status->serving, "https");
  ASSERT_TRUE(status->certificate.has_value());
  EXPECT_EQ(status->certificate->host, "admin.test.example");
  EXPECT_EQ(status->last_result->code, "received");
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS enabled=true\n"), std::string::npos);
  EXPECT_EQ(serving_mode(*serving, now), ServingMode::Https);

  // Within the minute the gate holds: a second switch on runs no check.
  transport->sent.clear();
  ASSERT_TRUE(service->set_enabled(true, now + 10).has_value());
  EXPECT_TRUE(transport->sent.empty());

  // Off needs no link and keeps the installed set.
  unlink();
  const auto off = service->set_enabled(false, now + 20);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->serving, "off");
  EXPECT_EQ(serving_mode(*serving, now + 20), ServingMode::Off);
  EXPECT_NE(serving->snapshot().installed, nullptr);
}

TEST_F(AdminHttpsLifecycleTest, InstallServesWhatStillValidatesAndSkipsAnUnchangedSet) {
  link_hosts({"a.test.example", "b.test.example", "c.test.example"});
  const auto a = ca.issue("DNS:a.test.example", now - 60, now + 86400);
  const auto b = ca.issue("DNS:b.test.example", now - 7200, now - 10);  // expired since it was stored
  const auto c = ca.issue("DNS:c.test.example", now - 60, now + 86400);
  Stored stored;
  stored.enabled = true;
  host_entry(stored, "a.test.example").certificate = stored_certificate("a.test.example", a, now);
  host_entry(stored, "b.test.example").certificate = stored_certificate("b.test.example", b, now - 100);
  auto unopenable = stored_certificate("c.test.example", c, now);
  unopenable.key = "AAAA" + unopenable.key.substr(4);
  host_entry(stored, "c.test.example").certificate = unopenable;
  service->install(stored, now);
  const auto installed = installed_hosts(*serving);
  ASSERT_TRUE(installed.has_value());
  ASSERT_EQ(installed->hosts.size(), 1u);
  EXPECT_EQ(installed->hosts[0].first, "a.test.example");
  EXPECT_EQ(installed->primary, "a.test.example");
  EXPECT_NE(
      lines.str().find("KORVANE_ADMIN_HTTPS_DEGRADED stage=install host=b.test.example result=invalid_certificate\n"),
      std::string::npos);
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS_DEGRADED stage=install host=c.test.example result=storage_failed\n"),
            std::string::npos);

  // The same document with the same hosts changes nothing: the set is the one already there.
  const auto before = serving->snapshot().installed;
  lines.str("");
  host_entry(stored, "b.test.example").certificate.reset();
  host_entry(stored, "c.test.example").certificate.reset();
  service->install(stored, now);
  EXPECT_EQ(serving->snapshot().installed, before);

  // Unlinked: nothing installed at all.
  unlink();
  service->install(stored, now);
  EXPECT_EQ(serving->snapshot().installed, nullptr);
  EXPECT_TRUE(service->served_host_names().empty());
}

TEST_F(AdminHttpsLifecycleTest, AnUnreadableDocumentHoldsARestoreUntilATickReadsIt) {
  link_hosts({"a.test.example"});
  put("admin_https", R"({"enabled":"yes"})");
  service->restore(now);
  EXPECT_TRUE(serving->snapshot().unreadable);
  EXPECT_EQ(serving_mode(*serving, now), ServingMode::Refused);
  EXPECT_NE(lines.str().find("KORVANE_ADMIN_HTTPS_DEGRADED stage=restore result=storage_failed\n"), std::string::npos);
  EXPECT_EQ(service->tick(now), std::unexpected(AdminHttpsError{Kind::Storage}));
  EXPECT_EQ(row("admin_https")->json, R"({"enabled":"yes"})");  // never rewritten

  put("admin_https", R"({"enabled":false})");
  EXPECT_EQ(service->tick(now + 1), Tick(std::nullopt));
  EXPECT_FALSE(serving->snapshot().unreadable);
  EXPECT_EQ(serving_mode(*serving, now + 1), ServingMode::Off);
}

TEST_F(AdminHttpsLifecycleTest, TheTickRunsADueCheckOrANewHostsCheckAtOnce) {
  link_hosts({"a.test.example"});
  transport->routes[hosts_route()] = {listed({{"a.test.example", std::nullopt}})};
  EXPECT_EQ(service->tick(now), Tick(std::nullopt));  // off: nothing
  enable_document();
  EXPECT_EQ(service->tick(now), Tick(R::not_requested));   // never checked
  EXPECT_EQ(service->tick(now + 10), Tick(std::nullopt));  // due in a day
  link_hosts({"a.test.example", "b.test.example"});        // b has no entry yet
  transport->routes[hosts_route()] = {listed({{"a.test.example", std::nullopt}, {"b.test.example", std::nullopt}})};
  EXPECT_EQ(service->tick(now + 20), Tick(R::not_requested));
}

TEST_F(AdminHttpsLifecycleTest, TheStatusShowsRowsTimesAndTheQuota) {
  link_hosts({"a.test.example", "b.test.example"});
  Stored stored;
  stored.enabled = true;
  host_entry(stored, "a.test.example").certificate = StoredCertificate{"a.test.example", "00", 0, 0, "", ""};
  host_entry(stored, "a.test.example").remote = StoredRemoteState{RemoteStatus::issued, std::nullopt, 0};
  stored.last_result = StoredResult{R::current, 253402300800};
  stored.apply_not_before = now - 1;
  stored.requests = {now - 2'592'000, now - 2'591'999, now};
  write(stored);
  external = false;
  auto status = service->status(now).value();
  EXPECT_EQ(status.service, "https://api.example");
  EXPECT_TRUE(status.linked);
  EXPECT_EQ(status.fqdn, "a.test.example");
  EXPECT_EQ(status.serving, "not_external");
  ASSERT_TRUE(status.certificate.has_value());
  EXPECT_EQ(status.certificate->not_after, "1970-01-01T00:00:00Z");
  EXPECT_EQ(status.certificate->received_at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(status.remote->status, "issued");
  ASSERT_EQ(status.hosts.size(), 2u);
  EXPECT_TRUE(status.hosts[0].primary);
  EXPECT_FALSE(status.hosts[1].primary);
  EXPECT_FALSE(status.hosts[1].certificate || status.hosts[1].remote || status.hosts[1].last_result);
  EXPECT_EQ(status.last_result->at, "");
  EXPECT_EQ(status.next_check_at, dynvale_client::format_utc_timestamp(now));  // never checked: now
  EXPECT_EQ(status.apply_not_before, std::nullopt);                            // in the past
  EXPECT_EQ(status.quota_required, 1);
  EXPECT_EQ(status.quota_recent, 2);

  external = true;
  EXPECT_EQ(service->status(now)->serving, "off");  // the serving state is not switched on
  serving->set_enabled(true);
  EXPECT_EQ(service->status(now)->serving, "refused");  // nothing installed
  stored.enabled = false;
  write(stored);
  status = service->status(now).value();
  EXPECT_EQ(status.serving, "off");
  EXPECT_EQ(status.next_check_at, std::nullopt);
}

}  // namespace
}  // namespace korvane::admin_https
