#include "links/transport/link_user_records.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_test_messages.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

using testing::link_message;

LinkUserFields alice() {
  LinkUserFields user;
  user.name = "alice";
  user.third_text = "client 1.0";
  user.level = 1;
  user.value4 = 16777343;
  user.value5 = 6699;
  user.value6 = 10;
  user.value7 = 20;
  user.value8 = 1;
  user.value9 = 2;
  user.value10 = -1;
  user.value11 = 3;
  user.value12 = 6;
  user.value13 = 4;
  user.link_id = 42;
  user.flag_byte = 1;
  user.account_state_word = 3;
  user.state_word = 9;
  user.balance = 150;
  user.consent_state = 2;
  return user;
}

constexpr std::string_view kBase = R"(alice cred "client 1.0" 1 16777343 6699 10 20 1 2 -1 3 6 4 42 3 9)";

TEST(UserRecordEncoder, WritesTheTailsOfEachDialect) {
  const protocol::SecretBytes credential("cred");
  struct Case {
    LinkDialect dialect;
    std::string tail;
  };
  const Case cases[] = {
      {LinkDialect::SlavaNap24, ""},
      {LinkDialect::SlavaNap23, ""},
      {LinkDialect::Korvane, " 150 korvane-ext1 3 -"},
      {LinkDialect::FaceNap, " 150 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    const auto encoded = encode_user_record_8013(alice(), credential, c.dialect);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->type, protocol::kLinkUserReannounceType);
    EXPECT_EQ(encoded->payload.view(), std::string(kBase) + c.tail);
    LinkFrameBuilder frame(protocol::kLinkUserRecordType, true);
    write_user_record_frame(frame, alice(), credential, c.dialect);
    EXPECT_EQ(frame.payload(), std::string(kBase) + c.tail);
  }
  EXPECT_FALSE(encode_user_record_8013(alice(), protocol::SecretBytes("\xff"), LinkDialect::SlavaNap24));
}

TEST(UserRecordDecoder, RoundTripsTheKorvaneForm) {
  auto user = alice();
  user.ipv6 = Ipv6Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const auto encoded = encode_user_record_8013(user, protocol::SecretBytes("cred"), LinkDialect::Korvane);
  const auto decoded = decode_user_record(*encoded, kLinkTextCp932, LinkDialect::Korvane);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "alice");
  EXPECT_EQ(decoded->credential.expose().view(), "cred");
  EXPECT_EQ(decoded->points, 150);
  EXPECT_EQ(decoded->consent_state, 2);
  EXPECT_EQ(decoded->ipv6, user.ipv6);
  EXPECT_EQ(decoded->link_id, 42);
  EXPECT_EQ(decoded->value10, -1);
  EXPECT_EQ(decoded->value15, 3u);
}

// A record of 17 base arguments with some replaced, then any tail.
protocol::WireMessage record(std::map<std::size_t, std::string> replaced, std::string_view tail = "") {
  std::vector<std::string> fields = {"bob", "c", "t", "1", "0", "0", "0", "0", "0",
                                     "0",   "0", "0", "0", "0", "7", "0", "0"};
  for (auto& [index, text] : replaced) fields[index] = text;
  std::string payload;
  for (const auto& field : fields) payload += (payload.empty() ? "" : " ") + field;
  payload += tail;
  return link_message(protocol::kLinkUserRecordType, payload);
}

TEST(UserRecordDecoder, AppliesEachFieldsDefaultAndTheTailRules) {
  const auto decode = [](const protocol::WireMessage& m, LinkDialect d = LinkDialect::Korvane) {
    return decode_user_record(m, kLinkTextCp932, d);
  };
  EXPECT_EQ(decode(record({{10, "70000"}}))->value10, 4464);
  EXPECT_EQ(decode(record({{10, "5000000000"}}))->value10, -1);
  EXPECT_EQ(decode(record({{8, "65535"}}))->value8, -1);
  EXPECT_EQ(decode(record({{16, "-5"}}))->state_word, 0);
  for (const std::string level : {"7", "-1", "x"}) EXPECT_EQ(decode(record({{3, level}}))->level, 1) << level;
  EXPECT_EQ(decode(record({{3, "5"}}))->level, 5);
  EXPECT_EQ(decode(record({{3, "0"}}))->level, 0);
  EXPECT_FALSE(decode(record({{14, "07"}})));
  EXPECT_FALSE(decode_user_record(link_message(protocol::kLinkUserRecordType, "a b c d e f g h i j k l m n 7 p"),
                                  kLinkTextCp932, LinkDialect::SlavaNap24));

  const auto plain = decode(record({}), LinkDialect::SlavaNap24);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->points, std::nullopt);
  EXPECT_EQ(plain->consent_state, kConsentUnknown);
  EXPECT_EQ(plain->ipv6, std::nullopt);

  struct Tail {
    std::string_view tail;
    std::uint8_t consent;
    bool address;
  };
  const Tail tails[] = {
      {" 5 korvane-ext1", kConsentUnknown, false},         // 19 arguments: no tail
      {" 5 KORVANE-EXT1 3 ::1", kConsentUnknown, false},   // marker in upper case
      {" 5 korvane-ext1 3", 2, false},
      {" 5 korvane-ext1 0 ::1", kConsentUnknown, true},
      {" 5 korvane-ext1 5 -", kConsentUnknown, false},
      {" 5 korvane-ext1 1 192.0.2.1", 0, false},
  };
  for (const auto& t : tails) {
    const auto decoded = decode(record({}, t.tail));
    ASSERT_TRUE(decoded) << t.tail;
    EXPECT_EQ(decoded->points, 5) << t.tail;
    EXPECT_EQ(decoded->consent_state, t.consent) << t.tail;
    EXPECT_EQ(decoded->ipv6.has_value(), t.address) << t.tail;
  }
  EXPECT_EQ(decode(record({}, " 5 korvane-ext1 3"), LinkDialect::FaceNap)->consent_state, kConsentUnknown);
}

