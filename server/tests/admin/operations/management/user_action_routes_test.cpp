// The user action routes over a real main database with a backend double: the whole list is
// checked before any user is touched, each user is handled in order with its own result word and
// audit records, the bans act on the user's name or address, and the account routes map their
// results to statuses.

#include "admin/operations/management/routes/user_action_routes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "../../../storage/db/temp_database.hpp"
#include "admin_route_call.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_management {
namespace user_action_routes_test {

using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;
using R = ManagementChangeResult;

using Audited = std::tuple<std::string, std::string, AuditOutcome, std::optional<bool>>;

class AuditTrail : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view, std::string_view action, std::string_view target, AuditOutcome outcome,
                           std::optional<bool> state) override {
    entries.emplace_back(std::string(action), std::string(target), outcome, state);
  }
  std::vector<Audited> entries;
};

// Online users by name with an address each; bans kept as targets; the muzzle of each account
// name flips on every toggle. Every call is one line.
class ActionBackend : public AdminManagementBackend {
 public:
  rt::Awaitable<RegisterUserResult> register_user(std::string, protocol::SecretBytes, std::uint8_t) override {
    co_return RegisterUserResult{};
  }
  rt::Awaitable<RegisteredUserOutcome> set_user_level(std::string name, std::uint8_t level) override {
    calls.push_back("level " + name + " " + std::to_string(level));
    co_return RegisteredUserOutcome::Success;
  }
  rt::Awaitable<AddBanOutcome> add_ban_entry(std::string target, std::optional<std::uint64_t> duration,
                                             std::string reason) override {
    calls.push_back("ban " + target + (duration ? " timed" : "") + " [" + reason + "]");
    if (!bans.insert(target).second) co_return AddBanOutcome::BanExists;
    co_return AddBanOutcome::Success;
  }
  rt::Awaitable<RemoveBanOutcome> remove_ban_entry(std::string, std::string) override {
    co_return RemoveBanOutcome::Unavailable;
  }
  rt::Awaitable<UserChangeOutcome> moderate_online_user(std::string name, OnlineModeration action,
                                                        std::uint8_t level, std::string reason) override {
    calls.push_back("moderate " + name + " " + std::to_string(static_cast<int>(action)) + " " + std::to_string(level) +
                    (reason.empty() ? "" : " [" + reason + "]"));
    if (!online.contains(name)) co_return UserChangeOutcome{R::NotFound, {}};
    if (action == OnlineModeration::Disconnect) online.erase(name);
    if (action == OnlineModeration::ToggleCloak) co_return UserChangeOutcome{R::Done, true};
    co_return UserChangeOutcome{R::Done, {}};
  }
  rt::Awaitable<std::expected<std::optional<std::string>, ManagementChangeResult>> online_user_address(
      std::string name) override {
    const auto found = online.find(name);
    if (found == online.end()) co_return std::unexpected(R::NotFound);
    co_return found->second;
  }
  rt::Awaitable<RegisteredUserOutcome> unregister_user(std::string name) override {
    calls.push_back("unregister " + name);
    co_return RegisteredUserOutcome::Success;
  }
  rt::Awaitable<UserChangeOutcome> toggle_muzzle(std::string name, std::string reason) override {
    if (!reason.empty()) calls.push_back("muzzle " + name + " [" + reason + "]");
    const bool on = muzzled[name] = !muzzled[name];
    co_return UserChangeOutcome{R::Done, on};
  }
  rt::Awaitable<UserChangeOutcome> toggle_registered_cloak(AccountIdBytes) override {
    co_return UserChangeOutcome{R::Rejected, {}};
  }
  rt::Awaitable<ManagementChangeResult> set_registered_friend(AccountIdBytes, bool mark, std::string actor) override {
    calls.push_back("friend " + std::to_string(mark) + " " + actor);
    co_return friend_result;
  }

  std::map<std::string, std::optional<std::string>> online;
  std::set<std::string> bans;
  std::map<std::string, bool> muzzled;
  ManagementChangeResult friend_result = R::Done;
  std::vector<std::string> calls;
};

constexpr std::string_view kAliceId = "6f9619ff-8b86-4011-b42d-00c04fc964ff";
constexpr std::string_view kBobId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view kUnknownId = "00000000-0000-4000-8000-000000000000";

class UserActionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    store("alice", kAliceId, std::nullopt);
    store("bob", kBobId, 0x0702000A);  // 10.0.2.7, first octet in the low byte
    service = management_action_router(std::make_shared<const ManagementActionState>(
                                           ManagementActionState{backend, *database, {audit, *database}}))
                  .into_service();
  }

  void store(std::string name, std::string_view id, std::optional<std::int64_t> last_ipv4) {
    accounts::AccountWrite write;
    write.level = 1;
    write.username = std::move(name);
    write.credential = protocol::SecretBytes(std::string_view("pw"));
    write.created_by = "test";
    write.last_set_by = "test";
    write.new_id = admin::parse_uuid(id).value().bytes;
    if (last_ipv4) write.last_ipv4 = *last_ipv4;
    ASSERT_TRUE(accounts::register_or_update_account(*database, write));
  }

  AdminResponse post(std::string target, std::string body) {
    return testing::call_route(runtime, service, "POST", std::move(target), std::move(body),
                               admin_http::AuthenticatedAdmin{});
  }
  AdminResponse send(std::string method, std::string target) {
    return testing::call_route(runtime, service, std::move(method), std::move(target), "",
                               admin_http::AuthenticatedAdmin{"root"});
  }
  AdminResponse online_action(std::string body) { return post(std::string(kRouteOnlineUserActions), std::move(body)); }
  AdminResponse registered_action(std::string body) {
    return post(std::string(kRouteRegisteredUserActions), std::move(body));
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<AuditTrail> audit = std::make_shared<AuditTrail>();
  std::shared_ptr<ActionBackend> backend = std::make_shared<ActionBackend>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

std::string names_body(std::size_t count) {
  std::string body = R"({"action":"disconnect","names":[)";
  for (std::size_t i = 0; i < count; ++i) body += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
  return body + "]}";
}

TEST(UserActionRules, PlausibleNicknamesAndReasons) {
  for (std::string_view name : {"", "a b", "a!b", "a\"b", "a\tb", "a\u00a0b", " alice", "bob "}) {
    EXPECT_FALSE(is_plausible_nickname(name)) << name;
  }
  for (std::string_view name : {"alice", "\u00dcmit", "\u30e6\u30fc\u30b6\u30fc", "a*b"}) {
    EXPECT_TRUE(is_plausible_nickname(name)) << name;
  }
  EXPECT_EQ(optional_reason_text(false, std::nullopt), "");
  EXPECT_FALSE(optional_reason_text(false, std::string()));
  EXPECT_EQ(optional_reason_text(true, std::nullopt), "");
  EXPECT_EQ(optional_reason_text(true, std::string(" spam ")), " spam ");
  EXPECT_FALSE(optional_reason_text(true, std::string("a\nb")));
}

TEST_F(UserActionRoutesTest, RequestsRefusedBeforeAnyUserIsTouched) {
  const std::string refused[] = {
      R"({"action":"disconnect","names":[]})",
      names_body(501),
      R"({"action":"disconnect","names":["alice","a b"]})",
      R"({"action":"disconnect","names":["alice"],"level":0})",
      R"({"action":"toggleCloak","names":["alice"],"reason":""})",
      R"({"action":"disconnect","names":["alice"],"reason":"line\nbreak"})",
      R"({"action":"setLevel","names":["alice"]})",
      R"({"action":"setLevel","names":["alice"],"level":5})",
      R"({"action":"idBan","names":["alice"],"reason":"line\nbreak"})",
  };
  for (const auto& body : refused) {
    const AdminResponse reply = online_action(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, R"({"error":"invalid_user_action"})") << body;
  }
  for (const auto& body : {std::string(R"({"action":"delete","ids":[]})"),
                           std::string(R"({"action":"setLevel","ids":[")") + std::string(kAliceId) + "\"]}",
                           std::string(R"({"action":"delete","ids":[")") + std::string(kAliceId) +
                               R"("],"reason":"x"})"}) {
    EXPECT_EQ(registered_action(body).status, 400) << body;
  }
  EXPECT_TRUE(backend->calls.empty());
  EXPECT_TRUE(audit->entries.empty());
  // 500 names are taken, each answered on its own.
  const AdminResponse five_hundred = online_action(names_body(500));
  EXPECT_EQ(five_hundred.status, 200);
  EXPECT_EQ(backend->calls.size(), 500u);
}

