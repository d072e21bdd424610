#include "commands/offline_messages/offline_message_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "../../storage/db/temp_database.hpp"
#include "commands/offline_messages/offline_link_relay.hpp"
#include "../../state/session_registry/registry_test_support.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::offline_messages {
namespace offline_command_tests {

using offline_messages::OfflineReadMode;

std::string offline_frame_text(const protocol::Bytes& frame) {
  const std::string_view bytes = frame.view();
  if (bytes.size() < 4) return "<short frame>";
  const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                (static_cast<unsigned char>(bytes[3]) << 8));
  return std::to_string(type) + " " + std::string(bytes.substr(4));
}

std::vector<std::string> offline_frame_texts(const FrameList& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) texts.push_back(offline_frame_text(frame));
  return texts;
}

// MsgServ's answers to a stored write and to one a cap refused.
const std::string kStoredAnswer = "205 MsgServ Message stored.";
const std::string kRefusedAnswer =
    "205 MsgServ Message not stored: too many messages are waiting for that user, or you stored too many within "
    "the hour.";

// Records what the relay was handed; fails when told to.
class RecordingRelay final : public OfflineOperationRelay {
 public:
  rt::Awaitable<bool> relay_operation(std::string user_name, OfflineOperation operation,
                                      std::string argument_text) override {
    std::lock_guard lock(mutex);
    calls.push_back(user_name + " " + std::to_string(static_cast<unsigned>(operation)) + " " + argument_text);
    co_return !fail;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  bool fail = false;
};

// The guild's side as a test plays it: the names qualified "(BT)" are users of a peer, which
// takes their writes (recorded as "<sender> > <recipient>: <text>") unless told to refuse.
class KeepingRelay final : public OfflineOperationRelay {
 public:
  rt::Awaitable<bool> relay_operation(std::string user_name, OfflineOperation operation,
                                      std::string argument_text) override {
    calls.push_back(user_name + " " + std::to_string(static_cast<unsigned>(operation)) + " " + argument_text);
    co_return true;
  }
  bool keeps_recipient(std::string_view recipient) const override { return recipient.ends_with("(BT)"); }
  bool hand_over_write(std::string_view sender, std::string_view recipient, std::string_view text) override {
    if (refuse) return false;
    handed.push_back(std::string(sender) + " > " + std::string(recipient) + ": " + std::string(text));
    return true;
  }
  std::vector<std::string> calls;
  std::vector<std::string> handed;
  bool refuse = false;
};

// A link broadcaster that refuses the offline-message floods when told to, as the link layer
// does a text without a CP932 form.
class OfflineLinkBroadcaster final : public privileged_link_broadcast::testing::RecordingLinkBroadcaster {
 public:
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> send_link_request(
      privileged_link_broadcast::LinkSendRequest request) override {
    relayed.push_back("send|" + std::to_string(request.message_type) + "|" + request.text + "|" + request.tail +
                      "|" + std::to_string(request.mode));
    if (refuse) co_return std::unexpected(privileged_link_broadcast::LinkBroadcastError::EncodingUnavailable);
    co_return privileged_link_broadcast::LinkBroadcastResult{};
  }
  bool refuse = false;
};

class OfflineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    services_->database.emplace(std::move(*opened));
    services_->registry = registry_;
    services_->relay = std::make_shared<OfflineRelaySlot>(relay_);
    services_->max_payload = 2048;
    services_->write_line = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex_);
      lines_.emplace_back(line);
    };
  }

  OfflineActor online(const std::string& name, std::uint8_t n) {
    using namespace session_registry::testing;
    auto handle = registry_->reserve_additional_session(name, session_id(n)).value();
    EXPECT_TRUE(registry_->commit_session(handle, commit_of(identity_of(name))).has_value());
    return OfflineActor{handle, false};
  }

  std::vector<std::string> command(const OfflineActor& actor, std::uint16_t type, std::string_view payload) {
    auto frames = rt::block_on(runtime_, run_offline_message_command(services_, type,
                                                                    protocol::Bytes::from_string(std::string(payload)),
                                                                    actor));
    return offline_frame_texts(frames);
  }

  std::vector<std::string> write(std::string sender, std::string recipient, std::string text, bool utf8 = false) {
    MsgServWrite write{sender, recipient, text, protocol::Bytes::from_string(recipient + " " + text), utf8};
    return offline_frame_texts(rt::block_on(runtime_, write_msgserv_message(services_, std::move(write))));
  }

  std::vector<std::string> bodies(std::string_view recipient) {
    auto rows = msgserv_store::list_offline_messages(*services_->database, recipient, false, 100);
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> texts;
    for (const auto& row : rows.value_or(std::vector<msgserv_store::OfflineMessage>{})) {
      texts.push_back(row.sender + ": " + row.body);
    }
    return texts;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

  db::testing::TempDatabase temp_;
  std::shared_ptr<session_registry::SessionRegistry> registry_ = session_registry::SessionRegistry::create();
  std::shared_ptr<RecordingRelay> relay_ = std::make_shared<RecordingRelay>();
  std::shared_ptr<OfflineMessageServices> services_ = std::make_shared<OfflineMessageServices>();
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

// The five messages in one mailbox's life, in order: each answer byte for byte from MsgServ.
TEST_F(OfflineCommandsTest, TheFiveMessagesAnswerFromMsgServ) {
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  struct Step {
    const char* what;
    OfflineActor actor;
    std::uint16_t type;
    std::string_view payload;
    std::vector<std::string> answer;
  };
  const std::vector<Step> steps = {
      {"write with only a recipient", alice, 10502, "bob", {"205 MsgServ wrong number of arguments"}},
      {"write", alice, 10502, "bob see you", {"205 MsgServ Message stored."}},
      {"write keeps spaces and quotes", alice, 10502, "bob \"a  b\" c", {"205 MsgServ Message stored."}},
      {"write to a name nobody has", alice, 10502, "nobody-ever hi", {"205 MsgServ Message stored."}},
      {"empty mailbox listed", alice, 10500, "", {}},
      {"list all, newest first", bob, 10500, "",
       {"205 MsgServ new QUOTED <alice> \"a  b\" c", "205 MsgServ new DATE <alice> see you"}},
      {"unread as private messages: none left", bob, 10501, "", {}},
      {"delete with three arguments", bob, 10503, "a b c", {"205 MsgServ wrong number of arguments"}},
      {"delete naming another sender", bob, 10503, "DATE carol see you", {"205 MsgServ No such message."}},
      {"delete", bob, 10503, "DATE alice see you", {"205 MsgServ Deleted one message."}},
      {"clear", bob, 10504, "", {"205 MsgServ Deleted every message."}},
      {"clear an empty mailbox", bob, 10504, "", {"205 MsgServ Deleted every message."}},
      {"not an offline-message type", bob, 10505, "bob hi", {}},
  };
  // The stamps are the server's local time: the steps name the stamp of "see you" DATE and that
  // of the quoted message QUOTED.
  std::string stamp;
  std::string quoted_stamp;
  const auto with_stamps = [&](std::string text) {
    for (const auto& [name, value] : {std::pair{std::string("QUOTED"), quoted_stamp}, std::pair{std::string("DATE"), stamp}}) {
      for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, name.size(), value);
    }
    return text;
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (stamp.empty() || quoted_stamp.empty()) {
      auto rows = msgserv_store::list_offline_messages(*services_->database, "bob", false, 10);
      for (const auto& row : rows.value_or(std::vector<msgserv_store::OfflineMessage>{})) {
        (row.body == "see you" ? stamp : quoted_stamp) = row.stamp_date + " " + row.stamp_time;
      }
    }
    std::vector<std::string> expected;
    for (const auto& line : step.answer) expected.push_back(with_stamps(line));
    EXPECT_EQ(command(step.actor, step.type, with_stamps(std::string(step.payload))), expected);
  }
  EXPECT_EQ(bodies("bob"), std::vector<std::string>{});
  EXPECT_EQ(bodies("nobody-ever"), std::vector<std::string>{"alice: hi"});
  // Every write, delete and clear went to the relay, the delete that matched nothing too, and
  // the two messages the listing read as their deletes.
  EXPECT_EQ(relay_->calls.size(), 9u);
  EXPECT_EQ(relay_->calls[0], "alice 10502 bob see you");
  EXPECT_EQ(relay_->calls[3], "bob 10503 " + quoted_stamp + " alice \"a  b\" c");
  EXPECT_EQ(relay_->calls[4], "bob 10503 " + stamp + " alice see you");
  EXPECT_EQ(relay_->calls[5], "bob 10503 " + stamp + " carol see you");
  EXPECT_EQ(relay_->calls[7], "bob 10504 ");
  EXPECT_EQ(written(), std::vector<std::string>{});
}

