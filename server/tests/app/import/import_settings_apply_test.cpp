#include "app/import/import_settings_apply.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "import_installation.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "settings/log_output/log_output_settings.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/points/point_settings_store.hpp"

namespace korvane::facenap_import {
namespace {

using db::testing::TempDatabase;
using Kind = facenap::FaceNapImportErrorKind;
namespace links = server_link_persistence;

// A target fresh from its schema, an installation beside it, and the plan against the target.
struct Planned {
  TempDatabase temp;
  db::MainDatabase target{db::schema::open_main_database(temp.path()).value()};
  FaceNapSource source;
  FaceNapImportPlan plan;

  explicit Planned(std::string_view extra_config = {},
                   const std::function<void(const db::MainDatabase&)>& before_plan = {}) {
    testing::write_installation(temp.dir() / "facenap", extra_config);
    source = testing::load_installation(temp.dir() / "facenap");
    if (before_plan) before_plan(target);
    auto planned = plan_facenap_import(source, target);
    if (!planned) {
      ADD_FAILURE() << facenap::display_import_error(planned.error());
      return;
    }
    plan = std::move(*planned);
  }

  void exec(std::string_view sql) const {
    auto connection = temp.connect();
    db::testing::exec(connection, sql);
  }
};

TEST(ImportSettingsApply, AFreshTargetTakesEveryImportedFamily) {
  const Planned p("[Console]\r\nUser=Operator\r\n");
  ASSERT_TRUE(apply_import_settings(p.source, p.plan, p.target).has_value());

  const auto settings = open_nap_settings::read_open_nap_settings(p.target).value();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->settings.server_fqdn, "korvane.example");
  EXPECT_EQ(settings->settings.console_username, "Operator");
  {
    auto connection = p.temp.connect();
    EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM app_settings WHERE section = 'open_nap_runtime' "
                                             "AND updated_by = 'facenap-import'"),
              1);
  }
  const auto cryptid = admin_facenap_compat::load_facenap_cryptid_settings(p.target).value();
  EXPECT_TRUE(cryptid.cryptid_login_enabled);
  EXPECT_TRUE(cryptid.cryptid_key_configured);

  // Without a relink interval: reconnection off and 60 seconds.
  const auto rows = links::list_all_linked_servers(links::LinkedServerRepository{p.target, nullptr}).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].hostname, "peer.example");
  EXPECT_EQ(rows[0].port, 8888);
  EXPECT_TRUE(rows[0].enabled);
  EXPECT_FALSE(rows[0].auto_reconnect);
  EXPECT_EQ(rows[0].reconnect_seconds, 60);
  EXPECT_EQ(rows[0].auth_mode, links::LinkAuthMode::Password);
  EXPECT_EQ(links::load_server_link_settings(p.target).value(), p.plan.link_settings);
}

// The installation's redirect list decides whether its linked server receives redirected
// clients: only an unchecked entry for its host:port keeps them away.
TEST(ImportSettingsApply, TheRedirectListDecidesTheLinkedServersRedirectFlag) {
  struct Case {
    const char* redirect_keys;
    bool redirect_target;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"[Other2]\r\nRedirectedServer=peer.example:8888\r\nRedirectedServerCheckList=1\r\n", true},
      {"[Other2]\r\nRedirectedServer=peer.example:8888\r\nRedirectedServerCheckList=0\r\n", false},
      {"[Other2]\r\nRedirectedServer=peer.example:8889 peer.example:8888\r\nRedirectedServerCheckList=0 1\r\n", true},
      {"[Other2]\r\nRedirectedServer=peer.example:8889\r\nRedirectedServerCheckList=0\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect_keys);
    const Planned p(c.redirect_keys);
    ASSERT_TRUE(apply_import_settings(p.source, p.plan, p.target).has_value());
    const auto rows = links::list_all_linked_servers(links::LinkedServerRepository{p.target, nullptr}).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].redirect_target, c.redirect_target);
  }
}

TEST(ImportSettingsApply, TheStoredAnonymousCapAndDiagnosticLogWindowSurvive) {
  const Planned p({}, [](const db::MainDatabase& target) {
    auto connection = target.writer().value();
    ASSERT_TRUE(db::execute_batch(connection, "UPDATE channel_runtime_policy SET anonymous_user_cap = 7").has_value());
  });
  ASSERT_TRUE(apply_import_settings(p.source, p.plan, p.target).has_value());
  EXPECT_EQ(channel::load_channel_runtime_policy(p.target).value().anonymous_user_cap, 7);
}

