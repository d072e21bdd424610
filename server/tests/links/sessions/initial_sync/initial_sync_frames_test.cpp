#include "links/sessions/initial_sync/initial_sync_frames.hpp"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/security/credential_form.hpp"
#include "initial_sync_test_support.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_user_records.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using testing::Frame;
using transport::LinkDialect;

SyncFrameShape sync_shape(LinkDialect dialect = LinkDialect::Korvane, bool big_endian = true) {
  return SyncFrameShape{.own_link_id = testing::kOwnLinkId, .max_payload = 65535, .big_endian = big_endian, .dialect = dialect};
}

transport::UserRecordMessage decoded_sync_row(const protocol::SecretBytes& row, LinkDialect dialect) {
  const Frame frame = testing::one_frame(row.expose().view());
  EXPECT_EQ(frame.type, protocol::kLinkUserRecordType);
  auto record = transport::decode_user_record({frame.type, protocol::Bytes::copy_of(frame.payload)},
                                              transport::kLinkTextCp932, dialect);
  EXPECT_TRUE(record.has_value());
  return record ? std::move(*record) : transport::UserRecordMessage{};
}

TEST(HasValidBanAddress, AddressesAndNetworksOnly) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const std::vector<Case> cases{{"10.0.0.1", true},      {" 10.0.0.1 ", true},    {"10.0.0.0/8", true},
                                {"10.0.0.0/33", false},  {"2001:db8::/32", true}, {"2001:db8::/129", false},
                                {"nick!10.0.0.1", true}, {"10.0.*.*", false},     {"*.*.*", false},
                                {"host.example", false}, {"", false},             {"10.0.0.1/", false}};
  for (const Case& c : cases) EXPECT_EQ(has_valid_ban_address(c.text), c.valid) << c.text;
}

TEST(LinkBanTarget, WritesMissingAndAllWildcardPartsAsAStar) {
  struct Case {
    std::optional<std::string> user;
    std::optional<std::string> address;
    std::string target;
  };
  const std::vector<Case> cases{{"nick", "10.0.0.1", "nick!10.0.0.1"}, {std::nullopt, "10.0.0.1", "*!10.0.0.1"},
                                {"nick", std::nullopt, "nick!*"},      {"nick", "*.*.*.*", "nick!*"},
                                {"nick", "*.*.*", "nick!*"},           {"nick", "*.*", "nick!*"},
                                {"nick", "10.*.*", "nick!10.*.*"}};
  for (const Case& c : cases) {
    bans::BanSyncRow ban{.username = c.user, .ip_address = c.address};
    EXPECT_EQ(link_ban_target(ban), c.target);
  }
}

TEST(BanRowFrame, FullFormForBuild19PeersAndCompactForTheOthers) {
  const bans::BanSyncRow ban{.username = "nick", .ip_address = "10.0.0.1", .admin = "root", .banned_at = 100,
                             .expires_at = 200, .last_attempt = 150, .using_value = "client x", .tries = 3,
                             .reason = "too many"};
  struct Case {
    LinkDialect dialect;
    std::string payload;
  };
  const std::vector<Case> cases{{LinkDialect::SlavaNap24, "nick!10.0.0.1 root 100 200 150 \"client x\" 3 \"too many\""},
                                {LinkDialect::Korvane, "nick!10.0.0.1 root 100 200 150 \"client x\" 3 \"too many\""},
                                {LinkDialect::SlavaNap23, "nick!10.0.0.1 root 100 200 too many"},
                                {LinkDialect::FaceNap, "nick!10.0.0.1 root 100 200 too many"}};
  for (const Case& c : cases) {
    const auto frame = ban_row_frame(ban, sync_shape(c.dialect));
    ASSERT_TRUE(frame.has_value());
    const Frame inner = testing::unwrapped(testing::one_frame(frame->view()));
    EXPECT_EQ(inner.type, protocol::kLinkBanListRowType);
    EXPECT_EQ(inner.payload, c.payload) << static_cast<int>(c.dialect);
  }
  // The peer reads back what was sent, in each form.
  for (const LinkDialect dialect : {LinkDialect::SlavaNap24, LinkDialect::FaceNap}) {
    const auto frame = ban_row_frame(ban, sync_shape(dialect));
    const Frame inner = testing::unwrapped(testing::one_frame(frame->view()));
    const protocol::WireMessage message{inner.type, protocol::Bytes::copy_of(inner.payload)};
    const bool full = dialect == LinkDialect::SlavaNap24;
    const auto read = full ? transport::decode_ban_row_full(message, transport::kLinkTextCp932)
                           : transport::decode_ban_row_compact(message, transport::kLinkTextCp932);
    ASSERT_TRUE(read.has_value()) << full;
    EXPECT_EQ(read->target, (transport::LinkBanTarget{"nick", "10.0.0.1"}));
    EXPECT_EQ(read->admin, "root");
    EXPECT_EQ(read->banned_at, 100);
    EXPECT_EQ(read->expires_at, 200);
    EXPECT_EQ(read->reason, "too many");
    EXPECT_EQ(read->using_value, full ? "client x" : "");
    EXPECT_EQ(read->tries, full ? 3 : 0);
  }
  bans::BanSyncRow silent = ban;
  silent.reason.clear();
  const auto compact = ban_row_frame(silent, sync_shape(LinkDialect::FaceNap));
  EXPECT_EQ(testing::unwrapped(testing::one_frame(compact->view())).payload, "nick!10.0.0.1 root 100 200")
      << "an empty reason is left out of the compact form";
}

