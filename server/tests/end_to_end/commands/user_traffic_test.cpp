// Over the real binary, what users do with each other: private messages between two clients and
// the not-online answer to a third whom the target ignores; two senders at once to one reader, each
// sender's messages whole and in order; MsgServ's write, read, delete and
// clear through private messages; the points a finished upload earns the registered uploader,
// seen in the whois balance; the console user's name on a hot list; a typed share of the media
// type mp3 refused with its text; and a browse of a user sharing 20,000 files that arrives
// complete, asked for by a user who shares nothing while the point feature is on and no share
// threshold is set.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/deadline_poll.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/main_database.hpp"
#include "data_roots/point_settings_seed.hpp"

namespace korvane::end_to_end {
namespace user_traffic_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kTrafficPrivateMessageType = 205;
constexpr std::uint16_t kTrafficNoticeType = 404;
constexpr std::uint16_t kTrafficIgnoreAddType = 322;
constexpr std::uint16_t kTrafficHotlistAddType = 207;
constexpr std::uint16_t kTrafficHotlistAckType = 301;
constexpr std::uint16_t kTrafficSignOnType = 209;
constexpr std::uint16_t kTrafficUploadStartedType = 220;
constexpr std::uint16_t kTrafficUploadFinishedType = 221;
constexpr std::uint16_t kTrafficWhoisType = 603;
constexpr std::uint16_t kTrafficWhoisOnlineType = 604;
constexpr std::uint16_t kTrafficTypedShareType = 10300;
constexpr std::uint16_t kTrafficDirectoryShareType = 870;
constexpr std::uint16_t kTrafficStatsType = 214;
constexpr std::uint16_t kTrafficSearchType = 200;
constexpr std::uint16_t kTrafficSearchResultType = 201;
constexpr std::uint16_t kTrafficSearchEndType = 202;
constexpr std::uint16_t kTrafficBrowseType = 211;
constexpr std::uint16_t kTrafficBrowseEntryType = 212;
constexpr std::uint16_t kTrafficBrowseEndType = 213;

class UserTrafficEndToEnd : public LoopbackServerTest {
 protected:
  void start_traffic(const Adjust& adjust = {}, const WithDatabase& with_database = {}) {
    start(
        [&adjust](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.enable_msgserv = true;
          settings.force_enter.share_settle_secs = 1;
          if (adjust) adjust(settings);
        },
        with_database);
  }

  // The next frame of the type whose payload starts with `head`; none within the wait.
  static std::optional<LoopbackFrame> next_starting(LoopbackFrameConnection& client, std::uint16_t type,
                                                    std::string_view head) {
    return client.next_matching(
        [type, head](const LoopbackFrame& frame) { return frame.type == type && frame.payload.starts_with(head); },
        10s);
  }

  // MsgServ's texts after "MsgServ " up to the answer to the unknown verb "end", which marks the
  // end of what the verbs before it answered.
  static std::vector<std::string> msgserv_texts(LoopbackFrameConnection& client) {
    std::vector<std::string> texts;
    if (!client.send(kTrafficPrivateMessageType, "MsgServ end")) return {"<not sent>"};
    while (auto frame = client.next(10s)) {
      if (frame->type != kTrafficPrivateMessageType || !frame->payload.starts_with("MsgServ ")) continue;
      std::string text = frame->payload.substr(8);
      if (text == "Invalid command [end]") return texts;
      texts.push_back(std::move(text));
    }
    texts.push_back("<no end>");
    return texts;
  }
};

TEST_F(UserTrafficEndToEnd, PrivateMessagesBetweenTwoAndTheIgnoredThirdIsToldNotOnline) {
  ASSERT_NO_FATAL_FAILURE(start_traffic());
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  auto carol = log_in("carol");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(bob->send(kTrafficIgnoreAddType, "carol"));
  ASSERT_TRUE(next_of_type(*bob, kTrafficIgnoreAddType)) << server->err_text();

  ASSERT_TRUE(alice->send(kTrafficPrivateMessageType, "BOB hello bob"));
  EXPECT_TRUE(next_starting(*bob, kTrafficPrivateMessageType, "alice hello bob")) << server->err_text();
  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "alice hi alice"));
  EXPECT_TRUE(next_starting(*alice, kTrafficPrivateMessageType, "bob hi alice")) << server->err_text();

  ASSERT_TRUE(carol->send(kTrafficPrivateMessageType, "bob let me in"));
  const auto refused = next_of_type(*carol, kTrafficNoticeType);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->payload, "user bob is not online");
  // Bob got nothing of it: the next thing he reads is alice's second message.
  ASSERT_TRUE(alice->send(kTrafficPrivateMessageType, "bob again"));
  const auto next = next_of_type(*bob, kTrafficPrivateMessageType);
  ASSERT_TRUE(next) << server->err_text();
  EXPECT_EQ(next->payload, "alice again");
  stop();
}

