#include "links/sessions/sync_output/registered_account_sync.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "egress/writer_harness.hpp"
#include "links/transport/link_ban_account_messages.hpp"
#include "message_types.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;
using testing::Frame;

constexpr std::int32_t kOwnLinkId = 77;

security::ApplicationKey key_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  return std::move(*security::ApplicationKey::from_bytes(bytes));
}

db::Blob sealed(const security::ApplicationKey& key, std::string_view secret) {
  const auto value = security::seal_with_application_key(key, secret);
  EXPECT_TRUE(value.has_value());
  return value ? value->bytes() : db::Blob{};
}

accounts::LinkSyncAccount account_of(const security::ApplicationKey& key, std::string name, std::uint8_t id) {
  accounts::LinkSyncAccount account;
  account.id.fill(id);
  account.username = std::move(name);
  account.level = 2;
  account.password_ciphertext = sealed(key, "secret");
  account.downloads = 3;
  account.uploads = 4;
  account.last_ipv4 = 16777343;
  account.last_seen = 1700000000;
  account.state_bits = 0x1F;
  account.created = 1600000000;
  account.created_by = "root";
  account.last_set_by = "mod";
  return account;
}

// The one frame of a secret buffer, and the inner message of its broadcast envelope.
Frame frame_of(const protocol::SecretBytes& bytes, bool big_endian = true) {
  const auto frames = testing::split_frames(bytes.expose().view(), big_endian);
  EXPECT_EQ(frames.size(), 1u);
  return frames.empty() ? Frame{} : frames.front();
}
protocol::WireMessage inner_message(const Frame& envelope, std::uint16_t type) {
  EXPECT_EQ(envelope.type, protocol::kLinkRoutedType);
  const std::string prefix = std::to_string(type) + " " + std::to_string(kOwnLinkId);
  EXPECT_TRUE(envelope.payload.starts_with(prefix)) << envelope.payload;
  const std::string rest = envelope.payload.size() > prefix.size() ? envelope.payload.substr(prefix.size() + 1) : "";
  return protocol::WireMessage{type, protocol::Bytes::copy_of(rest)};
}

struct Fixture {
  security::ApplicationKey key = key_of(7);
  std::vector<accounts::LinkSyncAccount> accounts;
  std::map<accounts::AccountId, std::int64_t> balances;
  RegisteredAccountSyncInputs inputs(LinkDialect dialect) const {
    return RegisteredAccountSyncInputs{.accounts = accounts,
                                       .application_key = &key,
                                       .dialect = dialect,
                                       .balances = &balances,
                                       .own_link_id = kOwnLinkId,
                                       .max_payload = 65535,
                                       .byte_budget = 1'000'000};
  }
};

TEST(RegisteredAccountSync, EachDialectGetsItsFormOfTheAccountRow) {
  Fixture f;
  f.accounts.push_back(account_of(f.key, "alice", 1));
  f.balances[f.accounts[0].id] = 150;
  struct Case {
    LinkDialect dialect;
    std::string tail;  // after the seven base arguments
    bool full;
    std::optional<std::int32_t> points;
    std::uint64_t state_bits;
  };
  const Case cases[] = {
      {LinkDialect::SlavaNap24, "31 1600000000 root mod", true, std::nullopt, 31},
      {LinkDialect::Korvane, "31 1600000000 root mod 150", true, 150, 31},
      {LinkDialect::SlavaNap23, "15", false, std::nullopt, 15},
      {LinkDialect::FaceNap, "15 150 0 0 0", false, 150, 15},
  };
  const auto credential = security::slavanap_encode_password(std::string_view("secret"));
  const std::string base = "alice " + std::string(credential.expose().view()) + " 2 3 4 16777343 1700000000 ";
  for (const Case& c : cases) {
    const auto sync = build_registered_account_sync(f.inputs(c.dialect));
    ASSERT_TRUE(sync) << transport::link_dialect_name(c.dialect);
    ASSERT_EQ(sync->account_frames.size(), 1u);
    const auto row = inner_message(frame_of(sync->account_frames[0]), protocol::kLinkAccountRowType);
    EXPECT_EQ(row.payload.view(), base + c.tail) << transport::link_dialect_name(c.dialect);
    const auto decoded = c.full ? transport::decode_account_row_full(row, transport::kLinkTextCp932, c.dialect)
                                : transport::decode_account_row_compact(row, transport::kLinkTextCp932, c.dialect);
    ASSERT_TRUE(decoded) << transport::link_dialect_name(c.dialect);
    EXPECT_EQ(decoded->credential, credential);
    EXPECT_EQ(decoded->points, c.points);
    EXPECT_EQ(decoded->state_bits, c.state_bits);
  }
}

