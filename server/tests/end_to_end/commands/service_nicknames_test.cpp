// Over the real binary, the service nicknames reached by private messages, and whois: an
// unregistered user registers his own name with NickServ (the password typed twice) and from then
// on logs in with it only; MsgServ keeps messages written to an offline user, who lists them
// later (a listing sent right behind the login finds the login's delivery done), and answers
// "Offline!" while switched off; a cloaked Moderator is not online to a User's
// whois but is to a Moderator's.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace service_nicknames_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kServiceLoginErrorType = 0;
constexpr std::uint16_t kServiceLoginType = 2;
constexpr std::uint16_t kServiceLoginAckType = 3;
constexpr std::uint16_t kServicePasswordCheckType = 11;
constexpr std::uint16_t kServicePasswordAcceptedType = 12;
constexpr std::uint16_t kServicePrivateMessageType = 205;
constexpr std::uint16_t kServiceNoticeType = 404;
constexpr std::uint16_t kServiceOfflineWriteType = 10502;
constexpr std::uint16_t kServiceWhoisType = 603;
constexpr std::uint16_t kServiceWhoisOnlineType = 604;
constexpr std::uint16_t kServiceWhoisOfflineType = 605;

// The next whois answer, online (604) or not (605).
std::optional<LoopbackFrame> next_whois_answer(LoopbackFrameConnection& client) {
  return client.next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kServiceWhoisOnlineType || frame.type == kServiceWhoisOfflineType;
      },
      10s);
}

// The server on a data root with unregistered logins of level User, English protocol texts and
// whatever the test changes besides.
class ServiceNicknamesEndToEnd : public LoopbackServerTest {
 protected:
  void start_services(const Adjust& adjust, const WithDatabase& with_database = {}) {
    start(
        [&adjust](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          adjust(settings);
        },
        with_database);
  }

  // The answer to a password check (message 11) from a client that is not logged in.
  void expect_password_check(std::string_view payload, std::uint16_t answer) {
    SCOPED_TRACE(std::string(payload));
    LoopbackFrameConnection checker(port);
    ASSERT_TRUE(checker.send(kServicePasswordCheckType, payload));
    // The first frame is the answer: a connection that has not logged in is sent nothing else.
    const auto checked = checker.next(10s);
    ASSERT_TRUE(checked) << server->err_text();
    ASSERT_EQ(checked->type, answer) << checked->payload;
  }

  // Waits until a whois of another user finds the name offline: a closed client's session ends
  // a moment after its close, and until then a password check of the name is refused as online.
  void expect_offline_soon(std::string_view name) {
    auto watcher = log_in("watcher");
    ASSERT_FALSE(HasFailure());
    const auto offline = [&] {
      if (!watcher->send(kServiceWhoisType, name)) return false;
      const auto whois = next_whois_answer(*watcher);
      return whois && whois->type == kServiceWhoisOfflineType;
    };
    ASSERT_TRUE(holds_within(answer_bound(10s), offline, 50ms)) << name << " stayed online\n" << server->err_text();
  }
};

// The private messages from `service` up to and including the one with `last`; none when that one
// does not come in time.
std::optional<std::vector<std::string>> service_texts_until(LoopbackFrameConnection& client, std::string_view service,
                                                            std::string_view last) {
  std::vector<std::string> texts;
  const std::string prefix = std::string(service) + " ";
  const auto deadline = Clock::now() + 10s;
  while (auto frame = client.next(deadline - Clock::now())) {
    if (frame->type != kServicePrivateMessageType || !frame->payload.starts_with(prefix)) continue;
    texts.push_back(frame->payload.substr(prefix.size()));
    if (texts.back() == last) return texts;
  }
  return std::nullopt;
}

