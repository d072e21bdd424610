// The management lists and channel routes over the real binary, signed in with a password: a
// thousand logged-in clients paged through the online list in the default order and sorted by
// speed, each seen exactly once; a login between two pages makes the old cursor expire; the
// registered-channel and MOTD changes show on the channel list; bad input changes nothing; a saved
// server name shows in the online list's server column, the login answer and the message of the
// day's server line at once, without a restart.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace admin_management_lists_end_to_end {

using namespace test_helpers;

constexpr std::size_t kClients = 1000;

// The values of one key in a page body, in order (string values only).
std::vector<std::string> string_values(const std::string& body, std::string_view key) {
  std::vector<std::string> values;
  const std::string marker = "\"" + std::string(key) + "\":\"";
  for (auto at = body.find(marker); at != std::string::npos; at = body.find(marker, at)) {
    at += marker.size();
    const auto end = body.find('"', at);
    values.push_back(body.substr(at, end - at));
    at = end;
  }
  return values;
}

std::optional<std::string> next_cursor(const std::string& body) {
  const auto values = string_values(body, "nextCursor");
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::uint64_t total_count(const std::string& body) {
  const auto at = body.find("\"totalCount\":");
  if (at == std::string::npos) return 0;
  return std::stoull(body.substr(at + 13));
}

std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += {'%', kDigits[c >> 4], kDigits[c & 15]};
    }
  }
  return out;
}

class AdminManagementListsEndToEnd : public LoopbackServerTest {
 protected:
  void sign_in() {
    std::string failure;
    session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
  }
  HttpAnswer send(std::string_view method, std::string_view target, std::string_view body = {}) {
    return http_request(admin_port, method, target, session, body);
  }

  // Logs the clients in at once: every login is sent before the first answer is read.
  void log_in_clients(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto client = std::make_unique<LoopbackFrameConnection>(port);
      ASSERT_TRUE(client->connected());
      const std::string name = "user" + std::to_string(1000 + i);
      ASSERT_TRUE(client->send(2, name + " pw 6699 \"e2e-client 1.0\" " + std::to_string(i % 11)));
      clients.push_back(std::move(client));
    }
    for (auto& client : clients) {
      const auto ack = next_of_type(*client, 3, std::chrono::seconds(30));
      ASSERT_TRUE(ack) << server->err_text();
    }
  }

  // Every row name of the list, following nextCursor to the end; the totals of every page.
  std::vector<std::string> walk(const std::string& first_target, std::vector<std::uint64_t>& totals) {
    std::vector<std::string> names;
    std::string target = first_target;
    for (int page = 0; page < 100; ++page) {
      const HttpAnswer answer = send("GET", target);
      EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
      if (answer.status != 200) break;
      for (auto& name : string_values(answer.body, "name")) names.push_back(std::move(name));
      totals.push_back(total_count(answer.body));
      const auto cursor = next_cursor(answer.body);
      if (!cursor) break;
      target = first_target + "&cursor=" + percent_encoded(*cursor);
    }
    return names;
  }

  void expect_every_client_once(const std::vector<std::string>& names, const std::vector<std::uint64_t>& totals) {
    std::map<std::string, int> seen;
    for (const auto& name : names) seen[name] += 1;
    std::size_t clients_seen = 0;
    for (const auto& [name, times] : seen) {
      EXPECT_EQ(times, 1) << name;
      if (name.starts_with("user")) clients_seen += 1;
    }
    EXPECT_EQ(clients_seen, kClients);
    // The console user may be listed too, once.
    EXPECT_LE(names.size(), kClients + 1);
    for (const auto total : totals) EXPECT_EQ(total, names.size());
  }

  std::vector<std::string> session;
  std::vector<std::unique_ptr<LoopbackFrameConnection>> clients;
};