TEST(RegisteredAccountSync, TheListFrameOpensTheBlockAndEveryFrameIsCounted) {
  Fixture f;
  f.accounts.push_back(account_of(f.key, "alice", 1));
  f.accounts.push_back(account_of(f.key, "bob", 2));
  auto inputs = f.inputs(LinkDialect::Korvane);
  inputs.big_endian = false;
  inputs.running_total = 1000;
  const auto sync = build_registered_account_sync(inputs);
  ASSERT_TRUE(sync);
  const auto list = inner_message(frame_of(sync->list_frame, false), kLinkAccountListType);
  EXPECT_TRUE(list.payload.empty());
  ASSERT_EQ(sync->account_frames.size(), 2u);
  EXPECT_TRUE(inner_message(frame_of(sync->account_frames[1], false), protocol::kLinkAccountRowType)
                  .payload.view()
                  .starts_with("bob "));
  EXPECT_EQ(sync->running_total,
            1000 + sync->list_frame.size() + sync->account_frames[0].size() + sync->account_frames[1].size());
  // An account without a point row is sent a balance of 0.
  EXPECT_TRUE(inner_message(frame_of(sync->account_frames[0], false), protocol::kLinkAccountRowType)
                  .payload.view()
                  .ends_with(" mod 0"));

  inputs.byte_budget = sync->running_total;
  EXPECT_TRUE(build_registered_account_sync(inputs)) << "a block that fills the budget exactly";
  inputs.byte_budget = sync->running_total - 1;
  EXPECT_FALSE(build_registered_account_sync(inputs));
}

TEST(RegisteredAccountSync, AStoredSlavaNapCredentialIsSentAsItIs) {
  Fixture f;
  auto account = account_of(f.key, "alice", 1);
  account.password_ciphertext = sealed(f.key, "abcdefghijklmnop");
  account.slavanap_encoded = true;
  f.accounts.push_back(account);
  const auto sync = build_registered_account_sync(f.inputs(LinkDialect::SlavaNap24));
  ASSERT_TRUE(sync);
  const auto row = inner_message(frame_of(sync->account_frames[0]), protocol::kLinkAccountRowType);
  EXPECT_TRUE(row.payload.view().starts_with("alice abcdefghijklmnop 2 "));
}

TEST(RegisteredAccountSync, OneAccountThatCannotBeSentFailsTheWholeBlock) {
  const auto other_key = key_of(9);
  struct Case {
    const char* what;
    std::function<void(accounts::LinkSyncAccount&)> spoil;
  };
  const Case cases[] = {
      {"no sealed password", [](auto& a) { a.password_ciphertext.reset(); }},
      {"a sealed password shorter than its nonce", [](auto& a) { a.password_ciphertext = db::Blob(11, 1); }},
      {"sealed under another key", [&](auto& a) { a.password_ciphertext = sealed(other_key, "secret"); }},
      {"a stored credential that is not UTF-8",
       [&](auto& a) {
         a.password_ciphertext = sealed(key_of(7), "\xff\xfe");
         a.slavanap_encoded = true;
       }},
      {"a name CP932 cannot carry", [](auto& a) { a.username = "\xF0\x9F\x98\x80"; }},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.accounts.push_back(account_of(f.key, "alice", 1));
    f.accounts.push_back(account_of(f.key, "bob", 2));
    c.spoil(f.accounts[1]);
    EXPECT_FALSE(build_registered_account_sync(f.inputs(LinkDialect::Korvane))) << c.what;
  }
}

TEST(RegisteredAccountSync, ARowOverThePayloadLimitFailsTheBlock) {
  Fixture f;
  f.accounts.push_back(account_of(f.key, "alice", 1));
  auto inputs = f.inputs(LinkDialect::Korvane);
  const auto sync = build_registered_account_sync(inputs);
  ASSERT_TRUE(sync);
  inputs.max_payload = sync->account_frames[0].size() - 4;
  EXPECT_TRUE(build_registered_account_sync(inputs)) << "a payload equal to the limit";
  inputs.max_payload -= 1;
  EXPECT_FALSE(build_registered_account_sync(inputs));
}

}  // namespace
}  // namespace korvane::server_link