TEST(PointsUpdate, CarriesTheBalanceForKorvaneAndFaceNapOnly) {
  const auto korvane = encode_points_update(alice(), 150, LinkDialect::Korvane);
  ASSERT_TRUE(korvane);
  EXPECT_EQ(korvane->payload.view(), "alice 10 20 1 2 -1 3 6 4 150");
  auto console = alice();
  console.level = kConsoleLevel;
  EXPECT_EQ(encode_points_update(console, std::nullopt, LinkDialect::FaceNap)->payload.view(),
            "alice 10 20 1 2 -1 3 6 4 0 1 0 0 \"\" 0");
  EXPECT_FALSE(encode_points_update(alice(), 150, LinkDialect::SlavaNap24));
  EXPECT_FALSE(encode_points_update(alice(), 150, LinkDialect::SlavaNap23));

  const auto decoded = decode_points_update(*korvane, kLinkTextCp932);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "alice");
  EXPECT_EQ(decoded->balance, 150);
  EXPECT_FALSE(decode_points_update(link_message(protocol::kLinkUserUpdateType, "alice 1 2 3 4 5 6 7 8"),
                                    kLinkTextCp932));
}

TEST(LinkCredential, ComesFromTheAccountOrTheSessionPassword) {
  const std::array<std::uint8_t, 32> key_bytes{7};
  const auto key = security::ApplicationKey::from_bytes(key_bytes);
  ASSERT_TRUE(key);
  const auto sealed = security::seal_with_application_key(*key, protocol::SecretBytes("pw"));
  ASSERT_TRUE(sealed);
  const std::vector<std::uint8_t> sealed_bytes(sealed->bytes().begin(), sealed->bytes().end());
  const LinkCredentialUser unregistered{1, false, protocol::SecretBytes("pw"), 4};
  const LinkCredentialUser console{kConsoleLevel, false, protocol::SecretBytes("pw"), 4};
  const LinkCredentialUser registered{1, true, protocol::SecretBytes("pw"), 4};
  const LinkCredentialAccount hashed{sealed_bytes, 0, 1};
  const LinkCredentialAccount stored_form{sealed_bytes, 1, 1};
  const LinkCredentialAccount short_sealed{std::vector<std::uint8_t>(11, 0), 0, 1};
  const auto slavanap = security::slavanap_encode_password(std::string_view("pw"));

  EXPECT_EQ(build_link_credential(unregistered, nullptr, nullptr)->credential, slavanap);
  EXPECT_EQ(build_link_credential(console, nullptr, nullptr)->credential.expose().view(), "pw");
  EXPECT_EQ(build_link_credential(registered, nullptr, &*key).error(), LinkCredentialError::RegisteredWithoutAccount);
  const auto from_account = build_link_credential(registered, &hashed, &*key);
  ASSERT_TRUE(from_account);
  EXPECT_EQ(from_account->credential, slavanap);
  EXPECT_EQ(from_account->account_state_word, 1u);
  EXPECT_EQ(from_account->user_state_word, 4u);
  EXPECT_EQ(build_link_credential(registered, &stored_form, &*key)->credential.expose().view(), "pw");
  EXPECT_EQ(build_link_credential(registered, &hashed, nullptr).error(), LinkCredentialError::MissingKey);
  EXPECT_EQ(build_link_credential(registered, &short_sealed, &*key).error(), LinkCredentialError::SealedPassword);
}

TEST(NoticeModeBits, ReplaceOnlyTheNoticeBits) {
  EXPECT_EQ(pack_notice_mode_bits(0xFFFFFFFFFFFFFFFF, {0, 0, 0, 0, 0, 0, 0}, false), ~std::uint64_t{0x1004860b});
  EXPECT_EQ(pack_notice_mode_bits(0, {1, 1, 1, 1, 1, 1, 1}, true), 0x1004860bu);
  EXPECT_EQ(pack_notice_mode_bits(0x4, {0, 1, 0, 0, 1, 0, 0}, false), 0x8006u);
}

}  // namespace
}  // namespace korvane::server_link_transport
