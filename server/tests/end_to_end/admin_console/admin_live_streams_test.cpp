// The administrator's live view over the real binary: the operation-log stream's snapshot and
// live events, its resumption with Last-Event-ID, the history page behind it and on into the
// run before a restart, the log output
// settings switching login events off for the next stream; the realtime metrics stream and the
// dashboard history counting a real client's login, its bytes and a download it was granted;
// and the event WebSocket: metrics and log subscriptions that show a real client's login, a
// client's channel text on the "channel" stream of a socket whose console user is in the
// channel, the console user's private messages kept unread over a restart until read or closed,
// the close codes of a binary frame and of a bad request, the administrator's password
// change closing a signed-in socket at its next message, and the admin stop closing an open
// socket (1001) and open event streams together.

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/share_settle.hpp"

namespace korvane::end_to_end {
namespace live_streams_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A blocking client of the event WebSocket; every read waits at most five seconds.
class EventSocketClient {
 public:
  bool open(std::uint16_t admin_port, std::optional<std::string> cookie = std::nullopt) {
    boost::system::error_code error;
    ws_.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), admin_port), error);
    if (error) return false;
    timeval limit{5, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string origin = "http://127.0.0.1:" + std::to_string(admin_port);
    ws_.set_option(websocket::stream_base::decorator([origin, cookie](websocket::request_type& request) {
      request.set(beast::http::field::origin, origin);
      if (cookie) request.set(beast::http::field::cookie, *cookie);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(admin_port), "/api/v1/events/ws", error);
    return !error;
  }
  bool send(const std::string& text, bool binary = false) {
    boost::system::error_code error;
    ws_.binary(binary);
    ws_.write(net::buffer(text), error);
    return !error;
  }
  // The next message; none once the socket closed (see close_code) or the time ran out.
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    boost::system::error_code error;
    ws_.read(buffer, error);
    if (error) {
      closed_ = error == websocket::error::closed;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // The next message holding `needle`, skipping others.
  std::optional<std::string> read_until(std::string_view needle) {
    for (;;) {
      auto message = read();
      if (!message || message->find(needle) != std::string::npos) return message;
    }
  }
  bool closed() const { return closed_; }
  std::uint16_t close_code() const { return static_cast<std::uint16_t>(ws_.reason().code); }
  std::string close_reason() const { return std::string(ws_.reason().reason.c_str()); }

 private:
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_{io_};
  bool closed_ = false;
};

class LiveStreamsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_users_in_english(settings);
          // A download request waits out the requester's share settle time; one second keeps
          // the transfer below quick.
          settings.force_enter.share_settle_secs = 1;
        },
        [](const db::MainDatabase& database) {
          store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here", .level = 0}});
        }));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }

  // Waits until the operation log's file holds `needle`: the event went to every live reader
  // before the file writer got it.
  bool logged(std::string_view needle) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(root / "logs" / "operations.jsonl");
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(needle) != std::string::npos) return true;
      ::usleep(20000);
    }
    return false;
  }

  // The cursor ("G:S") of the first event in the text whose JSON holds `needle`.
  static std::string cursor_of(const std::string& text, std::string_view needle) {
    static const std::regex event(R"re(\{"id":"([0-9]+:[0-9]+)"[^\n]*?\})re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), event); it != std::sregex_iterator(); ++it) {
      if (it->str().find(needle) != std::string::npos) return (*it)[1].str();
    }
    return {};
  }
};

// The "onlineUsers" figure of the last status in the text that has one; -1 when none has.
long last_online_users(const std::string& text) { return last_figure(text, "onlineUsers"); }

std::string figure_text(std::string_view key, long value) {
  return "\"" + std::string(key) + "\":" + std::to_string(value) + ",";
}

std::string online_users_text(long users) { return figure_text("onlineUsers", users); }

constexpr std::string_view kAliceLogin = R"("messageKey":"login.accepted","actor":"alice")";
constexpr std::string_view kBobLogin = R"("messageKey":"login.accepted","actor":"bob")";

