// The queue-limit relay: a 619 reaches the downloader's session that asked as 620, with the
// size of the uploader's file; every session without a route; the not-online notice; a
// downloader behind a link; encodings and failures.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../state/session_registry/online_sessions_support.hpp"
#include "commands/queue_limit/queue_limit_relay.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::queue_limit {
namespace queue_limit_relay_tests {

using namespace session_registry::testing;
using session_registry::SessionHandle;

class QueueLimitRelayTest : public OnlineSessionQueues {
 protected:
  void SetUp() override {
    dan_first = join("dan", 1, false);
    dan_second = join("dan", 2, true);
    uploader = join("Up", 3, false);
    context.registry = registry;
    context.remote_users = directory;
    context.routes = routes;
    context.offline_prefix = "user ";
    context.offline_suffix = " is not online";
    context.max_payload = 2048;
    context.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    context.share_size = [this](const SessionHandle& session,
                                const std::string& file) -> std::expected<std::optional<std::uint64_t>, std::string> {
      if (file == "broken.mp3") return std::unexpected(std::string("share storage failed"));
      auto at = sizes.find({session, file});
      if (at == sizes.end()) return std::nullopt;
      return at->second;
    };
  }

  SessionHandle join(const std::string& name, std::uint8_t n, bool utf8, bool hides_error = false) {
    auto identity = identity_of(encoding_key(name), 1, session_registry::AccountId{static_cast<std::uint8_t>(n / 3 + 1)});
    identity.display_name = name;
    identity.utf8_text = utf8;
    identity.hides_error = hides_error;
    return commit_online(n, std::move(identity), std::nullopt, ipv4(192, 0, 2, n), 64000);
  }

  static std::string encoding_key(const std::string& name) {
    std::string key = name;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
  }

