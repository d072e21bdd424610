#include "commands/offline_messages/offline_messages.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::offline_messages {
namespace {

using msgserv_store::OfflineMessage;
using protocol_text::ProtocolLocale;

constexpr std::size_t kPayload = 2048;

std::string frame_text(const protocol::Bytes& frame) {
  return std::string(reinterpret_cast<const char*>(frame.data()) + 4, frame.size() - 4);
}

class OfflineMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
  }

  void put(std::string_view recipient, std::string_view sender, std::string_view body) {
    auto stored = msgserv_store::insert_offline_message(*database_, recipient, sender, "2024/03/05", "07:08:09",
                                                        body, 100000);
    ASSERT_TRUE(stored.has_value() && *stored);
  }

  std::vector<OfflineMessage> rows(std::string_view recipient, bool unread_only) {
    auto listed = msgserv_store::list_offline_messages(*database_, recipient, unread_only, 100000);
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(std::vector<OfflineMessage>{});
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  std::ostringstream diagnostics_;
};

TEST_F(OfflineMessagesTest, StoringIsCappedPerRecipientAndPerSender) {
  OfflineMessageLimits limits;
  limits.max_unread_per_recipient = 3;
  limits.max_per_sender_per_hour = 3;
  OfflineSenderRate senders;
  struct Step {
    std::string_view sender;
    std::string_view recipient;
    OfflineStoreOutcome outcome;
  };
  const Step steps[] = {
      {"ann", "Bob", OfflineStoreOutcome::Stored},       {"ann", "bob", OfflineStoreOutcome::Stored},
      {"cy", "BOB", OfflineStoreOutcome::Stored},        {"cy", "bob", OfflineStoreOutcome::RecipientFull},
      {"ANN", "dee", OfflineStoreOutcome::Stored},       {"Ann", "eve", OfflineStoreOutcome::SenderLimit},
      {"cy", "eve", OfflineStoreOutcome::Stored},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(store_offline_message(*database_, limits, senders, step.sender, step.recipient, "hi", diagnostics_),
              step.outcome)
        << step.sender << " -> " << step.recipient;
  }
  EXPECT_EQ(rows("bob", true).size(), 3u);
  EXPECT_EQ(diagnostics_.str(), "");
  // The sender's hour ends and it may store again.
  EXPECT_TRUE(senders.admit("ann", 3, OfflineSenderRate::Clock::now() + OfflineSenderRate::kWindow));
}

TEST(OfflineStoreReply, ARefusalByEitherCapIsAnsweredWithTheRefusalText) {
  using enum OfflineStoreOutcome;
  constexpr auto en = protocol_text::ProtocolLocale::En;
  EXPECT_EQ(offline_store_reply_text(Stored, en), "Message stored.");
  const auto refused = offline_store_reply_text(RecipientFull, en);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("Message not stored"));
  EXPECT_EQ(offline_store_reply_text(SenderLimit, en), refused);
  EXPECT_EQ(offline_store_reply_text(Failed, en), std::nullopt);
}

TEST(OfflineMessageStamps, LocalDateAndTimeAreZeroPadded) {
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const auto [date, time] = offline_message_stamps(std::mktime(&local));
  EXPECT_EQ(date, "2024/03/05");
  EXPECT_EQ(time, "07:08:09");
}

TEST_F(OfflineMessagesTest, ReadModesListNewestFirstAndMarkOnlyWhatTheyShow) {
  put("bob", "ann", "first");
  put("bob", "cy", "second");
  const auto first_id = rows("bob", false).back().id;
  const std::int64_t ids[] = {first_id};
  ASSERT_TRUE(msgserv_store::mark_offline_messages_read(*database_, ids).has_value());
  const OfflineRecipient cp932{"BOB", false, kPayload};
  const protocol::NoticeTarget msgserv = protocol::NoticeSender::MsgServ;

  // A CP932 reader skips the row it cannot show ("☃" has no CP932 form) and leaves it unread.
  put("bob", "eve", "\xE2\x98\x83");
  auto listed = send_offline_message_list(&*database_, {}, cp932, msgserv, OfflineReadMode::Read,
                                          ProtocolLocale::En, diagnostics_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(frame_text(listed[0]), "MsgServ new 2024/03/05 07:08:09 <cy> second");
  EXPECT_EQ(frame_text(listed[1]), "MsgServ old 2024/03/05 07:08:09 <ann> first");
  const auto unread = rows("bob", true);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].sender, "eve");

  EXPECT_TRUE(send_offline_message_list(&*database_, {}, cp932, msgserv, OfflineReadMode::ReadNew,
                                        ProtocolLocale::En, diagnostics_)
                  .empty());
  const OfflineRecipient utf8{"bob", true, kPayload};
  auto as_messages = send_offline_message_list(&*database_, {}, utf8, msgserv, OfflineReadMode::ReadNewAsMessages,
                                               ProtocolLocale::En, diagnostics_);
  ASSERT_EQ(as_messages.size(), 1u);
  EXPECT_EQ(frame_text(as_messages[0]), "eve [msg] 2024/03/05 07:08:09 \xE2\x98\x83");
  EXPECT_TRUE(rows("bob", true).empty());

  EXPECT_TRUE(send_offline_message_list(nullptr, {}, utf8, msgserv, OfflineReadMode::Read, ProtocolLocale::En,
                                        diagnostics_)
                  .empty());
  EXPECT_EQ(diagnostics_.str(), "KORVANE_MSGSERV_DEGRADED no-database\n");
}

