#include "links/transport/change_order.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

protocol::WireMessage account_update(std::string payload) {
  return protocol::WireMessage{protocol::kLinkAccountUpdateType, protocol::Bytes::from_string(std::move(payload))};
}

constexpr std::string_view kBase = R"(zed "abc def" 1 0 0 0 946702800 0)";

TEST(ChangeOrder, OrdersByTimeThenByServerNameInByteOrder) {
  struct Case {
    ChangeOrder a;
    ChangeOrder b;
    bool a_first;
  };
  const Case cases[] = {
      {{1000, "zeta"}, {1001, "alpha"}, true},    // the time decides first
      {{1000, "alpha"}, {1000, "beta"}, true},    // then the name
      {{1000, "Beta"}, {1000, "alpha"}, true},    // in byte order, not in letter case
      {{1000, "alpha"}, {1000, "alpha"}, false},  // one change does not precede itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(precedes(c.a, c.b), c.a_first) << c.a.millis << " " << c.a.server << " / " << c.b.millis << " " << c.b.server;
    if (!(c.a == c.b)) {
      EXPECT_NE(precedes(c.b, c.a), c.a_first);
    }
  }
}

// The one gate of every change's order: the marker as one word of the handshake's extra text,
// whatever software the peer names.
TEST(ChangeOrder, IsAnnouncedByOneWordOfTheExtraText) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"korvane-order1", true},
      {"other korvane-order1 more", true},
      {"korvane-ext1 korvane-order1", true},
      {"korvane-order1 ", true},
      {"", false},
      {"korvane-ext1", false},
      {"Korvane Server 1.1.6 (ORVELDA)", false},
      {"korvane-order10", false},
      {"xkorvane-order1", false},
      {"KORVANE-ORDER1", false},
      {"korvane-order1\t", false},
  };
  for (const auto& [extra, announces] : cases) EXPECT_EQ(announces_change_order(extra), announces) << extra;
}

TEST(RegistrationOrder, TravelsBehindTheAccountUpdateAndComesOffForAPeerThatDoesNotReadIt) {
  const ChangeOrder order{1767500000123, "beta.example"};
  for (const std::string& update : {std::string(kBase), std::string(kBase) + " korvane-ext1"}) {
    const auto ordered = with_registration_order(account_update(update), order);
    ASSERT_TRUE(ordered) << update;
    EXPECT_EQ(ordered->payload.view(),
              std::string(kBase) + " korvane-ext1 - korvane-order1 1767500000123 beta.example");
    EXPECT_EQ(read_registration_order(*ordered), order);
    const auto plain = without_registration_order(*ordered);
    ASSERT_TRUE(plain);
    // What a peer that reads no order gets: the marker with the cleared address it always knew.
    EXPECT_EQ(plain->payload.view(), std::string(kBase) + " korvane-ext1 -");
    EXPECT_FALSE(read_registration_order(*plain));
  }
}

TEST(RegistrationOrder, IsNeitherWrittenNorReadWhereItDoesNotFit) {
  // A password notice already carries its address; a server name must be one word.
  EXPECT_FALSE(with_registration_order(account_update(std::string(kBase) + " korvane-ext1 a@b.example"),
                                       ChangeOrder{1, "beta"}));
  EXPECT_FALSE(with_registration_order(account_update(std::string(kBase)), ChangeOrder{1, ""}));
  EXPECT_FALSE(with_registration_order(account_update(std::string(kBase)), ChangeOrder{1, "two words"}));
  for (const std::string tail : {" korvane-ext1 - korvane-order1 -5 beta", " korvane-ext1 - korvane-order1 12x beta",
                                 " korvane-ext1 - korvane-order2 12 beta", " korvane-ext1 - korvane-order1 12",
                                 " korvane-ext1 - korvane-order1 12 beta extra"}) {
    EXPECT_FALSE(read_registration_order(account_update(std::string(kBase) + tail))) << tail;
    EXPECT_FALSE(without_registration_order(account_update(std::string(kBase) + tail))) << tail;
  }
}

// An account change's password order follows the tail as the account pusher wrote it, so that the
// update without it is the one a peer that reads no order always got, its address slot untouched.
TEST(AccountChangeOrder, TravelsBehindTheAccountChangeAndComesOffForAPeerThatDoesNotReadIt) {
  const ChangeOrder order{1767500000123, "beta.example"};
  for (const std::string tail : {" korvane-ext1", " korvane-ext1 a@b.example", " korvane-ext1 -"}) {
    const std::string update = std::string(kBase) + tail;
    const auto ordered = with_account_change_order(account_update(update), order);
    ASSERT_TRUE(ordered) << tail;
    EXPECT_EQ(ordered->payload.view(), update + " korvane-password-order1 1767500000123 beta.example");
    EXPECT_EQ(read_account_change_order(*ordered), order) << tail;
    EXPECT_FALSE(read_registration_order(*ordered)) << tail;
    const auto plain = without_registration_order(*ordered);
    ASSERT_TRUE(plain) << tail;
    EXPECT_EQ(plain->payload.view(), update);
    EXPECT_FALSE(read_account_change_order(*plain)) << tail;
  }
  // A registration's order is not an account change's.
  const auto registration = with_registration_order(account_update(std::string(kBase)), order);
  ASSERT_TRUE(registration);
  EXPECT_FALSE(read_account_change_order(*registration));
}