// The receiving side takes an 8032's whole payload as the rule, so the rule travels as it is:
// a rule with a blank or a quote in it arrives unchanged, a rule CP932 cannot hold is unbuildable.
TEST(BlockRuleFrame, ThePayloadIsTheRuleAsItIs) {
  struct Case {
    std::string rule;
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases{{"*.exe", "*.exe"},
                                {"secret stuff", "secret stuff"},
                                {"\"quoted\" name", "\"quoted\" name"},
                                {"\xE6\xBC\xA2\xE5\xAD\x97", "\x8A\xBF\x8E\x9A"},
                                {"\xF0\x9F\x98\x80", std::nullopt}};
  for (const Case& c : cases) {
    const auto frame = block_rule_frame(c.rule, sync_shape());
    ASSERT_EQ(frame.has_value(), c.payload.has_value()) << c.rule;
    if (!frame) continue;
    const Frame inner = testing::unwrapped(testing::one_frame(frame->view()));
    EXPECT_EQ(inner.type, kLinkBlockRuleType);
    EXPECT_EQ(inner.payload, *c.payload) << c.rule;
  }
}

struct SyncRows {
  security::ApplicationKey key = testing::key_of(3);
  std::vector<accounts::LinkSyncAccount> accounts;
  AccountsById by_id;
  std::map<accounts::AccountId, std::int64_t> balances;
  std::map<std::string, transport::Ipv6Bytes, std::less<>> addresses;
  LocalRowContext context() {
    by_id = index_accounts_by_id(accounts);
    return LocalRowContext{.accounts = &by_id, .credential_key = &key, .point_balances = &balances,
                           .addresses = &addresses};
  }
};

TEST(LocalUserRow, RegisteredUsersCarryTheirAccountsCredential) {
  struct Case {
    bool slavanap_encoded;
    std::string expected;
  };
  const std::vector<Case> cases{
      {true, "stored-form"},
      {false, std::string(security::slavanap_encode_password("stored-form").expose().view())}};
  for (const Case& c : cases) {
    SyncRows rows;
    rows.accounts = {testing::sealed_account(rows.key, "alice", 1, "stored-form", c.slavanap_encoded)};
    rows.accounts[0].state_bits = 1;
    rows.balances[rows.accounts[0].id] = 42;
    SyncLocalUser user = testing::registered_user("Alice", 1);
    user.record.flag_byte = 3;
    user.record.state_word = 9;
    const auto row = local_user_row(user, rows.context(), sync_shape());
    ASSERT_TRUE(row.has_value());
    const auto record = decoded_sync_row(*row, LinkDialect::Korvane);
    EXPECT_EQ(record.name, "Alice");
    EXPECT_EQ(record.credential.expose().view(), c.expected);
    EXPECT_EQ(record.link_id, testing::kOwnLinkId);
    EXPECT_EQ(record.value15, 2u * 3 + 1) << "flag byte twice, plus the account's first state bit";
    EXPECT_EQ(record.state_word, 9);
    EXPECT_EQ(record.points, 42);
  }
}

TEST(LocalUserRow, AnUnregisteredUserIsSentItsReadyCredential) {
  SyncRows rows;
  SyncLocalUser user = testing::local_user("bob", "encoded-form");
  user.record.state_word = 4;
  const auto row = local_user_row(user, rows.context(), sync_shape(LinkDialect::FaceNap));
  ASSERT_TRUE(row.has_value());
  const auto record = decoded_sync_row(*row, LinkDialect::FaceNap);
  EXPECT_EQ(record.credential.expose().view(), "encoded-form") << "not encoded a second time";
  EXPECT_EQ(record.state_word, 4);
  EXPECT_EQ(record.value15, 0u);
  EXPECT_EQ(record.points, 0);
}

TEST(LocalUserRow, ARegisteredUserWithoutAUsableAccountCannotBeSynchronised) {
  SyncRows missing;
  EXPECT_EQ(local_user_row(testing::registered_user("alice", 1), missing.context(), sync_shape()).error(),
            UserRowError::Unsynchronizable);
  SyncRows unsealed;
  unsealed.accounts = {testing::sealed_account(unsealed.key, "alice", 1, "pw")};
  unsealed.accounts[0].password_ciphertext->resize(11);
  EXPECT_EQ(local_user_row(testing::registered_user("alice", 1), unsealed.context(), sync_shape()).error(),
            UserRowError::Unsynchronizable);
  SyncRows other_key;
  other_key.accounts = {testing::sealed_account(testing::key_of(4), "alice", 1, "pw")};
  EXPECT_EQ(local_user_row(testing::registered_user("alice", 1), other_key.context(), sync_shape()).error(),
            UserRowError::Unsynchronizable);
}

TEST(LocalUserRow, KorvanePeersGetTheUsersAddress) {
  SyncRows rows;
  rows.addresses["alice"] = *transport::parse_ipv6_text("2001:db8::1");
  const auto korvane = local_user_row(testing::local_user("ALICE"), rows.context(), sync_shape(LinkDialect::Korvane));
  EXPECT_EQ(decoded_sync_row(*korvane, LinkDialect::Korvane).ipv6, transport::parse_ipv6_text("2001:db8::1"));
  const auto slavanap = local_user_row(testing::local_user("ALICE"), rows.context(), sync_shape(LinkDialect::SlavaNap24));
  EXPECT_FALSE(decoded_sync_row(*slavanap, LinkDialect::SlavaNap24).ipv6.has_value());
}

TEST(LocalUserRow, ARowOverThePayloadLimitIsUnbuildable) {
  SyncRows rows;
  SyncLocalUser user = testing::local_user("bob");
  user.record.third_text = std::string(200, 'x');
  SyncFrameShape small = sync_shape();
  small.max_payload = 150;
  EXPECT_EQ(local_user_row(user, rows.context(), small).error(), UserRowError::Unbuildable);
}

TEST(ForwardedUserBalance, ComesFromTheUserOrAnAccountWithTheSameCredential) {
  SyncRows rows;
  rows.accounts = {testing::sealed_account(rows.key, "carol", 1, "right")};
  rows.balances[rows.accounts[0].id] = 70;
  const auto context = rows.context();
  const auto by_name = index_accounts_by_folded_name(rows.accounts);
  const std::string right(security::slavanap_encode_password("right").expose().view());
  const std::string wrong(security::slavanap_encode_password("wrong").expose().view());
  struct Case {
    std::string name;
    std::string credential;
    std::optional<std::int64_t> own;
    std::int64_t balance;
  };
  const std::vector<Case> cases{{"Carol", right, std::nullopt, 70},
                                {"carol", wrong, std::nullopt, 0},
                                {"carol", wrong, 5, 5},
                                {"dave", right, std::nullopt, 0}};
  for (const Case& c : cases) {
    SyncRemoteUser user;
    user.record.name = c.name;
    user.credential = protocol::SecretBytes(c.credential);
    user.balance = c.own;
    EXPECT_EQ(forwarded_user_balance(user, by_name, context), c.balance) << c.name;
  }
}

TEST(RemoteUserRow, KeepsWhatTheUserArrivedWith) {
  SyncRemoteUser user;
  user.record.name = "carol";
  user.record.level = 2;
  user.flag_bits = 5;
  user.record.state_word = 12;
  user.origin_link_id = 31;
  user.credential = protocol::SecretBytes("cred");
  user.address = transport::parse_ipv6_text("2001:db8::2");
  const auto row = remote_user_row(user, 8, sync_shape(LinkDialect::Korvane));
  ASSERT_TRUE(row.has_value());
  const auto record = decoded_sync_row(*row, LinkDialect::Korvane);
  EXPECT_EQ(record.credential.expose().view(), "cred");
  EXPECT_EQ(record.link_id, 31);
  EXPECT_EQ(record.value15, 5u);
  EXPECT_EQ(record.state_word, 12);
  EXPECT_EQ(record.points, 8);
  EXPECT_EQ(record.ipv6, user.address);
}

TEST(ChannelFrames, DefinitionAndMembersPerDialect) {
  const OutgoingSyncChannel channel{.name = "Lobby", .topic = "hello there", .extension = "ext", .member_limit = 50,
                            .level = 1, .modes = 4};
  const auto korvane = channel_definition_frame(channel, true, sync_shape(LinkDialect::Korvane));
  const Frame definition = testing::one_frame(korvane->view());
  EXPECT_EQ(definition.type, kLinkChannelDefinitionType) << "never enveloped";
  EXPECT_EQ(definition.payload, "Lobby 1 \"hello there\" 50 1 4 korvane-ext1 1 ext");
  const auto other = channel_definition_frame(channel, false, sync_shape(LinkDialect::SlavaNap24));
  EXPECT_EQ(testing::one_frame(other->view()).payload, "Lobby 0 \"hello there\" 50 1 4");

  struct Case {
    SyncMemberEntry member;
    LinkDialect dialect;
    std::vector<Frame> frames;
  };
  const std::vector<Case> cases{
      {{.korvane_name = "k-op", .name = "op", .op = true}, LinkDialect::Korvane,
       {{400, "k-op Lobby"}, {8010, "Lobby k-op 77 1 1"}}},
      {{.korvane_name = "k-op", .name = "op", .op = true}, LinkDialect::SlavaNap24,
       {{400, "op Lobby"}, {8010, "Lobby op 77 1 1"}}},
      {{.korvane_name = "v", .name = "v", .voice = true}, LinkDialect::Korvane, {{400, "v Lobby"}, {8009, "Lobby v 77 1 1"}}},
      {{.state = 2, .korvane_name = "gone", .name = "gone", .op = true}, LinkDialect::Korvane, {{400, "gone Lobby"}}},
  };
  for (const Case& c : cases) {
    const auto frames = channel_member_frames("Lobby", c.member, sync_shape(c.dialect));
    ASSERT_TRUE(frames.has_value());
    std::vector<Frame> seen;
    for (const auto& frame : *frames) {
      const Frame raw = testing::one_frame(frame.view());
      // 400 and 8010 travel in an envelope, 8009 as it is.
      EXPECT_EQ(raw.type == protocol::kLinkRoutedType, raw.type != protocol::kLinkVoiceStateType);
      seen.push_back(testing::unwrapped(raw));
    }
    EXPECT_EQ(seen, c.frames) << c.member.name;
  }
}

TEST(StatisticsFrame, FourValuesInAnEnvelope) {
  const auto frame = statistics_frame({.users = 3, .files = 4000000000, .bytes = -1, .session_limit = 7}, sync_shape());
  EXPECT_EQ(testing::unwrapped(testing::one_frame(frame->view())), (Frame{214, "3 4000000000 -1 7"}));
}

}  // namespace
}  // namespace korvane::server_link
