// Which linked servers are sent a change's order, played by the test against the real binary:
// two peers link, one naming another version of this software that announces the order's word
// in its handshake's extra text, one naming the server's own software text exactly without it.
// A topic set here reaches the first as an ordered change (8140) and the second as the plain
// topic change, and a registration's account reaches the first with its order and the second
// without; linked only to the second, a registration is answered at once. A peer that links once
// a channel holds an ordered topic is sent that topic with its order after its state when it
// announced the word, and nothing of it otherwise.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_change_order_gate_end_to_end {

using namespace test_helpers;

constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kRegisterType = 10200;
constexpr std::uint16_t kOrderedChangeType = 8140;
constexpr std::uint16_t kAccountUpdateType = 8020;
constexpr auto kWait = std::chrono::seconds(30);

struct Peer {
  std::string_view host;
  std::uint16_t port;
  std::int32_t link_id;
};
constexpr Peer kAnnouncing{"announcing.example", 7000, 24242};
constexpr Peer kSilent{"silent.example", 7001, 24343};

class LinkedChangeOrderGateTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_users_in_english(settings);
          settings.server_fqdn = "127.0.0.1";
        },
        [](const db::MainDatabase& database) {
          for (const Peer& peer : {kAnnouncing, kSilent}) {
            add_password_link_row(database, {.host = std::string(peer.host), .port = peer.port,
                                             .password = "link-secret", .remote_password = kRemoteSecret});
          }
          store_account(database, "moda", "mod-pass", 2);
          store_account(database, "elma", "elite-pass", 4);
        }));
  }

  // The inner type and payload of the next broadcast the peer is sent of one of the two types.
  static std::optional<std::pair<std::uint16_t, std::string>> next_of(ScriptedLinkDialer& peer, std::uint16_t first,
                                                                      std::uint16_t second,
                                                                      std::string_view mentioning) {
    std::optional<std::pair<std::uint16_t, std::string>> found;
    const auto frame = peer.connection().next_matching(
        [&](const LoopbackFrame& frame) {
          auto inner = ScriptedLinkDialer::unwrap(frame);
          if (!inner || (inner->first != first && inner->first != second) ||
              inner->second.find(mentioning) == std::string::npos) {
            return false;
          }
          found = std::move(inner);
          return true;
        },
        kWait);
    if (!frame) return std::nullopt;
    return found;
  }
};

