#include "messages/links/ordered_change.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

TEST(OrderedChange, CarriesTheOrderAndTheChangeInsideWhole) {
  const WireMessage topic = testing::raw(410, "alice #lobby a topic with  spaces ");
  const auto encoded = encode_ordered_change(ChangeOrder{1700000000123, "alpha.example"}, topic, 4096);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->type, kLinkOrderedChangeType);
  EXPECT_EQ(encoded->payload.view(), "1700000000123 alpha.example 410 alice #lobby a topic with  spaces ");
  const auto decoded = decode_ordered_change(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->order, (ChangeOrder{1700000000123, "alpha.example"}));
  EXPECT_EQ(decoded->inner, topic);
}

TEST(OrderedChange, RefusesWhatItCannotCarry) {
  const WireMessage inner = testing::raw(410, "alice #lobby x");
  EXPECT_FALSE(encode_ordered_change(ChangeOrder{-1, "alpha"}, inner, 4096));
  EXPECT_FALSE(encode_ordered_change(ChangeOrder{1, ""}, inner, 4096));
  EXPECT_FALSE(encode_ordered_change(ChangeOrder{1, "two words"}, inner, 4096));
  EXPECT_FALSE(encode_ordered_change(ChangeOrder{1, "alpha"}, inner, 10));
}

TEST(OrderedChange, ReadsOnlyTheCanonicalForm) {
  const std::vector<std::string> refused = {
      "",           "12",          "12 alpha",   "12 alpha 410",  "012 alpha 410 x", "12  410 x",
      "-1 alpha 410 x", "12 alpha 0410 x", "12 alpha 70000 x", "12 alpha a x", "99999999999999999999 alpha 410 x",
  };
  for (const auto& payload : refused) {
    EXPECT_FALSE(decode_ordered_change(testing::raw(kLinkOrderedChangeType, payload))) << payload;
  }
  EXPECT_FALSE(decode_ordered_change(testing::raw(8003, "12 alpha 410 x")));
  const auto empty_inner = decode_ordered_change(testing::raw(kLinkOrderedChangeType, "0 alpha 410 "));
  ASSERT_TRUE(empty_inner);
  EXPECT_EQ(empty_inner->inner.payload.view(), "");
}

// A held channel setting carries a command without its sender; what holds no canonical type is
// refused.
TEST(OrderedChange, AHeldChannelSettingCarriesItsCommand) {
  const WireMessage mode = testing::raw(10209, "#lobby +MODERATED");
  const WireMessage setting = encode_channel_setting(mode);
  EXPECT_EQ(setting.type, kLinkChannelSettingType);
  EXPECT_EQ(setting.payload.view(), "10209 #lobby +MODERATED");
  EXPECT_EQ(decode_channel_setting(setting), mode);
  const auto nested = encode_ordered_change(ChangeOrder{12, "alpha"}, setting, 4096);
  ASSERT_TRUE(nested);
  const auto ordered = decode_ordered_change(*nested);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(decode_channel_setting(ordered->inner), mode);
  for (const std::string payload : {"", "0410 #lobby x", "70000 #lobby x", "topic #lobby x", " 410 #lobby x"}) {
    EXPECT_FALSE(decode_channel_setting(testing::raw(kLinkChannelSettingType, payload))) << payload;
  }
  EXPECT_FALSE(decode_channel_setting(testing::raw(410, "#lobby x")));
  const auto empty = decode_channel_setting(testing::raw(kLinkChannelSettingType, "410 "));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->payload.view(), "");
}

TEST(OrderedChange, TheLaterTimeWinsThenTheGreaterServerName) {
  EXPECT_LT((ChangeOrder{5, "zulu"}), (ChangeOrder{6, "alpha"}));
  EXPECT_LT((ChangeOrder{5, "alpha"}), (ChangeOrder{5, "beta"}));
  EXPECT_LT((ChangeOrder{5, "Zulu"}), (ChangeOrder{5, "alpha"}));  // byte order, not case-folded
}

TEST(CreditedChange, CarriesTheOperatorAndTheOrderedChangeWhole) {
  const auto ordered = encode_ordered_change(ChangeOrder{12, "alpha.example"}, testing::raw(8116, ":Console-1 mallory!* 0"), 4096);
  ASSERT_TRUE(ordered);
  const auto encoded = encode_credited_change(ChangeCredit{"loopback-admin", "alpha2.example"}, *ordered, 4096);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->type, kLinkCreditedChangeType);
  EXPECT_EQ(encoded->payload.view(), "loopback-admin alpha2.example 8140 12 alpha.example 8116 :Console-1 mallory!* 0");
  const auto decoded = decode_credited_change(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->credit, (ChangeCredit{"loopback-admin", "alpha2.example"}));
  EXPECT_EQ(decoded->inner, *ordered);
}

TEST(CreditedChange, CarriesOnlyAnOperatorTokenAroundAnOrderedChange) {
  const auto ordered = encode_ordered_change(ChangeOrder{12, "alpha"}, testing::raw(614, ":c x"), 4096);
  ASSERT_TRUE(ordered);
  for (const std::string& name : std::vector<std::string>{"", "two words", "tab\tname", "caf\xc3\xa9"}) {
    EXPECT_FALSE(encode_credited_change(ChangeCredit{name, "alpha"}, *ordered, 4096)) << name;
    EXPECT_FALSE(encode_credited_change(ChangeCredit{"admin", name}, *ordered, 4096)) << name;
  }
  EXPECT_FALSE(encode_credited_change(ChangeCredit{"admin", "alpha"}, testing::raw(614, ":c x"), 4096));
  EXPECT_FALSE(encode_credited_change(ChangeCredit{"admin", "alpha"}, *ordered, 10));
  const std::vector<std::string> refused = {"", "admin", "admin alpha", "admin alpha 8140", " alpha 8140 12 alpha 614 x",
                                            "admin  8140 12 alpha 614 x", "admin alpha 08140 12 alpha 614 x",
                                            "admin alpha 614 :c x", "admin alpha 8141 x"};
  for (const auto& payload : refused) {
    EXPECT_FALSE(decode_credited_change(testing::raw(kLinkCreditedChangeType, payload))) << payload;
  }
  EXPECT_FALSE(decode_credited_change(testing::raw(kLinkOrderedChangeType, "admin alpha 8140 12 alpha 614 x")));
}

}  // namespace
}  // namespace korvane::protocol