TEST_F(AdminManagementListsEndToEnd, AThousandClientsArePagedThroughExactlyOnce) {
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.max_sessions = 65535;
    settings.max_connections_per_ip = 0;
    settings.login_timeout = open_nap_settings::LoginTimeout{600, 0};
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(log_in_clients(kClients));

  // Without the cookie: 401 from the authentication layer, before the list is read.
  const HttpAnswer anonymous = http_request(admin_port, "GET", "/api/v1/admin/users/online");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body.find("rows"), std::string::npos);

  std::vector<std::uint64_t> totals;
  const auto by_name = walk("/api/v1/admin/users/online?limit=200", totals);
  ASSERT_NO_FATAL_FAILURE(expect_every_client_once(by_name, totals));
  EXPECT_GE(totals.size(), 5u);
  // The default order is the folded name's.
  EXPECT_TRUE(std::is_sorted(by_name.begin(), by_name.end(), [](const std::string& a, const std::string& b) {
    std::string la = a, lb = b;
    std::transform(la.begin(), la.end(), la.begin(), ::tolower);
    std::transform(lb.begin(), lb.end(), lb.begin(), ::tolower);
    return la < lb;
  }));

  totals.clear();
  const auto by_speed = walk("/api/v1/admin/users/online?limit=200&sort=speed", totals);
  ASSERT_NO_FATAL_FAILURE(expect_every_client_once(by_speed, totals));

  // A login between two pages: the old cursor has expired.
  const HttpAnswer first = send("GET", "/api/v1/admin/users/online?limit=100");
  ASSERT_EQ(first.status, 200);
  const auto cursor = next_cursor(first.body);
  ASSERT_TRUE(cursor);
  const std::string follow = "/api/v1/admin/users/online?limit=100&cursor=" + percent_encoded(*cursor);
  EXPECT_EQ(send("GET", follow).status, 200);
  auto late = log_in("latecomer");
  const HttpAnswer stale = send("GET", follow);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body, R"({"error":"expired_cursor"})");

  // A cursor with one hexadecimal digit changed, and the query checks.
  std::string altered = *cursor;
  altered.back() = altered.back() == '0' ? '1' : '0';
  const struct {
    std::string target;
    std::string body;
  } refusals[] = {
      {"/api/v1/admin/users/online?limit=100&cursor=" + percent_encoded(altered), R"({"error":"invalid_cursor"})"},
      {"/api/v1/admin/users/online?limit=50", R"({"error":"invalid_limit"})"},
      {"/api/v1/admin/users/online?filter=" + std::string(129, 'a'), R"({"error":"invalid_filter"})"},
      {"/api/v1/admin/users/online?sort=Name", R"({"error":"invalid_sort"})"},
      {"/api/v1/admin/users/online?sort=name&direction=DESC", R"({"error":"invalid_sort"})"},
      {"/api/v1/admin/bans?filter=x", R"({"error":"filter_not_supported"})"},
  };
  for (const auto& refusal : refusals) {
    const HttpAnswer answer = send("GET", refusal.target);
    EXPECT_EQ(answer.status, 400) << refusal.target;
    EXPECT_EQ(answer.body, refusal.body) << refusal.target;
  }
  // A filtered page counts only its matches.
  const HttpAnswer filtered = send("GET", "/api/v1/admin/users/online?filter=USER100?");
  EXPECT_EQ(total_count(filtered.body), 10u) << filtered.body;
  stop();
}

TEST_F(AdminManagementListsEndToEnd, TheServerColumnNamesTheServerByItsSavedName) {
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) { admit_unregistered_users(settings); }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(log_in_clients(1));
  const auto server_names = [&] { return string_values(send("GET", "/api/v1/admin/users/online?filter=user1000").body, "serverName"); };
  for (const std::string name : {"renamed.example", "again.example"}) {
    const HttpAnswer saved =
        save_settings_family(admin_port, session, "server-name", R"({"serverName":")" + name + R"(","displayName":"Hub"})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(server_names(), std::vector<std::string>{name});
  }
  stop();
}

// A client hears the server by the name saved last: the login answer and the server line of the
// message of the day at the next login, while the server runs.
TEST_F(AdminManagementListsEndToEnd, ASavedServerNameReachesTheLoginAnswerAndTheServerLine) {
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) { admit_unregistered_users(settings); }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const HttpAnswer saved =
      save_settings_family(admin_port, session, "server-name", R"({"serverName":"renamed.example","displayName":"Hub"})");
  ASSERT_EQ(saved.status, 200) << saved.body;

  auto later = std::make_unique<LoopbackFrameConnection>(port);
  ASSERT_TRUE(later->send(2, client_login_payload("later")));
  const auto ack = later->next(login_answer_bound());
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->type, 3);
  EXPECT_EQ(ack->payload, "anon@Hub");
  EXPECT_TRUE(heard(*later, 621, "server: renamed.example [Hub]")) << server->err_text();
  stop();
}

