#include "links/transport/link_ban_account_messages.hpp"

#include <gtest/gtest.h>

#include "link_test_messages.hpp"
#include "message_types.hpp"

namespace korvane::server_link_transport {
namespace {

using testing::link_message;

TEST(LinkBanTarget, SplitsUserAndAddressParts) {
  using T = LinkBanTarget;
  const std::pair<std::string_view, T> cases[] = {
      {"bob", T{"bob", std::nullopt}},
      {"10.0.0.1", T{std::nullopt, "10.0.0.1"}},
      {"bob!", T{"bob", std::nullopt}},
      {"*!*.*.*.*", T{std::nullopt, std::nullopt}},
      {"a!b!c", T{"a", "b!c"}},
      {"!10.*", T{std::nullopt, "10.*"}},
      {"", T{std::nullopt, std::nullopt}},
      {"Bob !x", T{"Bob ", "x"}},
  };
  for (const auto& [text, target] : cases) EXPECT_EQ(parse_link_ban_target(text), target) << text;
}

TEST(RemoteBan, BuildsTheRemovalAndTheBanRow) {
  const RemoteBanFields ban{LinkBanTarget{"bob", std::nullopt}, "the op", 100, 200, "too many words here"};
  const auto pair = encode_remote_ban("bob", ban, false);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first.type, protocol::kLinkRemoteBanType);
  EXPECT_EQ(pair->first.payload.view(), "bob");
  EXPECT_EQ(pair->second.type, protocol::kLinkBanRowType);
  EXPECT_EQ(pair->second.payload.view(), R"(bob!* "the op" 100 200 too many words here)");
  const RemoteBanFields blank{LinkBanTarget{std::nullopt, "10.*"}, " ", 1, 2, ""};
  EXPECT_EQ(encode_remote_ban("bob", blank, false)->second.payload.view(), R"(*!10.* "" 1 2 )");
  EXPECT_FALSE(encode_remote_ban("\U0001F600", ban, false));
  EXPECT_TRUE(encode_remote_ban("\U0001F600", ban, true));
}

TEST(UserRemoval, TakesExactlyOneArgument) {
  EXPECT_EQ(decode_user_removal(link_message(protocol::kLinkRemoteBanType, "bob"), kLinkTextCp932), "bob");
  EXPECT_EQ(decode_user_removal(link_message(protocol::kLinkRemoteBanType, "\"b b\""), kLinkTextCp932), "b b");
  EXPECT_FALSE(decode_user_removal(link_message(protocol::kLinkRemoteBanType, ""), kLinkTextCp932));
  EXPECT_FALSE(decode_user_removal(link_message(protocol::kLinkRemoteBanType, "a b"), kLinkTextCp932));
}

TEST(BanRows, FullAndCompactFormsReadTheirFields) {
  const auto full = decode_ban_row_full(
      link_message(protocol::kLinkBanListRowType, R"(bob!* op 100 200 300 use 4 "bad words")"), kLinkTextCp932);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->target, (LinkBanTarget{"bob", std::nullopt}));
  EXPECT_EQ(full->last_attempt, 300);
  EXPECT_EQ(full->using_value, "use");
  EXPECT_EQ(full->tries, 4);
  EXPECT_EQ(full->reason, "bad words");
  for (const std::string_view payload : {"a b 1 2 3 u 4", "a b 1 2 3 u 4 r x"}) {
    EXPECT_FALSE(decode_ban_row_full(link_message(protocol::kLinkBanListRowType, payload), kLinkTextCp932));
  }

  const auto compact = decode_ban_row_compact(
      link_message(protocol::kLinkBanListRowType, "10.0.0.* op 100 x several  words here"), kLinkTextCp932);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->expires_at, 0);
  EXPECT_EQ(compact->reason, "several  words here");
  EXPECT_EQ(compact->tries, 0);
  EXPECT_EQ(decode_ban_row_compact(link_message(protocol::kLinkBanListRowType, "a b 1 2"), kLinkTextCp932)->reason, "");
  EXPECT_FALSE(decode_ban_row_compact(link_message(protocol::kLinkBanListRowType, "a b 1"), kLinkTextCp932));
  EXPECT_FALSE(decode_ban_row_compact(link_message(protocol::kLinkBanListRowType, "a b 1 2 \x82"), kLinkTextCp932));
}