TEST_F(UserActionRoutesTest, OnlineActionsReportEachUserInOrder) {
  backend->online = {{"alice", "192.0.2.7"}, {"bob", "2001:DB8:0:0::1"}, {"carol", std::nullopt}};
  backend->bans = {"alice!*"};
  // alice is banned already: the conflict is audited and she is still disconnected; ghost is not online.
  const AdminResponse banned = online_action(R"({"action":"idBan","names":["alice","bob","ghost"]})");
  EXPECT_EQ(banned.status, 200);
  EXPECT_EQ(banned.body,
            R"({"results":[{"name":"alice","result":"ok"},{"name":"bob","result":"ok"},)"
            R"({"name":"ghost","result":"not_found"}]})");
  EXPECT_EQ(audit->entries, (std::vector<Audited>{
                                {"admin.ban.add", "alice!*", AuditOutcome::Rejected, std::nullopt},
                                {"admin.user.disconnect", "alice", AuditOutcome::Success, std::nullopt},
                                {"admin.ban.add", "bob!*", AuditOutcome::Success, std::nullopt},
                                {"admin.user.disconnect", "bob", AuditOutcome::Success, std::nullopt},
                            }));
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"ban alice!* []", "moderate alice 0 0", "ban bob!* []",
                                                      "moderate bob 0 0"}));

  // By address: an IPv6-only user in canonical form, the name in the reason; no address: rejected.
  backend->online = {{"bob", "2001:DB8:0:0::1"}, {"carol", std::nullopt}};
  backend->calls.clear();
  audit->entries.clear();
  const AdminResponse by_address =
      online_action(R"({"action":"ipBan","names":["bob","carol","ghost"],"reason":"spam"})");
  EXPECT_EQ(by_address.body,
            R"({"results":[{"name":"bob","result":"ok"},{"name":"carol","result":"rejected"},)"
            R"({"name":"ghost","result":"not_found"}]})");
  // The disconnect tells the user the reason as it was typed.
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"ban *!2001:db8::1 [bob: spam]", "moderate bob 0 0 [spam]"}));

  // A disconnect and a muzzle hand their reason on; without one, none.
  backend->online = {{"alice", "192.0.2.7"}, {"dave", "192.0.2.8"}};
  backend->calls.clear();
  EXPECT_EQ(online_action(R"({"action":"toggleMuzzle","names":["alice"],"reason":"calm down"})").status, 200);
  EXPECT_EQ(online_action(R"({"action":"toggleMuzzle","names":["alice"]})").status, 200);
  EXPECT_EQ(online_action(R"({"action":"disconnect","names":["dave"],"reason":"flooding"})").status, 200);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"moderate alice 1 0 [calm down]", "moderate alice 1 0",
                                                      "moderate dave 0 0 [flooding]"}));

  // A level change audits "<name> <level>"; a toggle passes its state.
  backend->online = {{"alice", "192.0.2.7"}};
  audit->entries.clear();
  EXPECT_EQ(online_action(R"({"action":"setLevel","names":["ghost","alice"],"level":4})").body,
            R"({"results":[{"name":"ghost","result":"not_found"},{"name":"alice","result":"ok"}]})");
  EXPECT_EQ(online_action(R"({"action":"toggleCloak","names":["alice"]})").body,
            R"({"results":[{"name":"alice","result":"ok"}]})");
  EXPECT_EQ(audit->entries, (std::vector<Audited>{
                                {"admin.user.level", "ghost 4", AuditOutcome::Rejected, std::nullopt},
                                {"admin.user.level", "alice 4", AuditOutcome::Success, std::nullopt},
                                {"admin.user.cloak", "alice", AuditOutcome::Success, true},
                            }));
}