TEST_F(OfflineCommandsTest, UnreadMessagesComeAsPrivateMessagesFromTheirSendersOnce) {
  const auto bob = online("bob", 2);
  EXPECT_EQ(write("alice", "bob", "first"), std::vector<std::string>{"205 MsgServ Message stored."});
  const auto listed = command(bob, 10501, "");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starts_with("205 alice [msg] ")) << listed[0];
  EXPECT_TRUE(listed[0].ends_with(" first")) << listed[0];
  EXPECT_EQ(command(bob, 10501, ""), std::vector<std::string>{});
  EXPECT_EQ(rt::block_on(runtime_, list_offline_messages_of(services_, bob, OfflineReadMode::Read)).size(), 1u);
}

// A listing that reads unread messages deletes them from the other servers' copies as a login's
// delivery does, each once: what was read before goes out no more, in either mode.
TEST_F(OfflineCommandsTest, AListingDeletesWhatItReadFromTheOtherServersCopies) {
  const struct {
    std::uint16_t type;
    std::size_t listed_again;
  } cases[] = {{10500, 2}, {10501, 0}};
  const auto bob = online("bob", 2);
  for (const auto& each : cases) {
    SCOPED_TRACE(each.type);
    ASSERT_TRUE(msgserv_store::insert_offline_message(*services_->database, "bob", "alice", "2027/01/01",
                                                      "04:00:00", "seen before", 100)
                    .value());
    const std::vector<std::int64_t> seen{
        msgserv_store::list_offline_messages(*services_->database, "bob", true, 100).value().front().id};
    ASSERT_TRUE(msgserv_store::mark_offline_messages_read(*services_->database, seen).has_value());
    ASSERT_TRUE(msgserv_store::insert_offline_message(*services_->database, "bob", "carol", "2027/01/01",
                                                      "04:00:01", "see you", 100)
                    .value());
    relay_->calls.clear();
    EXPECT_EQ(command(bob, each.type, "").size(), each.type == 10500 ? 2u : 1u);
    EXPECT_EQ(relay_->calls, std::vector<std::string>{"bob 10503 2027/01/01 04:00:01 carol see you"});
    relay_->calls.clear();
    EXPECT_EQ(command(bob, each.type, "").size(), each.listed_again);
    EXPECT_EQ(relay_->calls, std::vector<std::string>{});
    ASSERT_TRUE(msgserv_store::delete_offline_messages_for_recipient(*services_->database, "bob").has_value());
  }
}