TEST_F(LinkedChangeOrderGateTest, OnlyThePeerThatAnnouncedTheWordIsSentTheOrderWhateverSoftwareItNames) {
  ScriptedLinkDialer announcing("127.0.0.1", port, std::string(kAnnouncing.host), kAnnouncing.port,
                                kAnnouncing.link_id, "Korvane Server 9.9.9", "korvane-order1");
  ASSERT_TRUE(announcing.link(kRemoteSecret, kWait)) << server->err_text();
  // The server's own software text, and no word.
  ScriptedLinkDialer silent("127.0.0.1", port, std::string(kSilent.host), kSilent.port, kSilent.link_id);
  ASSERT_TRUE(silent.link(kRemoteSecret, kWait)) << server->err_text();

  auto moda = log_in("moda", "mod-pass");
  auto elma = log_in("elma", "elite-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(moda->send(kJoinType, "#gate"));
  ASSERT_TRUE(next_of_type(*moda, kJoinAckType, kWait));
  ASSERT_TRUE(moda->send(kTopicType, "#gate the gate topic"));
  ASSERT_TRUE(elma->send(kRegisterType, "newcomer newcomer-pass nomail 1"));

  const std::string topic = " 410 moda #gate the gate topic";
  const auto ordered = next_of(announcing, kOrderedChangeType, kTopicType, "#gate the gate topic");
  ASSERT_TRUE(ordered) << server->err_text();
  EXPECT_EQ(ordered->first, kOrderedChangeType) << ordered->second;
  EXPECT_TRUE(ordered->second.ends_with(topic)) << ordered->second;
  const auto plain = next_of(silent, kOrderedChangeType, kTopicType, "#gate the gate topic");
  ASSERT_TRUE(plain) << server->err_text();
  EXPECT_EQ(plain->first, kTopicType);
  EXPECT_EQ(plain->second, "moda #gate the gate topic");

  const auto with_order = next_of(announcing, kAccountUpdateType, kAccountUpdateType, "newcomer ");
  ASSERT_TRUE(with_order) << server->err_text();
  EXPECT_NE(with_order->second.find(" korvane-order1 "), std::string::npos) << with_order->second;
  const auto without = next_of(silent, kAccountUpdateType, kAccountUpdateType, "newcomer ");
  ASSERT_TRUE(without) << server->err_text();
  EXPECT_EQ(without->second.find("korvane-order1"), std::string::npos) << without->second;
}

// Linked only to a peer that did not announce the word, nothing can bring an earlier ordered
// registration of the name back to compete: the registration is answered at once, as on a
// server without links, not after the wait for one to cross the network (3 s).
TEST_F(LinkedChangeOrderGateTest, ARegistrationLinkedOnlyToAPeerWithoutTheWordIsAnsweredAtOnce) {
  ScriptedLinkDialer silent("127.0.0.1", port, std::string(kSilent.host), kSilent.port, kSilent.link_id);
  ASSERT_TRUE(silent.link(kRemoteSecret, kWait)) << server->err_text();
  auto elma = log_in("elma", "elite-pass");
  ASSERT_FALSE(HasFailure());
  for (const std::string name : {"quick1", "quick2", "quick3"}) {
    const auto sent_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(elma->send(kRegisterType, name + " quick-pass nomail 1"));
    ASSERT_TRUE(heard(*elma, 404, "elma registered an account for \"" + name + "\" (level User)", kWait))
        << server->err_text();
    const auto took = std::chrono::steady_clock::now() - sent_at;
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << name;
    // The peer still hears of it, without the order.
    const auto without = next_of(silent, kAccountUpdateType, kAccountUpdateType, name + " ");
    ASSERT_TRUE(without) << server->err_text();
    EXPECT_EQ(without->second.find("korvane-order1"), std::string::npos) << without->second;
  }
}

TEST_F(LinkedChangeOrderGateTest, APeerThatLinksLaterIsSentTheHeldTopicWithItsOrderOnlyWhenItAnnouncedTheWord) {
  auto moda = log_in("moda", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(moda->send(kJoinType, "#gate"));
  ASSERT_TRUE(next_of_type(*moda, kJoinAckType, kWait));
  ASSERT_TRUE(moda->send(kTopicType, "#gate the held topic"));
  ASSERT_TRUE(next_of_type(*moda, kTopicType, kWait));

  // The silent peer links first: one that links second, once a user is online here, is not
  // served traffic by this test's scripted peers within the bound, whichever word it announced.
  ScriptedLinkDialer silent("127.0.0.1", port, std::string(kSilent.host), kSilent.port, kSilent.link_id);
  ASSERT_TRUE(silent.link(kRemoteSecret, kWait)) << server->err_text();
  ScriptedLinkDialer announcing("127.0.0.1", port, std::string(kAnnouncing.host), kAnnouncing.port,
                                kAnnouncing.link_id, "Korvane Server 9.9.9", "korvane-order1");
  ASSERT_TRUE(announcing.link(kRemoteSecret, kWait)) << server->err_text();

  const auto held = next_of(announcing, kOrderedChangeType, kOrderedChangeType, "#gate the held topic");
  ASSERT_TRUE(held) << server->err_text();
  EXPECT_TRUE(held->second.ends_with(" 8142 410 #gate the held topic")) << held->second;

  // The silent peer hears the next topic change as it always did, and nothing ordered before it.
  ASSERT_TRUE(moda->send(kTopicType, "#gate the next topic"));
  std::vector<std::string> ordered_before;
  const auto next = silent.connection().next_matching(
      [&](const LoopbackFrame& frame) {
        const auto inner = ScriptedLinkDialer::unwrap(frame);
        if (!inner) return false;
        if (inner->first == kOrderedChangeType || inner->first == 8142) ordered_before.push_back(inner->second);
        return inner->first == kTopicType && inner->second == "moda #gate the next topic";
      },
      kWait);
  ASSERT_TRUE(next) << server->err_text();
  EXPECT_TRUE(ordered_before.empty()) << ordered_before.front();
}

}  // namespace linked_change_order_gate_end_to_end
}  // namespace korvane::end_to_end