TEST_F(LiveStreamsEndToEnd, TheLogStreamResumesAfterItsLastEventIdAndPagesBack) {
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(logged(kAliceLogin));

  OpenHttpStream first(admin_port, "/api/v1/logs/stream", {});
  ASSERT_TRUE(first.wait_for("event: log_snapshot\nretry: 2000\ndata: [", 5s)) << first.received();
  ASSERT_TRUE(first.wait_for("]\n\n", 5s)) << first.received();
  EXPECT_TRUE(first.received().starts_with("HTTP/1.1 200")) << first.received();
  EXPECT_NE(first.received().find("text/event-stream"), std::string::npos);
  const std::string alice_cursor = cursor_of(first.received(), kAliceLogin);
  ASSERT_FALSE(alice_cursor.empty()) << first.received();

  // A live login reaches the open stream with its cursor as the event id.
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(first.wait_for(kBobLogin, 5s)) << first.received();
  const std::string bob_cursor = cursor_of(first.received(), kBobLogin);
  EXPECT_NE(first.received().find("event: log\nid: " + bob_cursor + "\nretry: 2000\ndata: {\"id\":\"" + bob_cursor + "\""),
            std::string::npos)
      << first.received();

  // Resumed after alice's login: the snapshot starts after it and still has bob's.
  OpenHttpStream resumed(admin_port, "/api/v1/logs/stream", {"Last-Event-ID: " + alice_cursor});
  ASSERT_TRUE(resumed.wait_for("event: log_snapshot\nretry: 2000\ndata: [", 5s)) << resumed.received();
  ASSERT_TRUE(resumed.wait_for("]\n\n", 5s)) << resumed.received();
  EXPECT_EQ(resumed.received().find(kAliceLogin), std::string::npos) << resumed.received();
  EXPECT_NE(resumed.received().find(kBobLogin), std::string::npos) << resumed.received();

  // A malformed id is ignored: the stream starts from the newest events.
  OpenHttpStream malformed(admin_port, "/api/v1/logs/stream", {"Last-Event-ID: a:1"});
  ASSERT_TRUE(malformed.wait_for("]\n\n", 5s)) << malformed.received();
  EXPECT_NE(malformed.received().find(kAliceLogin), std::string::npos);

  // The history before bob's login holds alice's, and its refusals change nothing.
  const HttpAnswer page = http_request(admin_port, "GET", "/api/v1/logs/history?before=" + bob_cursor + "&limit=1000");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find(kAliceLogin), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find(kBobLogin), std::string::npos) << page.body;
  for (const char* limit : {"0", "1001"}) {
    const HttpAnswer refused =
        http_request(admin_port, "GET", "/api/v1/logs/history?before=" + bob_cursor + "&limit=" + limit);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"invalid_limit"})");
  }
}

// The event ids ("G:S") in the text, in order.
std::vector<std::string> event_ids(const std::string& text) {
  static const std::regex id(R"re(\{"id":"([0-9]+:[0-9]+)")re");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1].str());
  }
  return ids;
}

TEST_F(LiveStreamsEndToEnd, HistoryPagesBackFromThisRunIntoTheRunsBeforeIt) {
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(logged(kAliceLogin));
  alice.reset();
  stop();
  ASSERT_NO_FATAL_FAILURE(serve_console());

  // The stream shows this run only; its oldest event is where the console pages back from.
  OpenHttpStream stream(admin_port, "/api/v1/logs/stream", {});
  ASSERT_TRUE(stream.wait_for("]\n\n", 5s)) << stream.received();
  EXPECT_EQ(stream.received().find(kAliceLogin), std::string::npos) << stream.received();
  const auto shown = event_ids(stream.received());
  ASSERT_FALSE(shown.empty()) << stream.received();

  const HttpAnswer whole = http_request(admin_port, "GET", "/api/v1/logs/history?before=" + shown.front() + "&limit=1000");
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_NE(whole.body.find(kAliceLogin), std::string::npos) << whole.body;
  EXPECT_TRUE(whole.body.ends_with(",\"hasEarlier\":false}")) << whole.body;
  const auto earlier = event_ids(whole.body);

  // Two at a time, from the first run's cursors onwards, the pages join into the same events.
  std::vector<std::string> paged;
  std::string before = shown.front();
  for (int page = 0; page < 1000; ++page) {
    const HttpAnswer answer = http_request(admin_port, "GET", "/api/v1/logs/history?before=" + before + "&limit=2");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto ids = event_ids(answer.body);
    paged.insert(paged.begin(), ids.begin(), ids.end());
    if (answer.body.ends_with(",\"hasEarlier\":false}")) break;
    ASSERT_EQ(ids.size(), 2u) << answer.body;
    before = ids.front();
  }
  EXPECT_EQ(paged, earlier);
  EXPECT_GE(earlier.size(), 2u);
  EXPECT_NE(earlier.front().substr(0, earlier.front().find(':')), shown.front().substr(0, shown.front().find(':')));
}