TEST_F(ServiceNicknamesEndToEnd, NickServRegisterMakesTheNameLogInWithItsPasswordOnly) {
  ASSERT_NO_FATAL_FAILURE(
      start_services([](open_nap_settings::OpenNapSettings& settings) { settings.allow_register = true; }));
  // Without an account the password check refuses the name whatever the password.
  ASSERT_NO_FATAL_FAILURE(expect_password_check("alice s3cret", kServiceLoginErrorType));

  auto alice = log_in("alice", "any");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alice->send(kServicePrivateMessageType, "NickServ register s3cret"));
  const auto prompted = service_texts_until(*alice, "NickServ", "Please type \"register <pass>\" once more to confirm.");
  ASSERT_TRUE(prompted) << server->err_text();
  // A different second typing is refused and starts over.
  ASSERT_TRUE(alice->send(kServicePrivateMessageType, "NickServ register other"));
  ASSERT_TRUE(service_texts_until(*alice, "NickServ", "That does not match the password you typed before."))
      << server->err_text();
  ASSERT_TRUE(alice->send(kServicePrivateMessageType, "NickServ register s3cret"));
  ASSERT_TRUE(service_texts_until(*alice, "NickServ", "Please type \"register <pass>\" once more to confirm."))
      << server->err_text();
  ASSERT_TRUE(alice->send(kServicePrivateMessageType, "NickServ register s3cret"));
  const auto registered = service_texts_until(*alice, "NickServ", "alice registered an account for \"alice\" (level User)");
  ASSERT_TRUE(registered) << server->err_text();
  EXPECT_EQ(registered->front(), "Password confirmed.");

  // Registered now: once the session is gone, the old password is refused at login, only the
  // new one passes the check (an online name fails it whatever the password), and logs in.
  alice.reset();
  {
    const auto refused = login_answer_once_free("alice", "any");
    ASSERT_TRUE(refused) << server->err_text();
    EXPECT_EQ(refused->type, kServiceLoginErrorType);
    EXPECT_EQ(refused->payload, "Invalid user name or password");
  }
  ASSERT_NO_FATAL_FAILURE(expect_password_check("alice s3cret", kServicePasswordAcceptedType));
  ASSERT_NO_FATAL_FAILURE(expect_password_check("alice any", kServiceLoginErrorType));
  const auto accepted = login_answer_once_free("alice", "s3cret");
  ASSERT_TRUE(accepted) << server->err_text();
  EXPECT_EQ(accepted->type, kServiceLoginAckType) << accepted->payload;
  stop();
}