TEST_F(UserActionRoutesTest, RegisteredActionsByIdAnsweredInTheirOneForm) {
  // The same account twice: muzzled, then unmuzzled, two records; an id in upper case without
  // hyphens is answered in lower case with them; an unknown id is not audited.
  const std::string body = std::string(R"({"action":"toggleMuzzle","ids":[")") + std::string(kAliceId) +
                           R"(","6F9619FF8B864011B42D00C04FC964FF",")" + std::string(kUnknownId) + "\"]}";
  const AdminResponse toggled = registered_action(body);
  EXPECT_EQ(toggled.status, 200);
  EXPECT_EQ(toggled.body, std::string(R"({"results":[{"id":")") + std::string(kAliceId) + R"(","result":"ok"},)" +
                              R"({"id":")" + std::string(kAliceId) + R"(","result":"ok"},)" + R"({"id":")" +
                              std::string(kUnknownId) + R"(","result":"not_found"}]})");
  EXPECT_EQ(audit->entries, (std::vector<Audited>{{"admin.user.muzzle", "alice", AuditOutcome::Success, true},
                                                  {"admin.user.muzzle", "alice", AuditOutcome::Success, false}}));
  // A muzzle's reason is handed on.
  EXPECT_EQ(registered_action(std::string(R"({"action":"toggleMuzzle","reason":"calm down","ids":[")") +
                              std::string(kAliceId) + "\"]}")
                .status,
            200);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"muzzle alice [calm down]"}));
  backend->calls.clear();

  // The bans do not disconnect; alice has no known address.
  audit->entries.clear();
  const std::string ids = std::string(R"(","ids":[")") + std::string(kAliceId) + "\",\"" + std::string(kBobId) + "\"]}";
  EXPECT_EQ(registered_action(R"({"action":"ipBan)" + ids).body,
            std::string(R"({"results":[{"id":")") + std::string(kAliceId) + R"(","result":"rejected"},{"id":")" +
                std::string(kBobId) + R"(","result":"ok"}]})");
  EXPECT_EQ(registered_action(R"({"action":"idBan)" + ids).status, 200);
  EXPECT_EQ(registered_action(R"({"action":"idBan)" + ids).body,
            std::string(R"({"results":[{"id":")") + std::string(kAliceId) + R"(","result":"conflict"},{"id":")" +
                std::string(kBobId) + R"(","result":"conflict"}]})");
  EXPECT_EQ(backend->calls,
            (std::vector<std::string>{"ban *!10.0.2.7 [bob:]", "ban alice!* []", "ban bob!* []", "ban alice!* []",
                                      "ban bob!* []"}));
  // A refused cloak is audited as a refusal without a state.
  audit->entries.clear();
  EXPECT_EQ(registered_action(std::string(R"({"action":"toggleCloak","ids":[")") + std::string(kBobId) + "\"]}").body,
            std::string(R"({"results":[{"id":")") + std::string(kBobId) + R"(","result":"rejected"}]})");
  EXPECT_EQ(audit->entries,
            (std::vector<Audited>{{"admin.user.cloak", "bob", AuditOutcome::Rejected, std::nullopt}}));
}

TEST_F(UserActionRoutesTest, AccountRemovalAndFriendMark) {
  backend->online = {{"alice", "192.0.2.7"}};
  const std::string base = "/api/v1/admin/users/registered/";
  // Online: unregistered, then disconnected; offline: only the removal is recorded.
  const AdminResponse online = send("DELETE", base + std::string(kAliceId));
  EXPECT_EQ(online.status, 200);
  EXPECT_EQ(online.body, R"({"ok":true})");
  const AdminResponse offline = send("DELETE", base + std::string(kBobId));
  EXPECT_EQ(offline.status, 200);
  const AdminResponse unknown = send("DELETE", base + std::string(kUnknownId));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"registered_user_not_found"})");
  EXPECT_EQ(audit->entries, (std::vector<Audited>{
                                {"admin.user.delete", "alice", AuditOutcome::Success, std::nullopt},
                                {"admin.user.disconnect", "alice", AuditOutcome::Success, std::nullopt},
                                {"admin.user.delete", "bob", AuditOutcome::Success, std::nullopt},
                            }));

  const struct {
    std::string method;
    ManagementChangeResult result;
    int status;
    std::string body;
  } friends[] = {
      {"PUT", R::Done, 200, R"({"isFriend":true})"},
      {"DELETE", R::Done, 200, R"({"isFriend":false})"},
      {"PUT", R::NotFound, 404, R"({"error":"registered_user_not_found"})"},
      {"DELETE", R::Unavailable, 503, R"({"error":"friend_membership_unavailable"})"},
  };
  for (const auto& c : friends) {
    backend->friend_result = c.result;
    const AdminResponse reply = send(c.method, base + std::string(kAliceId) + "/friend");
    EXPECT_EQ(reply.status, c.status) << c.method;
    EXPECT_EQ(reply.body, c.body) << c.method;
  }
  EXPECT_EQ(backend->calls.back(), "friend 0 root");
}

}  // namespace user_action_routes_test
}  // namespace korvane::admin_management