TEST_F(LiveStreamsEndToEnd, SwitchingLoginEventsOffLeavesThemOutOfTheNextStream) {
  const HttpAnswer current = http_request(admin_port, "GET", "/api/v1/settings/log-output");
  ASSERT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(current.header("etag"), std::optional<std::string>("\"1\""));
  const HttpAnswer saved =
      http_request(admin_port, "PUT", "/api/v1/settings/log-output",
                   {admin_origin(admin_port), kJsonContent, "If-Match: 1"},
                   R"({"loginLogout":false,"searchRequests":true,"fileTransfers":true})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("revision":2,"loginLogout":false)"), std::string::npos) << saved.body;

  OpenHttpStream stream(admin_port, "/api/v1/logs/stream", {});
  ASSERT_TRUE(stream.wait_for("]\n\n", 5s)) << stream.received();
  EXPECT_EQ(stream.received().find("login.accepted"), std::string::npos) << stream.received();
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(logged(kAliceLogin));
  // The stream had the login well before the file writer did; it left it out.
  EXPECT_FALSE(stream.wait_for(kAliceLogin, 700ms)) << stream.received();

  // Switched on again, the next stream shows it in its snapshot.
  const HttpAnswer again =
      http_request(admin_port, "PUT", "/api/v1/settings/log-output",
                   {admin_origin(admin_port), kJsonContent, "If-Match: \"2\""},
                   R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true})");
  ASSERT_EQ(again.status, 200) << again.body;
  OpenHttpStream next(admin_port, "/api/v1/logs/stream", {});
  ASSERT_TRUE(next.wait_for("]\n\n", 5s)) << next.received();
  EXPECT_NE(next.received().find(kAliceLogin), std::string::npos) << next.received();
}