// The lines of the operation log holding `text`, once one is written (within a bound).
std::vector<std::string> operation_lines_with(const std::filesystem::path& root, std::string_view text) {
  std::vector<std::string> found;
  const auto deadline = Clock::now() + 10s;
  while (found.empty() && Clock::now() < deadline) {
    std::ifstream in(root / "logs" / "operations.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    if (found.empty()) ::usleep(20000);
  }
  return found;
}

// "register" typed twice with the very password the user logged in with has no password to
// change: the name is registered with it all the same, and the operation log credits the user.
TEST_F(ServiceNicknamesEndToEnd, NickServRegisterWithTheLoginPasswordRegistersTheNameAndCreditsTheUser) {
  ASSERT_NO_FATAL_FAILURE(
      start_services([](open_nap_settings::OpenNapSettings& settings) { settings.allow_register = true; }));
  auto bob = log_in("bob", "pw9876x");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(bob->send(kServicePrivateMessageType, "NickServ register pw9876x"));
  ASSERT_TRUE(service_texts_until(*bob, "NickServ", "Please type \"register <pass>\" once more to confirm."))
      << server->err_text();
  ASSERT_TRUE(bob->send(kServicePrivateMessageType, "NickServ register pw9876x"));
  const auto registered = service_texts_until(*bob, "NickServ", "bob registered an account for \"bob\" (level User)");
  ASSERT_TRUE(registered) << server->err_text();
  EXPECT_EQ(registered->front(), "Password confirmed.");

  const auto logged = operation_lines_with(root, "bob registered an account for");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(R"("actor":"bob")"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find(R"("sourceKind":"actor","sourceName":"bob")"), std::string::npos) << logged[0];

  // Online, the name is refused whatever the password, in the password check's own words.
  ASSERT_NO_FATAL_FAILURE(expect_password_check("bob pw9876x", kServiceLoginErrorType));
  bob.reset();
  ASSERT_NO_FATAL_FAILURE(expect_offline_soon("bob"));
  ASSERT_NO_FATAL_FAILURE(expect_password_check("bob pw9876x", kServicePasswordAcceptedType));
  ASSERT_NO_FATAL_FAILURE(expect_password_check("bob other", kServiceLoginErrorType));
  stop();
}

TEST_F(ServiceNicknamesEndToEnd, MsgServKeepsMessagesForAnOfflineUserWhoListsThemLater) {
  ASSERT_NO_FATAL_FAILURE(
      start_services([](open_nap_settings::OpenNapSettings& settings) { settings.enable_msgserv = true; }));
  auto alice = log_in("alice", "any");
  ASSERT_FALSE(HasFailure());
  for (std::string_view body : {"first note", "second note"}) {
    ASSERT_TRUE(alice->send(kServicePrivateMessageType, "MsgServ write carol " + std::string(body)));
    ASSERT_TRUE(service_texts_until(*alice, "MsgServ", "Message stored.")) << server->err_text() << body;
  }

  auto carol = log_in("carol", "any");
  ASSERT_FALSE(HasFailure());
  // Both arrive at the login as messages from the writer, newest first, and count as read
  // afterwards.
  for (std::string_view body : {"second note", "first note"}) {
    const auto delivered = carol->next_matching(
        [](const LoopbackFrame& frame) {
          return frame.type == kServicePrivateMessageType && frame.payload.starts_with("alice [msg] ");
        },
        10s);
    ASSERT_TRUE(delivered) << server->err_text();
    EXPECT_TRUE(delivered->payload.ends_with(body)) << delivered->payload;
  }

  // Listings come newest first. "read" lists every message with its state and marks the new
  // ones read; "readnew" lists only the new ones, without a state. An unknown verb's answer marks
  // the end of each listing.
  struct ListedLine {
    std::string_view state;  // "new ", "old ", or empty for a line without a state
    std::string_view body;
  };
  const struct {
    std::string_view written;  // what alice leaves for carol (online now) first, if anything
    std::string_view verb;
    std::vector<ListedLine> lines;
  } listings[] = {
      {"third note", "read", {{"new ", "third note"}, {"old ", "second note"}, {"old ", "first note"}}},
      {"fourth note", "readnew", {{"", "fourth note"}}},
      {"", "readnew", {}},
      {"", "read",
       {{"old ", "fourth note"}, {"old ", "third note"}, {"old ", "second note"}, {"old ", "first note"}}},
  };
  for (const auto& listing : listings) {
    SCOPED_TRACE(std::string(listing.verb) + " after " + std::string(listing.written));
    if (!listing.written.empty()) {
      ASSERT_TRUE(alice->send(kServicePrivateMessageType, "MsgServ write carol " + std::string(listing.written)));
      ASSERT_TRUE(service_texts_until(*alice, "MsgServ", "Message stored.")) << server->err_text();
    }
    ASSERT_TRUE(carol->send(kServicePrivateMessageType, "MsgServ " + std::string(listing.verb)));
    ASSERT_TRUE(carol->send(kServicePrivateMessageType, "MsgServ end"));
    auto texts = service_texts_until(*carol, "MsgServ", "Invalid command [end]");
    ASSERT_TRUE(texts) << server->err_text();
    texts->pop_back();
    ASSERT_EQ(texts->size(), listing.lines.size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
      const std::string& text = (*texts)[i];
      const ListedLine& expected = listing.lines[i];
      if (expected.state.empty()) {
        EXPECT_TRUE(!text.empty() && text.front() >= '0' && text.front() <= '9') << text;
      } else {
        EXPECT_TRUE(text.starts_with(expected.state)) << text;
      }
      EXPECT_TRUE(text.ends_with(" <alice> " + std::string(expected.body))) << text;
    }
  }
  stop();
}

// A listing sent right behind the login frame, before the acknowledgement came back, runs once
// the login has delivered the unread messages: it finds none left to list, and each message
// arrives once, from its writer.
TEST_F(ServiceNicknamesEndToEnd, MsgServListingRightAfterTheLoginFindsTheDeliveryDone) {
  ASSERT_NO_FATAL_FAILURE(
      start_services([](open_nap_settings::OpenNapSettings& settings) { settings.enable_msgserv = true; }));
  // Written with the offline-message write (10502), answered by MsgServ as the verb is.
  auto writer = log_in("alice", "any");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(writer->send(kServiceOfflineWriteType, "carol first note"));
  ASSERT_TRUE(writer->send(kServiceOfflineWriteType, "carol second note"));
  const auto stored = service_texts_until(*writer, "MsgServ", "Message stored.");
  ASSERT_TRUE(stored && service_texts_until(*writer, "MsgServ", "Message stored.")) << server->err_text();

  LoopbackFrameConnection carol(port);
  ASSERT_TRUE(carol.send(kServiceLoginType, client_login_payload("carol", "any")));
  ASSERT_TRUE(carol.send(kServicePrivateMessageType, "MsgServ readnew"));
  ASSERT_TRUE(carol.send(kServicePrivateMessageType, "MsgServ end"));
  const auto ack = carol.next(10s);
  ASSERT_TRUE(ack) << server->err_text();
  ASSERT_EQ(ack->type, kServiceLoginAckType) << ack->payload;
  std::vector<std::string> listed;
  std::vector<std::string> delivered;
  bool ended = false;
  const auto deadline = Clock::now() + 10s;
  while (!(ended && delivered.size() >= 2)) {
    const auto frame = carol.next(deadline - Clock::now());
    ASSERT_TRUE(frame) << server->err_text() << " delivered " << delivered.size() << " ended " << ended;
    if (frame->type != kServicePrivateMessageType) continue;
    if (frame->payload.starts_with("alice [msg] ")) {
      delivered.push_back(frame->payload);
    } else if (frame->payload == "MsgServ Invalid command [end]") {
      ended = true;
    } else if (frame->payload.starts_with("MsgServ ") && !ended) {
      listed.push_back(frame->payload);
    }
  }
  EXPECT_EQ(listed, std::vector<std::string>{});
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered[0].ends_with("second note")) << delivered[0];
  EXPECT_TRUE(delivered[1].ends_with("first note")) << delivered[1];
  stop();
}