// A mailbox command of a session whose login is still delivering its unread messages starts only
// once the delivery has ended, so it never lists what the login delivered as new nor hands it
// out a second time. The delivery is played here by marking the rows read while the command
// waits; the pause before it gives a command that did not wait the time to list first.
TEST_F(OfflineCommandsTest, AMailboxCommandWaitsForTheLoginsDelivery) {
  const struct {
    std::uint16_t type;
    std::vector<std::string> starts;  // the beginning of each answer line, in order
  } cases[] = {
      {10500, {"205 MsgServ old ", "205 MsgServ old "}},
      {10501, {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.type);
    const auto bob = online("bob", static_cast<std::uint8_t>(each.type % 256));
    ASSERT_EQ(write("alice", "bob", "first").size(), 1u);
    ASSERT_EQ(write("alice", "bob", "second").size(), 1u);
    auto delivering = std::make_optional<PendingLoginDeliveries::Mark>(*services_->login_deliveries, bob.session);
    const auto answer = rt::block_on(runtime_, [&]() -> rt::Awaitable<FrameList> {
      auto listing = rt::spawn(runtime_, run_offline_message_command(services_, each.type, protocol::Bytes{}, bob));
      co_await rt::sleep(std::chrono::milliseconds(50));
      EXPECT_FALSE(listing.is_finished());
      auto rows = msgserv_store::list_offline_messages(*services_->database, "bob", true, 100);
      std::vector<std::int64_t> ids;
      for (const auto& row : rows.value_or(std::vector<msgserv_store::OfflineMessage>{})) ids.push_back(row.id);
      EXPECT_EQ(ids.size(), 2u);
      EXPECT_TRUE(msgserv_store::mark_offline_messages_read(*services_->database, ids).has_value());
      delivering.reset();
      auto listed = co_await listing.join();
      co_return listed ? std::move(*listed) : FrameList{};
    }());
    const auto texts = offline_frame_texts(answer);
    ASSERT_EQ(texts.size(), each.starts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_TRUE(texts[i].starts_with(each.starts[i])) << texts[i];
    ASSERT_TRUE(registry_->unregister_session(bob.session, false).has_value());
    ASSERT_TRUE(msgserv_store::delete_offline_messages_for_recipient(*services_->database, "bob").has_value());
  }
}

// The caps of the offline-message service hold for every write: a refused write stores and
// relays nothing and says why.
TEST_F(OfflineCommandsTest, CapsRefuseWithTheirNotice) {
  services_->limits.max_unread_per_recipient = 2;
  services_->limits.max_per_sender_per_hour = 2;
  const std::string& stored = kStoredAnswer;
  const std::string& refused = kRefusedAnswer;
  struct Step {
    const char* sender;
    const char* recipient;
    std::string answer;
  };
  const Step steps[] = {
      {"alice", "bob", stored}, {"carol", "BOB", stored}, {"dave", "bob", refused},  // bob's mailbox is full
      {"alice", "eve", stored}, {"ALICE", "fay", refused},                            // alice's hour: 2 stored
      {"carol", "fay", stored},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.sender) + " -> " + step.recipient);
    EXPECT_EQ(write(step.sender, step.recipient, "hi"), std::vector<std::string>{step.answer});
  }
  EXPECT_EQ(bodies("bob").size(), 2u);
  EXPECT_EQ(bodies("fay"), std::vector<std::string>{"carol: hi"});
  EXPECT_EQ(relay_->calls.size(), 4u);
}

