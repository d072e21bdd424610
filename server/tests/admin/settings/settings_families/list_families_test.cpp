// The families whose values span the record and a list or row of their own (user-id blacklist,
// password rules, filename block list, channel): what each refusal answers, that a stale
// revision changes neither the stored nor the running list, and what a save puts in place.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "family_routes_fixture.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminResponse;
using fixture::FamilyRoutesTest;

// Holds the first save it is offered between that save's commit and the rest of its apply (the
// running list not yet swapped) until released.
class HeldFirstApply final : public open_nap_settings::RuntimeConfigurationSender {
 public:
  bool offer(open_nap_settings::RuntimeConfiguration) override {
    std::unique_lock lock(mutex_);
    if (offers_++ == 0) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return true;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int offers_ = 0;
  bool held_ = false;
  bool released_ = false;
};

class ListFamiliesTest : public FamilyRoutesTest {
 protected:
  AdminResponse put(std::string_view target, std::string body, std::optional<std::string> revision = std::nullopt) {
    return call(handlers, "PUT", target, std::move(body), revision ? *revision : record_revision());
  }
  std::vector<std::string> stored_fragments() {
    return policy_lists::load_user_id_blacklist(*database).value().entries().value();
  }
  std::vector<std::string> stored_denied() {
    return policy_lists::load_password_denylist(*database).value().entries().value();
  }
  std::vector<std::string> stored_filename_rules() {
    auto loaded = filename_blocklist::load_filename_block_rules(*database).value();
    return filename_blocklist::snapshot_filename_block_rules(loaded).value().texts;
  }
  static std::string fragments(bool enabled, std::string_view list) {
    return std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"fragments":)" + std::string(list) + "}";
  }
  static std::string password_rules(bool enabled, int length, std::string_view list) {
    return std::string(R"({"minimumLengthEnabled":)") + (enabled ? "true" : "false") + R"(,"minimumLength":)" +
           std::to_string(length) + R"(,"deniedPasswords":)" + std::string(list) + "}";
  }
  // The channel document as the GET shows it, with one key changed.
  std::string channel(std::string_view key = {}, boost::json::value value = nullptr) {
    auto document = json::parse_to_value(call(handlers, "GET", kRouteChannel).body).value();
    auto& object = document.as_object();
    object.erase("revision");
    if (!key.empty()) object[key] = std::move(value);
    return json::write_sorted(document).value();
  }
};