TEST_F(LiveStreamsEndToEnd, TheMetricsStreamAndTheHistoryCountARealClient) {
  OpenHttpStream stream(admin_port, "/api/v1/realtime/metrics", {});
  // The current status at once (the latest published: the first, or a later one when the
  // stream opened more than a cadence after the start), then the next one.
  ASSERT_TRUE(stream.wait_for("event: metrics\nid: ", 5s)) << stream.received();
  EXPECT_TRUE(stream.received().starts_with("HTTP/1.1 200")) << stream.received();
  EXPECT_NE(stream.received().find("text/event-stream"), std::string::npos);
  static const std::regex first_event(
      R"re(id: ([0-9a-f-]{36}):([0-9]+)\nretry: 2000\ndata: \{"epoch":"([0-9a-f-]{36})","sequence":([0-9]+),)re");
  std::smatch first;
  ASSERT_TRUE(stream.wait_for("\"expectedCadenceSeconds\":", 5s)) << stream.received();
  const std::string opened = stream.received();
  ASSERT_TRUE(std::regex_search(opened, first, first_event)) << opened;
  EXPECT_EQ(first[1].str(), first[3].str());
  EXPECT_EQ(first[2].str(), first[4].str());
  const long next_sequence = std::stol(first[4].str()) + 1;
  ASSERT_TRUE(stream.wait_for(fmt::format("\"sequence\":{},", next_sequence), 10s)) << stream.received();
  EXPECT_NE(stream.received().find("\"cpuPercent\":{\"status\":"), std::string::npos);
  const long before = last_online_users(stream.received());
  ASSERT_GE(before, 0) << stream.received();
  const long logins_before = last_figure(stream.received(), "loginsSinceStart");
  const long received_before = last_figure(stream.received(), "receivedBytesSinceStart");
  const long transfers_before = last_figure(stream.received(), "transfersSinceStart");
  ASSERT_GE(logins_before, 0) << stream.received();
  ASSERT_GE(transfers_before, 0) << stream.received();

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(stream.wait_for(online_users_text(before + 1), 10s)) << stream.received();
  // The login is counted, and so are the bytes its client sent.
  EXPECT_TRUE(stream.wait_for(figure_text("loginsSinceStart", logins_before + 1), 10s)) << stream.received();
  EXPECT_GT(last_figure(stream.received(), "receivedBytesSinceStart"), received_before) << stream.received();

  // Bob shares a file, alice asks him for it and he accepts: one transfer is counted.
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(bob->send(100, "\"songs\\a.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(past_share_settle(*alice)) << server->err_text();  // the requester's share settle time
  ASSERT_TRUE(alice->send(203, "bob \"songs\\a.mp3\""));
  ASSERT_TRUE(next_of_type(*bob, 607)) << server->err_text();
  ASSERT_TRUE(bob->send(608, "alice \"songs\\a.mp3\""));
  ASSERT_TRUE(next_of_type(*alice, 204)) << server->err_text();
  EXPECT_TRUE(stream.wait_for(figure_text("transfersSinceStart", transfers_before + 1), 10s)) << stream.received();
  // Bob's file is among the committed shares the dashboard counts.
  EXPECT_TRUE(stream.wait_for("\"committedFiles\":1,", 10s)) << stream.received();

  // A second stream of the same run shares the epoch.
  OpenHttpStream again(admin_port, "/api/v1/realtime/metrics", {});
  ASSERT_TRUE(again.wait_for("retry: 2000", 5s)) << again.received();
  EXPECT_NE(again.received().find("id: " + first[1].str() + ":"), std::string::npos) << again.received();
  ASSERT_TRUE(again.wait_for("\"onlineUsersPeak\"", 5s)) << again.received();
  EXPECT_GT(last_figure(again.received(), "transmittedBytesSinceStart"), 0) << again.received();

  const HttpAnswer history = http_request(admin_port, "GET", "/api/v1/dashboard/history");
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_TRUE(history.body.starts_with(R"({"series":[{"id":"online_users","expectedCadenceSeconds":60,"points":[{)"))
      << history.body;
  // Its newest online-users point holds alice and bob.
  EXPECT_NE(history.body.find(R"("value":)" + std::to_string(before + 2)), std::string::npos) << history.body;
  EXPECT_NE(history.body.find(R"({"id":"disk_free_bytes",)"), std::string::npos) << history.body;
  EXPECT_NE(history.body.find(R"({"id":"browses",)"), std::string::npos) << history.body;
}

TEST_F(LiveStreamsEndToEnd, MetricsAndLogSubscriptionsShowARealClientsLogin) {
  EventSocketClient socket;
  ASSERT_TRUE(socket.open(admin_port)) << server->err_text();
  ASSERT_TRUE(socket.send(R"({"subscribe":["metrics","log"]})"));
  auto current = socket.read();
  ASSERT_TRUE(current.has_value());
  EXPECT_TRUE(current->starts_with(R"({"type":"metrics","data":{"epoch":")")) << *current;
  auto snapshot = socket.read_until("\"type\":\"log_snapshot\"");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(snapshot->starts_with(R"({"type":"log_snapshot","data":[)")) << *snapshot;
  // A status published after the subscription holds the figures read then.
  auto published = socket.read_until("\"type\":\"metrics\"");
  ASSERT_TRUE(published.has_value());
  const long before = last_online_users(*published);
  ASSERT_GE(before, 0);

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  auto live = socket.read_until(kAliceLogin);
  ASSERT_TRUE(live.has_value()) << server->err_text();
  EXPECT_TRUE(live->starts_with(R"({"type":"log","data":{"id":")")) << *live;
  EXPECT_TRUE(socket.read_until(online_users_text(before + 1)).has_value()) << server->err_text();
}

TEST_F(LiveStreamsEndToEnd, TheChannelStreamShowsAClientsChannelTextToTheConsole) {
  std::string failure;
  const std::vector<std::string> session = sign_in_admin(admin_port, failure);
  ASSERT_FALSE(session.empty()) << failure;
  EventSocketClient socket;
  ASSERT_TRUE(socket.open(admin_port, session[0].substr(std::string_view("Cookie: ").size()))) << server->err_text();
  // The metrics answer comes once both subscriptions are made.
  ASSERT_TRUE(socket.send(R"({"subscribe":["channel","metrics"]})"));
  ASSERT_TRUE(socket.read_until(R"("type":"metrics")").has_value()) << server->err_text();
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(400, "#lobby"));
  ASSERT_TRUE(alice->frames_until(409, 10s)) << server->err_text();
  const HttpAnswer joined =
      http_request(admin_port, "POST", "/api/v1/console/channel/join", session, R"({"channel":"#lobby"})");
  ASSERT_EQ(joined.status, 200) << joined.body;
  // The console's own join reply reaches the socket, then the client's line.
  auto topic = socket.read_until(R"("kind":"topic")");
  ASSERT_TRUE(topic.has_value()) << server->err_text();
  EXPECT_EQ(*topic,
            R"({"type":"channel_message","data":{"channel":"#lobby","kind":"topic","sender":"","text":"Talk here"}})");
  ASSERT_TRUE(alice->send(402, "#lobby hi console"));
  auto said = socket.read_until(R"("kind":"public")");
  ASSERT_TRUE(said.has_value()) << server->err_text();
  EXPECT_EQ(*said,
            R"({"type":"channel_message","data":{"channel":"#lobby","kind":"public","sender":"alice","text":"hi console"}})");
}

TEST_F(LiveStreamsEndToEnd, TheChannelStreamStartsWithWhatWasKeptWhileNobodyFollowedIt) {
  std::string failure;
  const std::vector<std::string> session = sign_in_admin(admin_port, failure);
  ASSERT_FALSE(session.empty()) << failure;
  const HttpAnswer settings = http_request(admin_port, "GET", "/api/v1/admin/settings/console", session, "");
  const std::regex named(R"re("consoleUsername":"([^"]+)")re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(settings.body, found, named)) << settings.body;
  const std::string console = found[1].str();
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  // No page follows the console yet; the whois answer comes after the message was handed over.
  ASSERT_TRUE(alice->send(205, console + " kept for later"));
  ASSERT_TRUE(alice->send(603, "alice"));
  ASSERT_TRUE(alice->frames_until(604, 10s)) << server->err_text();

  const std::string cookie = session[0].substr(std::string_view("Cookie: ").size());
  EventSocketClient first;
  ASSERT_TRUE(first.open(admin_port, cookie)) << server->err_text();
  ASSERT_TRUE(first.send(R"({"subscribe":["channel"]})"));
  auto kept = first.read_until(R"("type":"channel_history")");
  ASSERT_TRUE(kept.has_value()) << server->err_text();
  EXPECT_TRUE(kept->starts_with(R"({"type":"channel_history","data":{"conversations":[{"dropped":0,"kind":"private",)"
                                R"("lines":[{"kind":"private","sender":"alice","text":"kept for later","time":)"))
      << *kept;
  EXPECT_TRUE(kept->ends_with(R"(}],"name":"alice","unread":1}],"droppedConversations":0,"droppedLines":0}})")) << *kept;

  // Read in one page, it is read in every page: the followers are told, a later page finds it read.
  const HttpAnswer read = http_request(admin_port, "POST", "/api/v1/console/chat/read", session,
                                       R"({"kind":"private","name":"alice"})");
  ASSERT_EQ(read.status, 200) << read.body;
  auto told = first.read_until(R"("kind":"read")");
  ASSERT_TRUE(told.has_value()) << server->err_text();
  EXPECT_EQ(*told, R"({"type":"channel_message","data":{"channel":"","kind":"read","sender":"alice","text":""}})");
  EventSocketClient second;
  ASSERT_TRUE(second.open(admin_port, cookie)) << server->err_text();
  ASSERT_TRUE(second.send(R"({"subscribe":["channel"]})"));
  auto later = second.read_until(R"("type":"channel_history")");
  ASSERT_TRUE(later.has_value()) << server->err_text();
  EXPECT_NE(later->find(R"("name":"alice","unread":0})"), std::string::npos) << *later;
}

TEST_F(LiveStreamsEndToEnd, PrivateMessagesToTheConsoleWaitOverARestartUntilRead) {
  std::vector<std::string> session;
  std::optional<EventSocketClient> socket;
  // Signed in (the password turned on by the first) and following the channel stream of the
  // server now running; its history.
  const auto follow = [&]() -> std::optional<std::string> {
    std::string failure;
    session = session.empty() ? sign_in_admin(admin_port, failure) : sign_in_admin_again(admin_port, failure);
    if (session.empty()) {
      ADD_FAILURE() << failure;
      return std::nullopt;
    }
    socket.emplace();
    if (!socket->open(admin_port, session[0].substr(std::string_view("Cookie: ").size()))) return std::nullopt;
    if (!socket->send(R"({"subscribe":["channel"]})")) return std::nullopt;
    return socket->read_until(R"("type":"channel_history")");
  };
  const auto change = [&](std::string_view route, std::string_view name) {
    const std::string body = fmt::format(R"({{"kind":"private","name":"{}"}})", name);
    return http_request(admin_port, "POST", route, session, body).status;
  };
  const auto restart = [&] {
    stop();
    serve_console();
  };

  ASSERT_TRUE(follow().has_value()) << server->err_text();
  const HttpAnswer settings = http_request(admin_port, "GET", "/api/v1/admin/settings/console", session, "");
  const std::regex named(R"re("consoleUsername":"([^"]+)")re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(settings.body, found, named)) << settings.body;
  const std::string console = found[1].str();
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  // A line the stream shows is already in the data root.
  const auto said = [&](LoopbackFrameConnection& client, std::string_view text) {
    EXPECT_TRUE(client.send(205, console + " " + std::string(text)));
    EXPECT_TRUE(socket->read_until(fmt::format(R"("text":"{}")", text)).has_value()) << server->err_text();
  };
  said(*alice, "read before the restart");
  ASSERT_EQ(change("/api/v1/console/chat/read", "alice"), 200);
  said(*alice, "waits over the restart");
  said(*bob, "bob waits too");
  ASSERT_FALSE(HasFailure());

  alice.reset();
  bob.reset();
  ASSERT_NO_FATAL_FAILURE(restart());
  auto kept = follow();
  ASSERT_TRUE(kept.has_value()) << server->err_text();
  // What was read before the restart stays read; the rest is unread, marked as received before it.
  const auto restored = [](std::string_view sender, std::string_view text) {
    return fmt::format(R"({{"kind":"private","restored":true,"sender":"{}","text":"{}","time":)", sender, text);
  };
  EXPECT_EQ(kept->find("read before the restart"), std::string::npos) << *kept;
  EXPECT_NE(kept->find(restored("alice", "waits over the restart")), std::string::npos) << *kept;
  EXPECT_NE(kept->find(restored("bob", "bob waits too")), std::string::npos) << *kept;
  EXPECT_NE(kept->find(R"(}],"name":"alice","unread":1})"), std::string::npos) << *kept;
  EXPECT_NE(kept->find(R"(}],"name":"bob","unread":1})"), std::string::npos) << *kept;

  // Read in one conversation and closed in the other, neither comes back after the next restart.
  ASSERT_EQ(change("/api/v1/console/chat/read", "alice"), 200);
  ASSERT_EQ(change("/api/v1/console/chat/close", "bob"), 200);
  ASSERT_NO_FATAL_FAILURE(restart());
  auto later = follow();
  ASSERT_TRUE(later.has_value()) << server->err_text();
  EXPECT_EQ(*later,
            R"({"type":"channel_history","data":{"conversations":[],"droppedConversations":0,"droppedLines":0}})");
}

TEST_F(LiveStreamsEndToEnd, BadFramesCloseWithTheirCodes) {
  struct Case {
    std::string frame;
    bool binary;
    std::uint16_t code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{}", true, 1003, "text_only"},
      {R"({"subscribe":[],"third":[]})", false, 1008, "invalid_request"},
      {R"({"subscribe":["everything"]})", false, 1008, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    EventSocketClient socket;
    ASSERT_TRUE(socket.open(admin_port));
    ASSERT_TRUE(socket.send("[]"));
    ASSERT_TRUE(socket.send(c.frame, c.binary));
    EXPECT_FALSE(socket.read().has_value());
    EXPECT_TRUE(socket.closed());
    EXPECT_EQ(socket.close_code(), c.code);
    EXPECT_EQ(socket.close_reason(), c.reason);
  }
}

TEST_F(LiveStreamsEndToEnd, APasswordChangeClosesASignedInSocketAtItsNextMessage) {
  std::string failure;
  const std::vector<std::string> session = sign_in_admin(admin_port, failure);
  ASSERT_FALSE(session.empty()) << failure;
  const std::string cookie = session[0].substr(std::string_view("Cookie: ").size());
  // Without the session cookie the upgrade is refused.
  EventSocketClient anonymous;
  EXPECT_FALSE(anonymous.open(admin_port));

  EventSocketClient socket;
  ASSERT_TRUE(socket.open(admin_port, cookie)) << server->err_text();
  ASSERT_TRUE(socket.send(R"({"subscribe":["log"]})"));
  ASSERT_TRUE(socket.read_until("log_snapshot").has_value());

  const HttpAnswer changed =
      http_request(admin_port, "PUT", "/api/v1/admin/settings/admin-access", session,
                   R"({"exposure":"loopback","passwordEnabled":true,"username":"Admin","password":"changed"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  // A stream re-reads the credential once its last check is over two seconds old; the first
  // message after that finds the session's password gone. Users log in until one's login line
  // closes the socket instead of reaching it.
  std::vector<std::unique_ptr<LoopbackFrameConnection>> users;
  const auto closed_at_next_message = [&] {
    const std::string nick = "user" + std::to_string(users.size());
    users.push_back(log_in(nick));
    const std::string logged_in = R"("messageKey":"login.accepted","actor":")" + nick + "\"";
    return !socket.read_until(logged_in).has_value();
  };
  EXPECT_TRUE(holds_within(answer_bound(10s), closed_at_next_message, 200ms)) << server->err_text();
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(socket.closed());
  EXPECT_EQ(socket.close_code(), 1008);
  EXPECT_EQ(socket.close_reason(), "admin_authentication_required");
}

TEST_F(LiveStreamsEndToEnd, TheAdminStopClosesAnOpenSocketAndAnOpenStream) {
  EventSocketClient socket;
  ASSERT_TRUE(socket.open(admin_port));
  ASSERT_TRUE(socket.send(R"({"subscribe":["log"]})"));
  ASSERT_TRUE(socket.read_until("log_snapshot").has_value());
  OpenHttpStream stream(admin_port, "/api/v1/logs/stream", {});
  ASSERT_TRUE(stream.wait_for("event: log_snapshot", 5s)) << stream.received();
  OpenHttpStream metrics(admin_port, "/api/v1/realtime/metrics", {});
  ASSERT_TRUE(metrics.wait_for("event: metrics", 5s)) << metrics.received();

  server->signal(SIGTERM);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket.read_until("\"type\":\"never\"").has_value());
  EXPECT_TRUE(socket.closed());
  EXPECT_EQ(socket.close_code(), 1001);
  EXPECT_EQ(socket.close_reason(), "server_stopping");
  EXPECT_TRUE(stream.wait_for_close(5s));
  EXPECT_TRUE(metrics.wait_for_close(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_EQ(server->finish().exit_code, 0) << server->err_text();
}

}  // namespace live_streams_end_to_end
}  // namespace korvane::end_to_end