// Two senders at once, while the recipient reads and asks for his own whois now and then: a
// message written from the sender's thread and one queued for the recipient's session never
// pass each other, and no frame is cut into another.
TEST_F(UserTrafficEndToEnd, PrivateMessagesFromTwoSendersAtOnceArriveWholeAndInEachSendersOrder) {
  ASSERT_NO_FATAL_FAILURE(start_traffic());
  std::vector<std::unique_ptr<LoopbackFrameConnection>> senders;
  for (const char* name : {"alice", "carol"}) senders.push_back(log_in(name));
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());

  constexpr int kMessages = 300;
  const std::string filler(700, 'x');
  const auto text = [&filler](int n) { return std::to_string(n) + " " + filler; };
  const auto send_all = [&](LoopbackFrameConnection* from) {
    for (int n = 0; n < kMessages; ++n) {
      if (!from->send(kTrafficPrivateMessageType, "bob " + text(n))) return;
    }
  };
  // The sender threads end and are joined on every path: a failed assertion below cuts their
  // connections first, so that a send waiting for the server returns.
  struct JoinedSenders {
    std::vector<std::thread> threads;
    const std::vector<std::unique_ptr<LoopbackFrameConnection>>& connections;
    void join() {
      for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
      }
    }
    ~JoinedSenders() {
      for (const auto& connection : connections) connection->shut_down();
      join();
    }
  } sending{{}, senders};
  for (auto& from : senders) sending.threads.emplace_back(send_all, from.get());
  std::map<std::string, int> next{{"alice", 0}, {"carol", 0}};
  int received = 0;
  int whois_asked = 0;
  while (received < 2 * kMessages) {
    if (received % 50 == 0 && whois_asked <= received / 50) {
      ++whois_asked;
      ASSERT_TRUE(bob->send(kTrafficWhoisType, "bob"));
    }
    const auto frame = bob->next(10s);
    // On a failure the server's line on bob's end says why his session ended.
    ASSERT_TRUE(frame) << "after " << received << " messages: "
                       << (server->wait_for_err("KORVANE_SESSION_CLOSED_ABNORMALLY", 2s), server->err_text());
    if (frame->type != kTrafficPrivateMessageType) continue;
    const auto space = frame->payload.find(' ');
    ASSERT_NE(space, std::string::npos);
    const std::string sender = frame->payload.substr(0, space);
    ASSERT_TRUE(next.contains(sender)) << frame->payload.substr(0, 40);
    EXPECT_EQ(frame->payload.substr(space + 1), text(next[sender])) << sender;
    ++next[sender];
    ++received;
  }
  sending.join();
  EXPECT_EQ(next["alice"], kMessages);
  EXPECT_EQ(next["carol"], kMessages);
  stop();
}