TEST_F(OfflineMessagesTest, LoginDeliversInBatchesAndMarksOnlyAcceptedRows) {
  for (int i = 0; i < 500; ++i) put("bob", "ann", "message " + std::to_string(i));
  OfflineMessageLimits limits;
  limits.max_unread_per_recipient = 500;
  const OfflineRecipient bob{"bob", false, kPayload};
  auto channel = session_registry::create_client_egress(4096);

  const std::size_t first = deliver_offline_messages_at_login(&*database_, true, limits, bob, channel.egress,
                                                              ProtocolLocale::En, diagnostics_);
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, 500u);
  std::size_t taken = 0;
  std::string newest;
  while (auto message = channel.receiver.try_take()) {
    if (taken == 0) newest = frame_text(message->frames.front());
    taken += message->frames.size();
  }
  EXPECT_EQ(taken, first);
  EXPECT_EQ(newest, "ann [msg] 2024/03/05 07:08:09 message 499");
  EXPECT_EQ(rows("bob", true).size(), 500u - first);

  // The queue drained: the next login goes on with the rows still unread.
  const std::size_t second = deliver_offline_messages_at_login(&*database_, true, limits, bob, channel.egress,
                                                               ProtocolLocale::En, diagnostics_);
  EXPECT_GT(second, 0u);
  EXPECT_EQ(rows("bob", true).size(), 500u - first - second);
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(OfflineMessagesTest, LoginDeliversNothingWhenSwitchedOffOrTheQueueIsClosed) {
  put("bob", "ann", "hello");
  const OfflineRecipient bob{"bob", true, kPayload};
  auto channel = session_registry::create_client_egress(4096);
  EXPECT_EQ(deliver_offline_messages_at_login(&*database_, false, {}, bob, channel.egress, ProtocolLocale::En,
                                              diagnostics_),
            0u);
  { auto closed = std::move(channel.receiver); }
  EXPECT_EQ(deliver_offline_messages_at_login(&*database_, true, {}, bob, channel.egress, ProtocolLocale::En,
                                              diagnostics_),
            0u);
  EXPECT_EQ(rows("bob", true).size(), 1u);
}

// The login skips its delivery only while the unread recipients' snapshot is current and lacks
// the name: any change of the messages makes it stale, and a delivery reads it again at its end.
TEST_F(OfflineMessagesTest, TheLoginCheckFollowsEveryChangeOfTheUnreadMessages) {
  EXPECT_TRUE(login_delivery_may_find_messages(*database_, "bob"));  // never read
  ASSERT_TRUE(msgserv_store::refresh_unread_recipients(*database_).has_value());
  EXPECT_FALSE(login_delivery_may_find_messages(*database_, "bob"));

  put("Bob", "ann", "hello");
  EXPECT_TRUE(login_delivery_may_find_messages(*database_, "carol"));  // stale after the insert
  auto channel = session_registry::create_client_egress(4096);
  const OfflineRecipient carol{"carol", false, kPayload};
  EXPECT_EQ(deliver_offline_messages_at_login(&*database_, true, {}, carol, channel.egress, ProtocolLocale::En,
                                              diagnostics_),
            0u);
  EXPECT_FALSE(login_delivery_may_find_messages(*database_, "carol"));
  EXPECT_TRUE(login_delivery_may_find_messages(*database_, "BOB"));  // the folded name is in it

  const OfflineRecipient bob{"bOb", false, kPayload};
  EXPECT_EQ(deliver_offline_messages_at_login(&*database_, true, {}, bob, channel.egress, ProtocolLocale::En,
                                              diagnostics_),
            1u);
  EXPECT_FALSE(login_delivery_may_find_messages(*database_, "bob"));  // read, and read again after the mark
  EXPECT_EQ(diagnostics_.str(), "");
}

}  // namespace
}  // namespace korvane::offline_messages