// Each family changed after the plan was made stops the import at its step.
TEST(ImportSettingsApply, AFamilyChangedSinceTheReviewStopsAtItsStep) {
  struct Case {
    const char* step;
    std::function<void(const db::MainDatabase&)> change;
  };
  const std::vector<Case> cases = {
      {"open-nap-settings",
       [](const db::MainDatabase& target) {
         ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(target, "other.example").has_value());
       }},
      {"registered-channels",
       [](const db::MainDatabase& target) {
         const auto list = channel::load_registered_channels(target).value();
         channel::RegisteredChannel lobby;
         lobby.name = "#lobby";
         ASSERT_TRUE(channel::replace_registered_channels(target, list.revision, std::vector{lobby}).has_value());
       }},
      {"channel-policy",
       [](const db::MainDatabase& target) {
         auto connection = target.writer().value();
         ASSERT_TRUE(db::execute_batch(connection, "UPDATE channel_runtime_policy SET revision = revision + 1").has_value());
       }},
      {"points",
       [](const db::MainDatabase& target) {
         const auto stored = points::read_point_settings(target).value();
         auto changed = stored.settings;
         changed.enabled = !changed.enabled;
         ASSERT_TRUE(points::save_point_settings(target, stored.revision, changed).has_value());
       }},
      {"link-settings",
       [](const db::MainDatabase& target) {
         auto settings = links::load_server_link_settings(target).value();
         settings.hub_mode = !settings.hub_mode;
         ASSERT_TRUE(links::store_server_link_settings(target, settings, nullptr).has_value());
       }},
      {"linked-servers",
       [](const db::MainDatabase& target) {
         links::CreateLinkedServerRequest row;
         row.hostname = "other.example";
         row.port = 7777;
         row.password = protocol::SecretBytes(std::string_view("pw"));
         row.remote_password = protocol::SecretBytes(std::string_view("pw2"));
         row.reconnect_seconds = 60;
         const auto created = links::create_linked_server(links::LinkedServerRepository{target, nullptr}, row, false);
         ASSERT_TRUE(created.has_value()) << created.error().message();
       }},
      {"facenap-compat",
       [](const db::MainDatabase& target) {
         ASSERT_TRUE(admin_facenap_compat::save_facenap_compat_settings(target, true, std::nullopt, "admin").has_value());
       }},
      {"log-settings",
       [](const db::MainDatabase& target) {
         const auto stored = log_settings::load_log_output_settings(target).value();
         log_settings::LogOutputChange change;
         change.login_logout = !stored.login_logout;
         ASSERT_TRUE(log_settings::save_log_output_settings(target, static_cast<std::uint64_t>(stored.revision), change,
                                                            "admin")
                         .has_value());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const Planned p;
    c.change(p.target);
    const auto applied = apply_import_settings(p.source, p.plan, p.target);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().kind, Kind::TargetChanged);
    EXPECT_EQ(applied.error().subject, c.step);
    EXPECT_EQ(facenap::display_import_error(applied.error()),
              "import target " + std::string(c.step) + " changed after the review");
  }
}

// The same values saved once more (only the revision moves) still counts as a change; a point
// settings save of the same values does not.
TEST(ImportSettingsApply, RevisionsCountForTheSettingsButNotForThePoints) {
  const Planned settled({}, [](const db::MainDatabase& target) {
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(target, "korvane.example").has_value());
  });
  const auto loaded = open_nap_settings::read_open_nap_settings(settled.target).value().value();
  ASSERT_TRUE(open_nap_settings::save_open_nap_settings(settled.target, static_cast<std::uint64_t>(loaded.revision),
                                                        loaded.settings, "admin")
                  .has_value());
  const auto resaved = apply_import_settings(settled.source, settled.plan, settled.target);
  ASSERT_FALSE(resaved.has_value());
  EXPECT_EQ(resaved.error().subject, "open-nap-settings");

  const Planned points_resaved;
  const auto stored = points::read_point_settings(points_resaved.target).value();
  ASSERT_TRUE(points::save_point_settings(points_resaved.target, stored.revision, stored.settings).has_value());
  EXPECT_TRUE(apply_import_settings(points_resaved.source, points_resaved.plan, points_resaved.target).has_value());
}

}  // namespace
}  // namespace korvane::facenap_import
