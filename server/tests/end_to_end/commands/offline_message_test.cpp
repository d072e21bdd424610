// Over the real binary: a logged-in client writes a message through MsgServ to a user who is not
// online, and that user receives it as a private message from the writer when it logs in.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace offline_message_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kWriteType = 10502;
constexpr std::uint16_t kPrivateMessageType = 205;

using OfflineMessageEndToEnd = LoopbackServerTest;

// What `key` takes from each private message a "leaver" wrote, as `reader` receives them, until
// `count` differ or none comes within 10 s.
template <class Key>
std::set<std::string> leavers_messages(LoopbackFrameConnection& reader, std::size_t count, Key key) {
  std::set<std::string> keys;
  while (keys.size() < count) {
    const auto delivered = reader.next_matching(
        [](const LoopbackFrame& frame) {
          return frame.type == kPrivateMessageType && frame.payload.starts_with("leaver");
        },
        10s);
    if (!delivered) break;
    keys.insert(key(delivered->payload));
  }
  return keys;
}

TEST_F(OfflineMessageEndToEnd, AMessageLeftWithMsgServArrivesAtTheNextLogin) {
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.enable_msgserv = true;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  }));

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  // carol is nowhere: MsgServ keeps the message.
  ASSERT_TRUE(alice->send(kWriteType, "carol see you at \"eight\""));
  const auto stored = alice->next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kPrivateMessageType && frame.payload.starts_with("MsgServ ");
      },
      10s);
  ASSERT_TRUE(stored) << server->err_text();
  EXPECT_EQ(stored->payload, "MsgServ Message stored.");

  auto carol = log_in("carol");
  ASSERT_FALSE(HasFailure());
  const auto delivered = carol->next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kPrivateMessageType && frame.payload.starts_with("alice ");
      },
      10s);
  ASSERT_TRUE(delivered) << server->err_text();
  EXPECT_TRUE(delivered->payload.starts_with("alice [msg] ")) << delivered->payload;
  EXPECT_TRUE(delivered->payload.ends_with(" see you at \"eight\"")) << delivered->payload;
}

// A writer that closes its connection right after its write, before any answer: the write it sent
// is still carried out as its own, every time.
TEST_F(OfflineMessageEndToEnd, AWriteSentJustBeforeTheWriterLeavesIsStillKept) {
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.enable_msgserv = true;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  }));
  constexpr int kWriters = 20;
  auto watcher = log_in("watcher");
  ASSERT_FALSE(HasFailure());
  for (int writer = 0; writer < kWriters; ++writer) {
    const std::string name = "leaver" + std::to_string(writer);
    {
      auto client = log_in(name);
      ASSERT_FALSE(HasFailure());
      ASSERT_TRUE(client->send(kWriteType, "carol left at once " + std::to_string(writer)));
    }
    // Gone once what it sent is done.
    ASSERT_TRUE(whois_not_online_until(*watcher, name, 10s)) << server->err_text();
  }
  auto carol = log_in("carol");
  ASSERT_FALSE(HasFailure());
  const auto writers = leavers_messages(*carol, kWriters, [](const std::string& payload) {
    return payload.substr(0, payload.find(' '));
  });
  EXPECT_EQ(writers.size(), static_cast<std::size_t>(kWriters)) << server->err_text();
}

// Several writes sent in one piece with the close right behind them: every one is carried out,
// not only the first, whose wait for its answer reads the close.
TEST_F(OfflineMessageEndToEnd, WritesSentTogetherJustBeforeTheWriterLeavesAreAllKept) {
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.enable_msgserv = true;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  }));
  constexpr std::size_t kWrites = 8;
  auto watcher = log_in("watcher");
  ASSERT_FALSE(HasFailure());
  {
    auto client = log_in("leaver");
    ASSERT_FALSE(HasFailure());
    std::vector<std::pair<std::uint16_t, std::string>> writes;
    for (std::size_t i = 0; i < kWrites; ++i) writes.emplace_back(kWriteType, "carol together " + std::to_string(i));
    ASSERT_TRUE(client->send_together(writes));
  }
  ASSERT_TRUE(whois_not_online_until(*watcher, "leaver", 10s)) << server->err_text();
  auto carol = log_in("carol");
  ASSERT_FALSE(HasFailure());
  const auto numbers = leavers_messages(*carol, kWrites, [](const std::string& payload) {
    return payload.substr(payload.rfind(' ') + 1);
  });
  EXPECT_EQ(numbers.size(), kWrites) << server->err_text();
}

// A login whose name the server already knows to have nothing waiting delivers nothing without
// asking the store; one with a message waiting, stored under another spelling of the name and
// known from memory since another user's login read the messages again, still receives it.
TEST_F(OfflineMessageEndToEnd, AMessageWaitingBesideAnotherLoginArrivesUnderAnySpellingOfTheName) {
  ASSERT_NO_FATAL_FAILURE(start([](open_nap_settings::OpenNapSettings& settings) {
    admit_unregistered_users(settings);
    settings.enable_msgserv = true;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  }));
  const auto stored_reply = [](const LoopbackFrame& frame) {
    return frame.type == kPrivateMessageType && frame.payload == "MsgServ Message stored.";
  };
  const auto from_alice = [](const LoopbackFrame& frame) {
    return frame.type == kPrivateMessageType && frame.payload.starts_with("alice ");
  };

  auto alice = log_in("alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kWriteType, "DAVE for dave"));
  ASSERT_TRUE(alice->next_matching(stored_reply, 10s)) << server->err_text();
  ASSERT_TRUE(alice->send(kWriteType, "erin for erin"));
  ASSERT_TRUE(alice->next_matching(stored_reply, 10s)) << server->err_text();

  auto erin = log_in("erin");
  ASSERT_FALSE(HasFailure());
  const auto for_erin = erin->next_matching(from_alice, 10s);
  ASSERT_TRUE(for_erin) << server->err_text();
  EXPECT_TRUE(for_erin->payload.ends_with(" for erin")) << for_erin->payload;

  auto dave = log_in("Dave");
  ASSERT_FALSE(HasFailure());
  const auto for_dave = dave->next_matching(from_alice, 10s);
  ASSERT_TRUE(for_dave) << server->err_text();
  EXPECT_TRUE(for_dave->payload.ends_with(" for dave")) << for_dave->payload;
}

}  // namespace offline_message_end_to_end
}  // namespace korvane::end_to_end