TEST_F(UserTrafficEndToEnd, MsgServWriteReadDeleteAndClearRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(start_traffic());
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  // Bob's login ends by handing him his unread messages; a command of his is answered only after
  // that, so his whois makes sure the notes below are stored after his login, not handed over by it.
  ASSERT_TRUE(bob->send(kTrafficWhoisType, "bob"));
  ASSERT_TRUE(next_of_type(*bob, kTrafficWhoisOnlineType));

  ASSERT_TRUE(alice->send(kTrafficPrivateMessageType, "MsgServ write bob first note"));
  ASSERT_TRUE(alice->send(kTrafficPrivateMessageType, "MsgServ write bob second note"));
  EXPECT_EQ(msgserv_texts(*alice), (std::vector<std::string>{"Message stored.", "Message stored."}))
      << server->err_text();

  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ read"));
  const auto listed = msgserv_texts(*bob);
  ASSERT_EQ(listed.size(), 2u) << server->err_text();
  // "new <date> <time> <sender> body", newest first; the stamp is the server's local time.
  const auto stamp_of = [](std::string_view line, std::string_view tail) -> std::string {
    if (!line.starts_with("new ") || !line.ends_with(tail)) return "<" + std::string(line) + ">";
    return std::string(line.substr(4, line.size() - 4 - tail.size()));
  };
  const std::string stamp = stamp_of(listed[1], " <alice> first note");
  const std::string second_stamp = stamp_of(listed[0], " <alice> second note");
  ASSERT_FALSE(stamp.starts_with("<") || second_stamp.starts_with("<")) << stamp << " " << second_stamp;

  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ delete " + stamp + " alice first note"));
  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ delete " + stamp + " alice first note"));
  EXPECT_EQ(msgserv_texts(*bob), (std::vector<std::string>{"Deleted one message.", "No such message."}));
  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ read"));
  EXPECT_EQ(msgserv_texts(*bob), (std::vector<std::string>{"old " + second_stamp + " <alice> second note"}));

  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ clear"));
  EXPECT_EQ(msgserv_texts(*bob), (std::vector<std::string>{"Deleted every message."}));
  ASSERT_TRUE(bob->send(kTrafficPrivateMessageType, "MsgServ read"));
  EXPECT_EQ(msgserv_texts(*bob), std::vector<std::string>{});
  stop();
}

TEST_F(UserTrafficEndToEnd, AFinishedUploadCreditsTheRegisteredUploaderSeenInWhois) {
  ASSERT_NO_FATAL_FAILURE(start_traffic({}, [](const db::MainDatabase& database) {
    store_account(database, "uploader", "upload-secret", 1);
    change_point_settings(database, [](open_nap_settings::PointSettings& settings) {
      settings.enabled = true;
      settings.initial_grant = 10;
      settings.transfer_sharer_reward = 7;
    });
  }));
  auto uploader = log_in("uploader", "upload-secret");
  auto asker = log_in("asker");
  ASSERT_FALSE(HasFailure());

  const auto balance_shown = [&]() -> std::string {
    if (!asker->send(kTrafficWhoisType, "uploader")) return "<not sent>";
    const auto whois = next_of_type(*asker, kTrafficWhoisOnlineType);
    if (!whois) return "<no whois>";
    const auto at = whois->payload.find("Point: ");
    if (at == std::string::npos) return "<no balance> " + whois->payload;
    const auto end = whois->payload.find('"', at);
    return whois->payload.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  };
  EXPECT_EQ(balance_shown(), "10") << server->err_text();  // the login floor
  ASSERT_TRUE(uploader->send(kTrafficUploadStartedType, ""));
  ASSERT_TRUE(uploader->send(kTrafficUploadFinishedType, ""));
  // The credit runs after the report, in the background: whois is asked again until it shows it.
  std::string shown;
  EXPECT_TRUE(holds_within(answer_bound(10s), [&] { return (shown = balance_shown()) == "17"; }))
      << shown << "\n" << server->err_text();
  // An unregistered uploader earns nothing and is not told anything.
  ASSERT_TRUE(asker->send(kTrafficUploadStartedType, ""));
  ASSERT_TRUE(asker->send(kTrafficUploadFinishedType, ""));
  EXPECT_EQ(balance_shown(), "17");
  stop();
}