TEST(AccountRows, ApplyTheDefaultsOfEachForm) {
  const auto full = decode_account_row_full(
      link_message(protocol::kLinkAccountRowType, "bob cred 9 -5 7 -1 never 0x1F x admin op 42"), kLinkTextCp932,
      LinkDialect::Korvane);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->level, 1);
  EXPECT_EQ(full->credential.expose().view(), "cred");
  EXPECT_EQ(full->downloads, 0u);
  EXPECT_EQ(full->uploads, 7u);
  EXPECT_EQ(full->last_ipv4, -1);
  EXPECT_EQ(full->last_seen, 946702800);
  EXPECT_EQ(full->state_bits, 31u);
  EXPECT_EQ(full->created, 946702800);
  EXPECT_EQ(full->created_by, "admin");
  EXPECT_EQ(full->points, 42);
  EXPECT_EQ(full->full_form, 1);
  EXPECT_EQ(decode_account_row_full(link_message(protocol::kLinkAccountRowType, "b c 1 0 0 0 0 0 0 a o 42"),
                                    kLinkTextCp932, LinkDialect::SlavaNap24)
                ->points,
            std::nullopt);
  EXPECT_FALSE(decode_account_row_full(link_message(protocol::kLinkAccountRowType, "b c 1 0 0 0 0 0 0 a"),
                                       kLinkTextCp932, LinkDialect::Korvane));

  const auto compact = decode_account_row_compact(link_message(protocol::kLinkAccountRowType, "b c 2 1 1 1 1 0x1F 9"),
                                                  kLinkTextCp932, LinkDialect::FaceNap);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->state_bits, 15u);
  EXPECT_EQ(compact->points, 9);
  EXPECT_EQ(compact->created, 0);
  EXPECT_EQ(compact->full_form, 0);
  EXPECT_FALSE(decode_account_row_compact(link_message(protocol::kLinkAccountRowType, "b c 2 1 1 1 1"), kLinkTextCp932,
                                          LinkDialect::FaceNap));
}

LinkAccountRecord carol() {
  LinkAccountRecord account;
  account.name = "carol";
  account.credential = protocol::SecretBytes("abc def");
  account.level = 2;
  account.downloads = 3;
  account.uploads = 4;
  account.last_ipv4 = -1;
  account.last_seen = 1700000000;
  account.state_bits = 0x1F;
  return account;
}

TEST(AccountUpdate, WritesTheStoredCredentialAndTheExtensionTail) {
  EXPECT_EQ(encode_account_update(carol())->payload.view(), R"(carol "abc def" 2 3 4 4294967295 1700000000 31)");
  const auto with_mail = encode_account_update_ext1(carol(), AccountNoticeKind::Password, "carol@example.org");
  EXPECT_TRUE(with_mail->payload.view().ends_with(" 31 korvane-ext1 carol@example.org"));
  EXPECT_TRUE(encode_account_update_ext1(carol(), AccountNoticeKind::Password, std::nullopt)
                  ->payload.view()
                  .ends_with(" 31 korvane-ext1 -"));
  EXPECT_TRUE(encode_account_update_ext1(carol(), AccountNoticeKind::Other, "x")->payload.view().ends_with(" 31 korvane-ext1"));
  EXPECT_FALSE(encode_account_update_ext1(carol(), AccountNoticeKind::Password, "not an address"));

  const auto decoded = decode_account_update(*with_mail, kLinkTextCp932, LinkDialect::SlavaNap23);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->credential.expose().view(), "abc def");
  EXPECT_EQ(decoded->state_bits, 15u);
  EXPECT_EQ(decoded->points, std::nullopt);
  EXPECT_EQ(decode_account_update(link_message(protocol::kLinkAccountUpdateType, "c x 1 0 0 0 never 0"), kLinkTextCp932,
                                  LinkDialect::Korvane)
                ->last_seen,
            0);
}

TEST(AccountUpdateExt1, ReadsTheTailKinds) {
  const auto kind = [](std::string_view tail) {
    return decode_account_update_ext1(
               link_message(protocol::kLinkAccountUpdateType, std::string("c x 1 0 0 0 0 0") + std::string(tail)),
               kLinkTextCp932)
        .index();
  };
  EXPECT_EQ(kind(""), 0u);
  EXPECT_EQ(kind(" KORVANE-EXT1"), 0u);
  EXPECT_EQ(kind(" korvane-ext1"), 1u);
  EXPECT_EQ(kind(" korvane-ext1 -"), 2u);
  EXPECT_EQ(kind(" korvane-ext1 c@example.org"), 3u);
  EXPECT_EQ(kind(" korvane-ext1 nope"), 4u);
  EXPECT_EQ(kind(" korvane-ext1 \x82"), 0u);
}

}  // namespace
}  // namespace korvane::server_link_transport