TEST_F(OfflineCommandsTest, WithoutAStoreNothingIsAnsweredAndTheLineSaysWhy) {
  const auto alice = online("alice", 1);
  services_->database.reset();
  for (const std::uint16_t type : {10500, 10501, 10502, 10503, 10504}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(command(alice, type, "bob a b c"), std::vector<std::string>{});
  }
  EXPECT_EQ(write("alice", "bob", "hi"), std::vector<std::string>{});
  EXPECT_EQ(written(), std::vector<std::string>(6, "KORVANE_MSGSERV_DEGRADED no-database"));
  EXPECT_TRUE(relay_->calls.empty());
}

TEST_F(OfflineCommandsTest, RelayProblemsAreLoggedAndChangeNoAnswer) {
  relay_->fail = true;
  EXPECT_EQ(write("alice", "bob", "hi"), std::vector<std::string>{"205 MsgServ Message stored."});
  relay_->fail = false;
  // A relay payload that is not CP932 text is not relayed.
  MsgServWrite undecodable{"alice", "bob", "hi", protocol::Bytes::from_string("bob \x81"), false};
  EXPECT_EQ(offline_frame_texts(rt::block_on(runtime_, write_msgserv_message(services_, std::move(undecodable)))),
            std::vector<std::string>{"205 MsgServ Message stored."});
  EXPECT_EQ(written(), (std::vector<std::string>{"KORVANE_MSGSERV_DEGRADED relay", "KORVANE_MSGSERV_DEGRADED relay-decode"}));
  EXPECT_EQ(relay_->calls.size(), 1u);
  EXPECT_EQ(bodies("bob").size(), 2u);
}