TEST_F(AdminManagementListsEndToEnd, RegisteredChannelsAndMotdShowOnTheChannelList) {
  ASSERT_NO_FATAL_FAILURE(prepare([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.force_enter.rules = {
        open_nap_settings::ForceEnterRule{"lobby", {open_nap_settings::ForceEnterLevel::user}}};
    // Names as typed: with channel names given a "#", "Room" would be registered as "#Room".
    settings.prepend_channel_hash = false;
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  const std::string registered = "/api/v1/admin/channels/registered";
  const auto channel_list = [&] { return send("GET", "/api/v1/admin/channels?limit=500").body; };

  const HttpAnswer created =
      send("POST", registered, R"({"name":"Room","topic":"first topic","private":false,"minLevel":"user"})");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body, R"({"channel":"Room"})");
  EXPECT_NE(channel_list().find(R"("id":"Room","name":"Room","capacity":100,)"), std::string::npos) << channel_list();
  EXPECT_EQ(send("POST", registered, R"({"name":"room","topic":"x","private":false,"minLevel":"user"})").status, 409);

  const HttpAnswer changed = send(
      "PUT", registered, R"({"name":"Room","topic":"second topic","private":true,"minLevel":"moderator","memberLimit":7})");
  EXPECT_EQ(changed.status, 200) << changed.body;
  const std::string after_change = channel_list();
  EXPECT_NE(after_change.find(R"("capacity":7,"requiredLevelName":"Moderator","requiredLevel":"moderator","private":true,)"),
            std::string::npos)
      << after_change;
  EXPECT_NE(after_change.find(R"("topic":"second topic")"), std::string::npos);

  const HttpAnswer motd = send("PUT", "/api/v1/admin/channels/Room/motd", R"({"motd":"hello there"})");
  EXPECT_EQ(motd.status, 200) << motd.body;
  EXPECT_NE(channel_list().find(R"("motd":"hello there","motdEditable":true,)"), std::string::npos) << channel_list();

  // A channel that is not registered has no MOTD to set; a force-enter channel is not removed;
  // a topic one byte over the limit in UTF-8 only is refused.
  const HttpAnswer adhoc = send("PUT", "/api/v1/admin/channels/adhoc/motd", R"({"motd":"x"})");
  EXPECT_EQ(adhoc.status, 404);
  EXPECT_EQ(adhoc.body, R"({"error":"channel_not_found"})");
  const HttpAnswer forced = send("DELETE", registered, R"({"name":"LOBBY"})");
  EXPECT_EQ(forced.status, 409);
  EXPECT_EQ(forced.body, R"({"error":"channel_used_by_force_enter"})");
  const std::string before_refusals = channel_list();
  const auto limit_at = before_refusals.find("\"payloadLimit\":");
  ASSERT_NE(limit_at, std::string::npos);
  const std::uint64_t limit = std::stoull(before_refusals.substr(limit_at + 15));
  // "Room", a blank, then ASCII up to one byte below the limit and one kana (2 bytes in CP932,
  // 3 in UTF-8).
  const std::string topic = std::string(limit - 5 - 2, 'a') + "\xE3\x81\x82";
  const HttpAnswer too_large = send(
      "PUT", registered, R"({"name":"Room","topic":")" + topic + R"(","private":false,"minLevel":"user"})");
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body, R"({"error":"payload_too_large","limit":)" + std::to_string(limit) + R"(,"size":)" +
                                std::to_string(limit + 1) + "}");
  EXPECT_EQ(channel_list().find(topic), std::string::npos);

  const HttpAnswer removed = send("DELETE", registered, R"({"name":"Room"})");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(channel_list().find(R"("name":"Room")"), std::string::npos) << channel_list();
  EXPECT_EQ(send("DELETE", registered, R"({"name":"Room"})").status, 404);

  // The other lists answer pages; the start-up registration is not supported here.
  EXPECT_TRUE(send("GET", "/api/v1/admin/bans").body.starts_with(R"({"rows":[],"nextCursor":null,"totalCount":0,)"));
  EXPECT_TRUE(send("GET", "/api/v1/admin/linked-servers").body.starts_with(R"({"rows":[],"nextCursor":null,)"));
  EXPECT_EQ(send("GET", "/api/v1/admin/users/registered").status, 200);
  EXPECT_EQ(send("GET", "/api/v1/admin/startup-registration").body, R"({"supported":false})");
  EXPECT_EQ(send("PUT", "/api/v1/admin/startup-registration", R"({"enabled":true})").body, R"({"supported":false})");
  stop();
}

}  // namespace admin_management_lists_end_to_end
}  // namespace korvane::end_to_end