TEST_F(ServiceNicknamesEndToEnd, MsgServSwitchedOffAnswersOffline) {
  ASSERT_NO_FATAL_FAILURE(
      start_services([](open_nap_settings::OpenNapSettings& settings) { settings.enable_msgserv = false; }));
  auto alice = log_in("alice", "any");
  ASSERT_FALSE(HasFailure());
  for (std::string_view line : {"MsgServ write carol hello", "MsgServ read"}) {
    SCOPED_TRACE(std::string(line));
    ASSERT_TRUE(alice->send(kServicePrivateMessageType, line));
    const auto texts = service_texts_until(*alice, "MsgServ", "Offline!");
    ASSERT_TRUE(texts) << server->err_text();
    EXPECT_EQ(texts->size(), 1u);
  }
  stop();
}

// A Moderator whose stored flags keep him cloaked: a User's whois answers from the account as if
// he were offline; another Moderator's shows him online and cloaked, and only that one is told to
// him.
TEST_F(ServiceNicknamesEndToEnd, WhoisOfACloakedUserByAUserAndByAModerator) {
  constexpr std::int64_t kCloakedStateBit = 1 << 3;
  ASSERT_NO_FATAL_FAILURE(start_services([](open_nap_settings::OpenNapSettings&) {},
                                         [](const db::MainDatabase& database) {
                                           store_account(database, "shade", "shade-pw", 2, kCloakedStateBit);
                                           store_account(database, "warden", "warden-pw", 2, 0);
                                         }));
  auto shade = log_in("shade", "shade-pw");
  auto warden = log_in("warden", "warden-pw");
  auto alice = log_in("alice", "any");
  ASSERT_FALSE(HasFailure());

  ASSERT_TRUE(alice->send(kServiceWhoisType, "shade"));
  const auto hidden = next_whois_answer(*alice);
  ASSERT_TRUE(hidden) << server->err_text();
  EXPECT_EQ(hidden->type, kServiceWhoisOfflineType) << hidden->payload;
  EXPECT_TRUE(hidden->payload.starts_with("shade \"Moderator\" ")) << hidden->payload;
  const auto offline_notice = alice->next(10s);
  ASSERT_TRUE(offline_notice) << server->err_text();
  EXPECT_EQ(offline_notice->type, kServiceNoticeType);

  ASSERT_TRUE(warden->send(kServiceWhoisType, "shade"));
  const auto seen = next_whois_answer(*warden);
  ASSERT_TRUE(seen) << server->err_text();
  EXPECT_EQ(seen->type, kServiceWhoisOnlineType) << seen->payload;
  EXPECT_TRUE(seen->payload.starts_with("shade \"Moderator")) << seen->payload;
  EXPECT_NE(seen->payload.find(" \"Active (cloaked)"), std::string::npos) << seen->payload;

  // The cloaked Moderator hears of the whois that saw him, not of the one he was hidden from.
  const auto told = shade->next_matching(
      [](const LoopbackFrame& frame) {
        return frame.type == kServiceNoticeType && frame.payload.ends_with(" has requested your information.");
      },
      10s);
  ASSERT_TRUE(told) << server->err_text();
  EXPECT_TRUE(told->payload.starts_with("Moderator warden (")) << told->payload;
  stop();
}

}  // namespace service_nicknames_end_to_end
}  // namespace korvane::end_to_end
