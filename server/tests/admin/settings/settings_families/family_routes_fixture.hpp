#pragma once
// The fixture of the settings family route tests: a real main database with a bootstrapped
// record, the running handles the families read (operator notices, the channel runtime policy,
// the filename block list, the user-id blacklist and the password deny list), and the family
// router three ways: the handlers alone, and behind the revision layer with and without the
// running handles; the Dynvale handle is a double whose host snapshot and primary-host answer
// a test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/settings/settings_families/family_revision.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "base/json/value_tree.hpp"
#include "network/dynvale_link/dynvale_handle.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::admin_settings_families::fixture {

// The text `times` times over.
inline std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A registration as a test sets it: its snapshot (or a failing read), the primary-host answer,
// and the hosts it was made primary.
class DynvaleDouble final : public dynvale_link::Dynvale {
 public:
  std::expected<std::optional<dynvale_link::HostSnapshot>, dynvale_link::DynvaleError> host_snapshot() override {
    if (snapshot_fails) return std::unexpected(dynvale_link::DynvaleError{"Store"});
    return snapshot;
  }
  std::expected<void, dynvale_link::DynvaleError> set_primary_host(std::string_view host) override {
    if (primary_error) return std::unexpected(*primary_error);
    made_primary.emplace_back(host);
    if (snapshot) snapshot->primary = std::string(host);
    return {};
  }
  dynvale_link::PortCheckOutcome check_port(std::uint16_t, external_address::ExternalAddressState*) override {
    return dynvale_link::PortCheckOutcome::ProbeFailed;
  }
  std::optional<dynvale_link::HostSnapshot> snapshot;
  bool snapshot_fails = false;
  std::optional<dynvale_link::DynvaleError> primary_error;
  std::vector<std::string> made_primary;
};

class FamilyRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database, "nap.example"));
    control = std::make_shared<const open_nap_settings::OpenNapSettingsControl>(*database, nullptr);
    blacklist = std::make_shared<policy_lists::UserIdBlacklist>(policy_lists::empty_user_id_blacklist(*database));
    ASSERT_TRUE(policy_lists::replace_user_id_blacklist(*blacklist, {"ab", "c"}));
    denylist = std::make_shared<policy_lists::PasswordDenyList>(policy_lists::empty_password_denylist(*database));
    auto reader = database->reader();
    ASSERT_TRUE(reader);
    auto policy = channel::load_channel_runtime_policy(*reader);
    ASSERT_TRUE(policy);
    policy_control = std::make_shared<const channel::ChannelRuntimePolicyControl>(
        *policy, std::make_shared<std::atomic<bool>>(true));
    auto rule = filename_blocklist::encode_filename_rule_text("ab");
    ASSERT_TRUE(rule);
    filenames = std::make_shared<filename_blocklist::FilenameBlockList>(
        std::vector<filename_blocklist::FilenameBlockRule>{*rule});
    const auto install_running = [&](admin_http::Router& router) {
      router.extension(control);
      router.extension(std::make_shared<const open_nap_settings::OperatorNoticeSettings>(notices));
      router.extension(policy_control);
      router.extension(std::shared_ptr<const filename_blocklist::FilenameBlockList>(filenames));
    };
    admin_http::Router running = settings_family_router();
    install_running(running);
    running.layer(family_revision_layer);
    layered_running = std::move(running).into_service();
    admin_http::Router plain = settings_family_router();
    install_running(plain);
    plain.extension(std::make_shared<const UserIdBlacklistHandle>(UserIdBlacklistHandle{blacklist}));
    plain.extension(std::make_shared<const PasswordDenyListHandle>(PasswordDenyListHandle{denylist}));
    plain.extension(std::shared_ptr<dynvale_link::Dynvale>(dynvale));
    handlers = std::move(plain).into_service();
    admin_http::Router tracked = settings_family_router();
    tracked.extension(control);
    tracked.layer(family_revision_layer);
    layered = std::move(tracked).into_service();
  }

  admin_http::AdminResponse call(const admin_http::AdminService& service, std::string method, std::string_view target,
                     std::string body = {}, std::optional<std::string> if_match = std::nullopt, bool admin = true) {
    admin_http::AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(target);
    request.headers.add("Content-Type", "application/json");
    if (if_match) request.headers.add("If-Match", *if_match);
    request.body = std::move(body);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, service(std::move(request)));
  }
  open_nap_settings::LoadedOpenNapSettings stored() {
    return open_nap_settings::load_open_nap_settings(*database).value();
  }
  std::string record_revision() { return std::to_string(stored().revision); }
  static std::string revision_in(const admin_http::AdminResponse& reply) {
    auto document = json::parse_to_value(reply.body);
    if (!document || !document->is_object() || !document->as_object().contains("revision")) return "";
    const auto& revision = document->as_object().at("revision");
    if (revision.is_uint64()) return std::to_string(revision.as_uint64());
    return revision.is_int64() ? std::to_string(revision.as_int64()) : "";
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  open_nap_settings::OperatorNoticeSettings notices{true};
  std::shared_ptr<const open_nap_settings::OpenNapSettingsControl> control;
  std::shared_ptr<filename_blocklist::FilenameBlockList> filenames;
  std::shared_ptr<policy_lists::UserIdBlacklist> blacklist;
  std::shared_ptr<policy_lists::PasswordDenyList> denylist;
  std::shared_ptr<const channel::ChannelRuntimePolicyControl> policy_control;
  std::shared_ptr<DynvaleDouble> dynvale = std::make_shared<DynvaleDouble>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService handlers;
  admin_http::AdminService layered;
  admin_http::AdminService layered_running;  // with the running handles
};

}  // namespace korvane::admin_settings_families::fixture