// The console user's name may not be taken by a login, but it may be watched: the hot list adds
// it and reports the console user online at its link speed.
TEST_F(UserTrafficEndToEnd, TheConsoleNameOnTheHotListIsOnline) {
  ASSERT_NO_FATAL_FAILURE(start_traffic([](open_nap_settings::OpenNapSettings& settings) {
    settings.console_username = "Operator";
    settings.console_speed = 7;
  }));
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kTrafficHotlistAddType, "operator"));
  const auto ack = next_of_type(*alice, kTrafficHotlistAckType);
  ASSERT_TRUE(ack) << server->err_text();
  EXPECT_EQ(ack->payload, "operator");
  const auto online = next_of_type(*alice, kTrafficSignOnType);
  ASSERT_TRUE(online) << server->err_text();
  EXPECT_EQ(online->payload, "operator 7");
  stop();
}

TEST_F(UserTrafficEndToEnd, ATypedShareOfMp3IsRefusedWithItsText) {
  ASSERT_NO_FATAL_FAILURE(start_traffic());
  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kTrafficTypedShareType, "\"music\\song.mp3\" 1000 h mp3"));
  const auto refused = next_of_type(*alice, kTrafficNoticeType);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->payload, "To share MP3 files use command [100]");
  stop();
}

// The point feature is on (the data root's default) with neither share threshold checked: a user
// who shares nothing searches and browses the whole list.
TEST_F(UserTrafficEndToEnd, ABrowseOfTwentyThousandFilesArrivesCompleteAndEndsWith213) {
  constexpr std::size_t kFiles = 20'000;
  constexpr std::size_t kFilesPerFrame = 100;
  ASSERT_NO_FATAL_FAILURE(start_traffic([](open_nap_settings::OpenNapSettings& settings) {
    settings.browse_max_results = static_cast<std::uint32_t>(kFiles);
  }));
  auto sharer = log_in("sharer");
  auto browser = log_in("browser");
  ASSERT_FALSE(HasFailure());
  for (std::size_t first = 0; first < kFiles; first += kFilesPerFrame) {
    std::string payload = "music\\";
    for (std::size_t n = first; n < first + kFilesPerFrame; ++n) {
      payload += " f" + std::to_string(n) + ".mp3 h 1000 128 44100 60";
    }
    ASSERT_TRUE(sharer->send(kTrafficDirectoryShareType, payload));
  }
  // Wait until the statistics count every file.
  // The two users and the console user.
  const std::string wanted = "3 " + std::to_string(kFiles) + " 0";
  std::string stats;
  const auto stats_shown = [&] {
    if (!browser->send(kTrafficStatsType, "")) return false;
    const auto answer = next_of_type(*browser, kTrafficStatsType);
    stats = answer ? answer->payload : "<no answer>";
    return stats == wanted;
  };
  ASSERT_TRUE(holds_within(answer_bound(30s), stats_shown, 200ms)) << stats << "\n" << server->err_text();
  // The counts move when the files are spooled; the share database has them all once a search
  // finds the last one.
  const std::string last_file = "f" + std::to_string(kFiles - 1);
  const auto last_found = [&] {
    bool found = false;
    if (!browser->send(kTrafficSearchType, "FILENAME CONTAINS \"" + last_file + "\"")) return false;
    while (auto frame = browser->next(10s)) {
      if (frame->type == kTrafficSearchResultType) found = true;
      if (frame->type == kTrafficSearchEndType) break;
    }
    return found;
  };
  ASSERT_TRUE(holds_within(answer_bound(60s), last_found, 1s)) << server->err_text();

  ASSERT_TRUE(browser->send(kTrafficBrowseType, "sharer"));
  std::size_t entries = 0;
  std::optional<LoopbackFrame> end;
  while (auto frame = browser->next(30s)) {
    if (frame->type == kTrafficBrowseEntryType) {
      ++entries;
    } else if (frame->type == kTrafficBrowseEndType) {
      end = std::move(frame);
      break;
    } else if (frame->type != kTrafficStatsType) {
      ADD_FAILURE() << frame->type << " " << frame->payload;
    }
  }
  ASSERT_TRUE(end) << server->err_text();
  EXPECT_EQ(entries, kFiles) << server->err_text();
  EXPECT_TRUE(end->payload.starts_with("sharer")) << end->payload;
  stop();
}

}  // namespace user_traffic_end_to_end
}  // namespace korvane::end_to_end