  std::optional<QueueLimitReply> relay(const SessionHandle& actor, std::string nick, std::string file,
                                       std::optional<std::string> limit, bool utf8 = false) {
    auto shared = std::make_shared<const QueueLimitRelayContext>(context);
    return rt::block_on(runtime, relay_queue_limit(shared, actor,
                                                   QueueLimitMessage{std::move(nick), std::move(file), std::move(limit)},
                                                   utf8));
  }

  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  std::map<std::pair<SessionHandle, std::string>, std::uint64_t> sizes;
  QueueLimitRelayContext context;
  std::vector<std::string> lines;
  SessionHandle dan_first;
  SessionHandle dan_second;
  SessionHandle uploader;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

using Payloads = std::vector<std::string>;

TEST_F(QueueLimitRelayTest, TheAskingSessionGetsTheUploadersSize) {
  sizes[{uploader, "song.mp3"}] = 3'000'000'000;
  sizes[{uploader, "four.mp3"}] = 4'294'967'296;
  // The downloader's own share of a same-named file is not what the 620 shows.
  sizes[{dan_second, "song.mp3"}] = 7;
  routes->record(*registry, "dan", dan_second, "Up", std::string_view("song.mp3"));
  routes->record(*registry, "dan", dan_second, "Up", std::string_view("four.mp3"));

  EXPECT_EQ(relay(uploader, "dan", "song.mp3", std::string("5")), QueueLimitReply{});
  EXPECT_EQ(taken(2), Payloads{"Up \"song.mp3\" -1294967296 5"});
  EXPECT_EQ(taken(1), Payloads{});
  // The route is kept: the next 619 finds the same session; no limit shows as 0.
  EXPECT_EQ(relay(uploader, "DAN", "song.mp3", std::nullopt), QueueLimitReply{});
  EXPECT_EQ(taken(2), Payloads{"Up \"song.mp3\" -1294967296 0"});
  EXPECT_EQ(relay(uploader, "dan", "four.mp3", std::string("+3")), QueueLimitReply{});
  EXPECT_EQ(taken(2), Payloads{"Up \"four.mp3\" 0 +3"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(QueueLimitRelayTest, WithoutARouteEverySessionGetsIt) {
  context.share_size = {};
  EXPECT_EQ(relay(uploader, "dan", "other.mp3", std::string("2")), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{"Up \"other.mp3\" 0 2"});
  EXPECT_EQ(taken(2), Payloads{"Up \"other.mp3\" 0 2"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(QueueLimitRelayTest, AFailedSizeLookupShowsZero) {
  EXPECT_EQ(relay(uploader, "dan", "broken.mp3", std::nullopt), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{"Up \"broken.mp3\" 0 0"});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KORVANE_QUEUE_LIMIT_DEGRADED error_id=share-size-lookup error=share storage failed",
                       "KORVANE_QUEUE_LIMIT_DEGRADED error_id=share-size-lookup error=share storage failed"}));
}

TEST_F(QueueLimitRelayTest, TextsAreReencodedPerRecipient) {
  // CP932 bytes from the uploader: "曲.mp3" and the limit; dan's second session speaks UTF-8.
  const std::string cp932_song = "\x8b\xc8.mp3";
  EXPECT_EQ(relay(uploader, "dan", cp932_song, std::string("1")), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{"Up \"" + cp932_song + "\" 0 1"});
  EXPECT_EQ(taken(2), Payloads{"Up \"曲.mp3\" 0 1"});
  // A UTF-8 uploader's file name with no CP932 form skips the CP932 session silently.
  const auto utf8_uploader = join("Uta", 4, true);
  EXPECT_EQ(relay(utf8_uploader, "dan", "😀.mp3", std::nullopt, true), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{});
  EXPECT_EQ(taken(2), Payloads{"Uta \"😀.mp3\" 0 0"});
  // Bytes that are not valid in the sender's encoding: nothing at all.
  EXPECT_EQ(relay(uploader, "dan", "\x81", std::nullopt), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{});
  EXPECT_TRUE(lines.empty());
}

TEST_F(QueueLimitRelayTest, ADownloaderWhoIsNotHere) {
  const auto quiet = join("Quiet", 5, false, true);
  const struct {
    SessionHandle actor;
    std::string nick;
    std::size_t frames;
    std::vector<std::string> lines;
  } cases[] = {
      {uploader, "nobody", 1, {}},
      {quiet, "nobody", 0, {}},
      {uploader, "Rita", 0, {"KORVANE_QUEUE_LIMIT_DEGRADED error_id=link-owner-unavailable"}},
  };
  ASSERT_TRUE(directory->record_remote_user(remote_user_directory::RemoteUser{.nickname = "Rita"}).has_value());
  for (const auto& c : cases) {
    lines.clear();
    auto reply = relay(c.actor, c.nick, "a.mp3", std::nullopt);
    ASSERT_TRUE(reply.has_value()) << c.nick;
    EXPECT_EQ(reply->size(), c.frames) << c.nick;
    EXPECT_EQ(lines, c.lines) << c.nick;
  }
  auto notice = relay(uploader, "nobody", "a.mp3", std::nullopt);
  ASSERT_TRUE(notice.has_value());
  ASSERT_EQ(notice->size(), 1u);
  EXPECT_EQ(std::string(notice->front().view().substr(2)), std::string("\x94\x01", 2) + "user nobody is not online");
}

// A downloader known nowhere here may be a guild user: the guild gets the limit as a number, or
// none when the text is not one; a peer that took it leaves the uploader without a notice.
TEST_F(QueueLimitRelayTest, ADownloaderOfTheGuildGetsTheLimitAsANumber) {
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> handed;
  bool taken = true;
  context.guild = [&](std::string_view sender, std::string_view downloader, std::string_view file,
                      std::optional<std::uint64_t> limit) {
    EXPECT_EQ(sender, "Up");
    EXPECT_EQ(file, "a.mp3");
    handed.emplace_back(std::string(downloader), limit);
    return taken;
  };
  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> limits[] = {
      {std::nullopt, std::nullopt}, {"+3", 3}, {"3", 3},          {"-3", std::nullopt},
      {"+", std::nullopt},          {"3x", std::nullopt},          {"18446744073709551616", std::nullopt},
  };
  for (const auto& [text, expected] : limits) {
    handed.clear();
    EXPECT_EQ(relay(uploader, "gail", "a.mp3", text), QueueLimitReply{}) << text.value_or("none");
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{{"gail", expected}}))
        << text.value_or("none");
  }
  taken = false;
  auto notice = relay(uploader, "gail", "a.mp3", std::nullopt);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->size(), 1u);
}

TEST_F(QueueLimitRelayTest, GoneSenderAndUnreadableRegistry) {
  ASSERT_TRUE(registry->unregister_session(uploader, false).has_value());
  EXPECT_EQ(relay(uploader, "dan", "a.mp3", std::nullopt), QueueLimitReply{});
  EXPECT_EQ(taken(1), Payloads{});
  routes->poison_for_test();
  EXPECT_EQ(relay(dan_first, "dan", "a.mp3", std::nullopt), std::nullopt);
  registry->poison_state_for_test();
  EXPECT_EQ(relay(dan_first, "dan", "a.mp3", std::nullopt), std::nullopt);
}

TEST(QueueLimitPayloadTest, SizeFieldIsTheLowThirtyTwoBitsSigned) {
  const struct {
    std::uint64_t size;
    std::string_view shown;
  } cases[] = {{0, "0"}, {2'147'483'647, "2147483647"}, {2'147'483'648, "-2147483648"},
               {3'000'000'000, "-1294967296"}, {4'294'967'296, "0"}, {4'294'967'297, "1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(queue_limit_notice_payload("up", "a b", c.size, std::nullopt), "up \"a b\" " + std::string(c.shown) + " 0");
  }
  EXPECT_EQ(queue_limit_notice_payload("up", "f", 1, std::string_view("+3")), "up \"f\" 1 +3");
}

}  // namespace queue_limit_relay_tests
}  // namespace korvane::queue_limit