TEST_F(OfflineCommandsTest, AGoneSessionGetsNothingAndChangesNothing) {
  const auto alice = online("alice", 1);
  ASSERT_TRUE(registry_->unregister_session(alice.session, false).has_value());
  for (const std::uint16_t type : {10500, 10501, 10502, 10503, 10504}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(command(alice, type, "bob a b c"), std::vector<std::string>{});
  }
  EXPECT_EQ(bodies("bob"), std::vector<std::string>{});
  EXPECT_TRUE(relay_->calls.empty());
}

// The messages a login delivered go to the other servers as the deletes the user's own 10503 of
// each sends, written to read back as the row: an empty stamp as "", a body that is one quoted
// argument quoted once more. Each, given here as the user's own delete, deletes its row.
TEST_F(OfflineCommandsTest, ALoginsDeliveriesGoOutAsTheUsersOwnDeletes) {
  const auto bob = online("bob", 2);
  const struct {
    const char* date;
    const char* time;
    const char* sender;
    const char* body;
  } rows[] = {{"2027/01/01", "04:00:00", "alice", "see you"},
              {"1798761600", "", "alice", "no clock"},
              {"2027/01/01", "04:00:01", "carol", "\"quoted\""}};
  for (const auto& row : rows) {
    ASSERT_TRUE(msgserv_store::insert_offline_message(*services_->database, "bob", row.sender, row.date, row.time,
                                                      row.body, 100)
                    .value());
  }
  auto delivered = msgserv_store::list_offline_messages(*services_->database, "bob", true, 100).value();
  rt::block_on(runtime_, relay_read_messages(services_, "bob", delivered));
  const std::vector<std::string> relayed = relay_->calls;
  EXPECT_EQ(relayed, (std::vector<std::string>{"bob 10503 2027/01/01 04:00:01 carol \"\"quoted\"\"",
                                               "bob 10503 1798761600 \"\" alice no clock",
                                               "bob 10503 2027/01/01 04:00:00 alice see you"}));
  for (const std::string& call : relayed) {
    SCOPED_TRACE(call);
    EXPECT_EQ(command(bob, 10503, call.substr(std::string_view("bob 10503 ").size())),
              std::vector<std::string>{"205 MsgServ Deleted one message."});
  }
  EXPECT_EQ(bodies("bob"), std::vector<std::string>{});
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// Every linked server keeps a copy of the mailboxes: each write, delete and clear goes to them as
// its own message from this server, "<user> <arguments>", beside the guild's relay; a refused
// flood is logged and changes no answer, and without a running link layer nothing is sent.
TEST_F(OfflineCommandsTest, EveryChangeGoesToTheLinkedServersAsItsOwnMessage) {
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  auto broadcaster = std::make_shared<OfflineLinkBroadcaster>();
  auto links = std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>(
      std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>(broadcaster));
  services_->link_relay = std::make_shared<OfflineRelaySlot>(std::make_shared<LinkOfflineRelay>(links));

  EXPECT_EQ(command(alice, 10502, "bob see you"), std::vector<std::string>{"205 MsgServ Message stored."});
  EXPECT_EQ(write("carol", "bob", "hi"), std::vector<std::string>{"205 MsgServ Message stored."});
  EXPECT_EQ(command(bob, 10503, "d t alice see you"), std::vector<std::string>{"205 MsgServ No such message."});
  EXPECT_EQ(command(bob, 10504, ""), std::vector<std::string>{"205 MsgServ Deleted every message."});
  EXPECT_EQ(broadcaster->relayed, (std::vector<std::string>{"send|10502|alice|bob see you|0",
                                                            "send|10502|carol|bob hi|0",
                                                            "send|10503|bob|d t alice see you|0",
                                                            "send|10504|bob||0"}));
  EXPECT_EQ(relay_->calls.size(), 4u);
  EXPECT_EQ(written(), std::vector<std::string>{});

  broadcaster->refuse = true;
  EXPECT_EQ(command(alice, 10502, "bob again"), std::vector<std::string>{"205 MsgServ Message stored."});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_MSGSERV_DEGRADED relay"});
  EXPECT_EQ(bodies("bob"), std::vector<std::string>{"alice: again"});

  broadcaster.reset();
  EXPECT_EQ(command(alice, 10502, "bob once more"), std::vector<std::string>{"205 MsgServ Message stored."});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_MSGSERV_DEGRADED relay"});
  EXPECT_EQ(relay_->calls.size(), 6u);
}

// A write for a user of a guild peer goes to that peer alone, under the writer's hourly cap: it
// is neither stored nor relayed here. When the peer cannot take it, it is kept here as any other
// write, and the line says why. A message a guild user left here stays here.
TEST_F(OfflineCommandsTest, AWriteForAGuildUserGoesToItsPeerAloneUnderTheSendersCap) {
  auto keeper = std::make_shared<KeepingRelay>();
  auto links = std::make_shared<RecordingRelay>();
  services_->relay = std::make_shared<OfflineRelaySlot>(keeper);
  services_->link_relay = std::make_shared<OfflineRelaySlot>(links);
  services_->limits.max_per_sender_per_hour = 2;
  const std::string& stored = kStoredAnswer;
  const std::string& refused = kRefusedAnswer;
  struct Step {
    const char* what;
    const char* sender;
    const char* recipient;
    const char* text;
    std::string answer;
  };
  const Step steps[] = {
      {"to a guild user: handed to its peer", "alice", "carl(BT)", "one", stored},
      {"to a user kept here", "alice", "bob", "two", stored},
      {"the hour's cap counts the handed one", "alice", "carl(BT)", "three", refused},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(write(step.sender, step.recipient, step.text), std::vector<std::string>{step.answer});
  }
  keeper->refuse = true;
  EXPECT_EQ(write("dave", "carl(BT)", "four"), std::vector<std::string>{stored});
  MsgServWrite from_guild{"eve(Al)", "bob", "five", protocol::Bytes::from_string("bob five"), true, false};
  EXPECT_EQ(offline_frame_texts(rt::block_on(runtime_, write_msgserv_message(services_, std::move(from_guild)))),
            std::vector<std::string>{stored});

  EXPECT_EQ(keeper->handed, std::vector<std::string>{"alice > carl(BT): one"});
  EXPECT_EQ(bodies("carl(BT)"), std::vector<std::string>{"dave: four"});
  EXPECT_EQ(bodies("bob"), (std::vector<std::string>{"eve(Al): five", "alice: two"}));
  const std::vector<std::string> relayed{"alice 10502 bob two", "dave 10502 carl(BT) four"};
  EXPECT_EQ(links->calls, relayed);
  EXPECT_EQ(keeper->calls, relayed);
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_MSGSERV_DEGRADED relay"});
}

}  // namespace offline_command_tests
}  // namespace korvane::offline_messages