TEST(AccountChangeOrder, IsNeitherWrittenNorReadWhereItDoesNotFit) {
  // Only behind the korvane-ext1 tail of one update without an order; a server name is one word.
  EXPECT_FALSE(with_account_change_order(account_update(std::string(kBase)), ChangeOrder{1, "beta"}));
  EXPECT_FALSE(with_account_change_order(
      account_update(std::string(kBase) + " korvane-ext1 - korvane-order1 12 beta"), ChangeOrder{1, "beta"}));
  EXPECT_FALSE(with_account_change_order(account_update(std::string(kBase) + " korvane-ext1"), ChangeOrder{1, ""}));
  EXPECT_FALSE(
      with_account_change_order(account_update(std::string(kBase) + " korvane-ext1"), ChangeOrder{1, "two words"}));
  for (const std::string tail :
       {" korvane-ext1 korvane-password-order1 -5 beta",
        " korvane-ext1 korvane-password-order2 12 beta", " korvane-ext1 korvane-password-order1 12",
        " korvane-password-order1 12 beta", " korvane-ext1 a b korvane-password-order1 12 beta"}) {
    EXPECT_FALSE(read_account_change_order(account_update(std::string(kBase) + tail))) << tail;
    EXPECT_FALSE(without_registration_order(account_update(std::string(kBase) + tail))) << tail;
  }
}

// A level's order follows the whole tail, a password's order included, so that both come off
// for a peer that reads no order and each is read on its own.
TEST(LevelChangeOrder, TravelsBehindTheAccountUpdateBesideThePasswordOrder) {
  const ChangeOrder level{1767500000456, "epsilon.example"};
  const ChangeOrder password{1767500000123, "beta.example"};
  struct Case {
    std::string_view tail;
    bool with_password;
  };
  const Case cases[] = {
      {" korvane-ext1", false},
      {" korvane-ext1 a@b.example", false},
      {" korvane-ext1", true},
      {" korvane-ext1 -", true},
  };
  for (const Case& c : cases) {
    const std::string update = std::string(kBase) + std::string(c.tail);
    auto base = account_update(update);
    if (c.with_password) {
      auto with = with_account_change_order(base, password);
      ASSERT_TRUE(with) << c.tail;
      base = std::move(*with);
    }
    const std::string before = std::string(base.payload.view());
    const auto ordered = with_level_change_order(base, level);
    ASSERT_TRUE(ordered) << c.tail;
    EXPECT_EQ(ordered->payload.view(), before + " korvane-level-order1 1767500000456 epsilon.example");
    EXPECT_EQ(read_level_change_order(*ordered), level) << c.tail;
    EXPECT_EQ(read_account_change_order(*ordered), c.with_password ? std::optional(password) : std::nullopt) << c.tail;
    EXPECT_FALSE(read_registration_order(*ordered)) << c.tail;
    EXPECT_FALSE(with_level_change_order(*ordered, level)) << c.tail;  // one level order at most
    const auto plain = without_registration_order(*ordered);
    ASSERT_TRUE(plain) << c.tail;
    EXPECT_EQ(plain->payload.view(), update) << c.tail;
  }
  EXPECT_FALSE(with_level_change_order(account_update(std::string(kBase)), level));
  EXPECT_FALSE(with_level_change_order(account_update(std::string(kBase) + " korvane-ext1"), ChangeOrder{1, "a b"}));
  for (const std::string tail : {" korvane-ext1 korvane-level-order1 -5 beta", " korvane-ext1 korvane-level-order1 12",
                                 " korvane-level-order1 12 beta", " korvane-ext1 korvane-level-order2 12 beta"}) {
    EXPECT_FALSE(read_level_change_order(account_update(std::string(kBase) + tail))) << tail;
  }
}

// The password's order a link's initial exchange sends takes its own word, so that the side that
// weighs it knows the change came from across a split, not from a live change; it reads and
// comes off as the live one does.
TEST(HeldPasswordOrder, MarksAnExchangedAccountUpdate) {
  const ChangeOrder password{1767500000123, "beta.example"};
  const ChangeOrder level{1767500000456, "epsilon.example"};
  const auto plain = account_update(std::string(kBase) + " korvane-ext1");
  struct Case {
    const char* what;
    bool held;
    bool with_level;
    bool exchanged;
  };
  const Case cases[] = {
      {"a live password change", false, false, false},
      {"an exchanged password", true, false, true},
      {"an exchanged level beside a live-worded password", false, true, true},
      {"an exchanged password and level", true, true, true},
  };
  for (const Case& c : cases) {
    auto update = with_account_change_order(plain, password, c.held);
    ASSERT_TRUE(update) << c.what;
    EXPECT_NE(update->payload.view().find(c.held ? " korvane-password-held1 1767500000123 beta.example"
                                                 : " korvane-password-order1 1767500000123 beta.example"),
              std::string_view::npos)
        << c.what;
    if (c.with_level) {
      update = with_level_change_order(*update, level);
      ASSERT_TRUE(update) << c.what;
      EXPECT_EQ(read_level_change_order(*update), level) << c.what;
    }
    EXPECT_EQ(read_account_change_order(*update), password) << c.what;
    EXPECT_EQ(is_exchanged_account_update(*update), c.exchanged) << c.what;
    const auto stripped = without_registration_order(*update);
    ASSERT_TRUE(stripped) << c.what;
    EXPECT_EQ(stripped->payload.view(), plain.payload.view()) << c.what;
  }
  EXPECT_FALSE(is_exchanged_account_update(plain));
}

}  // namespace
}  // namespace korvane::server_link_transport