TEST_F(ListFamiliesTest, AStaleRevisionChangesNeitherTheStoredNorTheRunningList) {
  ASSERT_EQ(put(kRouteUserIdBlacklist, fragments(true, R"(["ab","c"])")).status, 200);
  ASSERT_EQ(put(kRoutePasswordRules, password_rules(true, 5, R"(["secret"])")).status, 200);
  const auto before = stored();
  const std::string stale = std::to_string(before.revision - 1);
  EXPECT_EQ(put(kRouteUserIdBlacklist, fragments(false, R"(["zz"])"), stale).body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(put(kRoutePasswordRules, password_rules(false, 8, R"(["other"])"), stale).status, 412);
  EXPECT_EQ(call(handlers, "PUT", kRouteFilenameBlocklist, R"({"rules":["zz"],"enabled":false})", "7").status, 412);
  EXPECT_EQ(stored_fragments(), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(blacklist->entries().value(), (std::vector<std::string>{"ab", "c"}));
  EXPECT_EQ(stored_denied(), std::vector<std::string>{"secret"});
  EXPECT_EQ(denylist->entries().value(), std::vector<std::string>{"secret"});
  EXPECT_EQ(filenames->snapshot()->revision, 1u);
  EXPECT_TRUE(filenames->enabled());
  EXPECT_EQ(stored().settings, before.settings);
  EXPECT_EQ(stored().revision, before.revision);
}

// Two administrators save a family from the same family revision (the family revision layer in
// front, as the console sees it), for each family that keeps part of its values beside the
// record and makes them live after the commit. The second comes while the first has committed
// but is still applying: it must not pair the first's record with the values from before it, so
// it is refused, and the first's values are the stored and the running ones.
TEST_F(ListFamiliesTest, OfTwoSavesFromOneFamilyRevisionOneWinsWhileTheOtherIsApplying) {
  ASSERT_EQ(put(kRouteUserIdBlacklist, fragments(true, R"(["ab"])")).status, 200);
  ASSERT_EQ(put(kRoutePasswordRules, password_rules(true, 5, R"(["secret"])")).status, 200);
  const std::string retention = std::to_string(stored().settings.retention_days);
  const auto notice_section = [this]() -> std::string {
    auto reader = database->reader();
    auto text = db::read_settings_section_json(*reader, "operator_notices");
    return text && *text ? **text : "";
  };
  const struct {
    std::string_view route;
    std::string first;
    std::string second;
    std::function<void()> expect_first_stands;
  } cases[] = {
      {kRouteUserIdBlacklist, fragments(true, R"(["first"])"), fragments(true, R"(["second"])"),
       [&] {
         EXPECT_EQ(stored_fragments(), std::vector<std::string>{"first"});
         EXPECT_EQ(blacklist->entries().value(), std::vector<std::string>{"first"});
       }},
      {kRoutePasswordRules, password_rules(true, 5, R"(["first"])"), password_rules(true, 5, R"(["second"])"),
       [&] {
         EXPECT_EQ(stored_denied(), std::vector<std::string>{"first"});
         EXPECT_EQ(denylist->entries().value(), std::vector<std::string>{"first"});
       }},
      // The first only turns the running switch off; the second, read beside the old switch,
      // would keep it on and change the retention.
      {kRouteLogging, R"({"retentionDays":)" + retention + R"(,"wallopServerBans":false})",
       R"({"retentionDays":)" + retention + R"(1,"wallopServerBans":true})",
       [&] {
         EXPECT_EQ(std::to_string(stored().settings.retention_days), retention);
         EXPECT_EQ(notice_section(), R"({"wallopServerBans":false})");
         EXPECT_FALSE(notices.wallop_server_bans());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto held = std::make_shared<HeldFirstApply>();
    admin_http::Router router = settings_family_router();
    router.extension(std::make_shared<const open_nap_settings::OpenNapSettingsControl>(*database, held));
    router.extension(std::make_shared<const open_nap_settings::OperatorNoticeSettings>(notices));
    router.extension(std::make_shared<const UserIdBlacklistHandle>(UserIdBlacklistHandle{blacklist}));
    router.extension(std::make_shared<const PasswordDenyListHandle>(PasswordDenyListHandle{denylist}));
    router.layer(family_revision_layer);
    const admin_http::AdminService service = std::move(router).into_service();
    const std::string family_revision = revision_in(call(service, "GET", c.route));
    ASSERT_FALSE(family_revision.empty());

    auto first = std::async(std::launch::async, [&] { return call(service, "PUT", c.route, c.first, family_revision); });
    held->wait_until_held();
    auto second =
        std::async(std::launch::async, [&] { return call(service, "PUT", c.route, c.second, family_revision); });
    // Time enough for the second to answer before the first is through, were it not held back.
    (void)second.wait_for(std::chrono::milliseconds(500));
    held->release();
    const AdminResponse won = first.get();
    const AdminResponse lost = second.get();
    EXPECT_EQ(won.status, 200) << won.body;
    EXPECT_EQ(lost.status, 412) << lost.body;
    EXPECT_EQ(lost.body, R"({"error":"revision_conflict"})");
    c.expect_first_stands();
  }
}

TEST_F(ListFamiliesTest, TextListsKeepFirstOccurrencesAndRefuseAnEmptyEntry) {
  const std::string revision = record_revision();
  const AdminResponse saved = put(kRouteUserIdBlacklist, fragments(false, R"(["x","X","x"," "])"));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"revision":)" + std::to_string(std::stoll(revision) + 1) +
                            R"(,"enabled":false,"fragments":["x","X"," "]})");
  EXPECT_EQ(stored_fragments(), (std::vector<std::string>{"x", "X", " "}));
  EXPECT_FALSE(stored().settings.user_id_blacklist_enabled);

  const AdminResponse rules = put(kRoutePasswordRules, password_rules(false, 1, R"(["abc","ABC","abc"])"));
  ASSERT_EQ(rules.status, 200) << rules.body;
  EXPECT_TRUE(rules.body.ends_with(R"(,"minimumLengthEnabled":false,"minimumLength":1,"deniedPasswords":["abc","ABC"]})"))
      << rules.body;
  EXPECT_EQ(control->cells().password_minimum_length->load(), 0u);
  EXPECT_EQ(put(kRoutePasswordRules, password_rules(true, 255, "[]")).status, 200);
  EXPECT_EQ(control->cells().password_minimum_length->load(), 255u);
  EXPECT_TRUE(denylist->entries().value().empty());

  const auto before = stored();
  const struct {
    std::string name;
    std::string_view target;
    std::string body;
    int status;
    std::string reply;
  } refusals[] = {
      {"an empty fragment", kRouteUserIdBlacklist, fragments(true, R"(["a",""])"), 422,
       R"({"error":"invalid_user_id_fragment"})"},
      {"a minimum length of 0, rule off", kRoutePasswordRules, password_rules(false, 0, R"(["a"])"), 422,
       R"({"error":"invalid_minimum_length"})"},
      {"an empty denied password", kRoutePasswordRules, password_rules(true, 5, R"(["a",""])"), 422,
       R"({"error":"invalid_password_deny_entry"})"},
      {"a minimum length of 256", kRoutePasswordRules, password_rules(true, 256, "[]"), 422,
       "Failed to deserialize the JSON body"},
      {"no If-Match", kRouteUserIdBlacklist, fragments(true, "[]"), 428, R"({"error":"if_match_required"})"},
  };
  for (const auto& r : refusals) {
    const AdminResponse reply =
        r.status == 428 ? call(handlers, "PUT", r.target, r.body) : put(r.target, r.body);
    EXPECT_EQ(reply.status, r.status) << r.name;
    EXPECT_TRUE(reply.body.starts_with(r.reply)) << r.name << ": " << reply.body;
  }
  EXPECT_EQ(stored().revision, before.revision);
  EXPECT_EQ(stored_fragments(), (std::vector<std::string>{"x", "X", " "}));
  EXPECT_TRUE(stored_denied().empty());
}

TEST_F(ListFamiliesTest, FilenameRulesAreCheckedInOrderAndSavedWithTheSwitch) {
  const struct {
    std::string rules;
    std::string reply;
  } refusals[] = {
      {R"(["ok","\u3042"])", R"({"error":"filename_block_rule_too_short"})"},
      {R"(["a"])", R"({"error":"filename_block_rule_too_short"})"},
      {R"(["   "])", R"({"error":"invalid_filename_blocklist_settings"})"},
      {R"(["\ud83d\ude00x","a"])", R"({"error":"invalid_filename_blocklist_settings"})"},
  };
  for (const auto& r : refusals) {
    const AdminResponse reply =
        call(handlers, "PUT", kRouteFilenameBlocklist, R"({"rules":)" + r.rules + R"(,"enabled":true})", "1");
    EXPECT_EQ(reply.status, 400) << r.rules;
    EXPECT_EQ(reply.body, r.reply) << r.rules;
  }
  EXPECT_EQ(filenames->snapshot()->revision, 1u);

  const std::int64_t record = stored().revision;
  const AdminResponse saved = call(handlers, "PUT", kRouteFilenameBlocklist,
                                   R"({"rules":["ab"," ab ","\u3042\u3044","cd"],"enabled":false})", "\"1\"");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "{\"revision\":2,\"rules\":[\"ab\",\"\xE3\x81\x82\xE3\x81\x84\",\"cd\"],\"enabled\":false}");
  EXPECT_FALSE(filenames->enabled());
  EXPECT_EQ(stored().revision, record + 1);
  EXPECT_FALSE(stored().settings.filename_blocklist_enabled);
  EXPECT_EQ(stored_filename_rules(), (std::vector<std::string>{"ab", "\xE3\x81\x82\xE3\x81\x84", "cd"}));
  // The record's revision is not this family's: another family's save in between is no conflict.
  ASSERT_EQ(call(handlers, "PUT", kRouteMsgServ, R"({"enabled":true})", record_revision()).status, 200);
  const AdminResponse emptied =
      call(handlers, "PUT", kRouteFilenameBlocklist, R"({"rules":[],"enabled":true})", "2");
  EXPECT_EQ(emptied.body, R"({"revision":3,"rules":[],"enabled":true})");
  EXPECT_TRUE(stored_filename_rules().empty());
}

TEST_F(ListFamiliesTest, ChannelRevisionsAndLimits) {
  const auto before = stored();
  const std::uint64_t policy = policy_control->held()->revision;
  const struct {
    std::string name;
    std::string body;
    int status;
  } refusals[] = {
      {"a stale policy revision", channel("policyRevision", policy - 1), 412},
      {"a membership cap of 16", channel("userChannelMembershipCap", 16), 400},
      {"a server cap of 1024", channel("serverChannelCountCap", 1024), 400},
      {"an anonymous cap of 1", channel("anonymousUserCap", 1), 400},
      {"a message limit of 0", channel("channelMessageByteLimit", 0), 400},
      {"a membership cap of 256", channel("userChannelMembershipCap", 256), 422},
      {"a reserved alias", channel("inviteAlias", "Invite"), 400},
      {"an alias with a blank", channel("inviteAlias", "in vite"), 400},
      {"a flood mute of 0, flood off", [&] {
         auto d = json::parse_to_value(channel("chatFloodMuteMinutes", 0)).value();
         d.as_object()["chatFloodEnabled"] = false;
         return json::write_sorted(d).value();
       }(), 400},
      {"a log retention of 0", channel("channelLogRetentionDays", 0), 400},
      {"a level twice", channel("forceEnterRules", json::parse_to_value(
           R"([{"channelName":"#a","levels":["user","user"]}])").value()), 400},
      {"an unknown key", channel("chatFlood", true), 422},
  };
  for (const auto& r : refusals) {
    const AdminResponse reply = put(kRouteChannel, r.body);
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
  }
  EXPECT_EQ(call(handlers, "PUT", kRouteChannel, channel(), std::to_string(before.revision - 1)).status, 412);
  EXPECT_EQ(stored().settings, before.settings);
  EXPECT_EQ(policy_control->held()->revision, policy);

  auto document = json::parse_to_value(channel("userChannelMembershipCap", 15)).value();
  auto& object = document.as_object();
  object["serverChannelCountCap"] = 1023;
  object["inviteAlias"] = "  Hello ";
  object["anonymousUserCap"] = 2;
  const AdminResponse saved = put(kRouteChannel, json::write_sorted(document).value());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(saved.body.starts_with(R"({"revision":)" + std::to_string(before.revision + 1) +
                                     R"(,"showOperators":false,"inviteAlias":"Hello","policyRevision":)" +
                                     std::to_string(policy + 1) +
                                     R"(,"userChannelMembershipCap":15,"serverChannelCountCap":1023,)"))
      << saved.body;
  EXPECT_EQ(policy_control->held()->revision, policy + 1);
  EXPECT_EQ(policy_control->held()->anonymous_user_cap, 2);
  EXPECT_EQ(call(handlers, "GET", kRouteChannel).body, saved.body);
  EXPECT_EQ(stored().settings.invite_alias, "Hello");
}

}  // namespace
}  // namespace korvane::admin_settings_families
