// The exit reasons' text form, the extension negotiation, the session command kinds and the
// connection limit with its resizing under load.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network/client_session/connection/connection_limit.hpp"
#include "network/client_session/connection/extension_negotiation.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "network/client_session/lifecycle/session_end.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "network/client_session/connection/session_limits.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::open_nap_session {
namespace {

using Kind = SessionExitReason::Kind;

TEST(SessionExitReasonText, DebugFormOfEachShape) {
  const std::vector<std::pair<SessionExitReason, std::string>> table{
      {SessionExitReason::of(Kind::PeerClosed), "PeerClosed"},
      {SessionExitReason::of(Kind::AuthenticationChannelClosed), "AuthenticationChannelClosed"},
      {SessionExitReason::of(Kind::Io), "Io"},
      {SessionExitReason::rejected(WrongMessageType{7}), "Rejected(WrongMessageType { message_type: 7 })"},
      {SessionExitReason::rejected(Framing{}), "Rejected(Framing)"},
      {SessionExitReason::rejected(SecondLogin{}), "Rejected(SecondLogin)"},
      {SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword),
       "RegisteredLoginRejected(WrongPassword)"},
  };
  for (const auto& [reason, text] : table) EXPECT_EQ(to_string(reason), text);
}

TEST(SessionExitReasonText, AbnormalCloseReasonIds) {
  const std::vector<std::pair<SessionExitReason, std::optional<std::string>>> table{
      {SessionExitReason::of(Kind::PeerClosed), std::nullopt},
      {SessionExitReason::of(Kind::GhostKill), std::nullopt},
      {SessionExitReason::of(Kind::LoginTimeout), std::nullopt},
      {SessionExitReason::of(Kind::Backpressure), "backpressure"},
      {SessionExitReason::of(Kind::AuthenticationChannelClosed), "authentication-channel-closed"},
      {SessionExitReason::of(Kind::Io), "io"},
      {SessionExitReason::rejected(WrongMessageType{7}), "wrong-message-type"},
      {SessionExitReason::rejected(Framing{}), "framing"},
      {SessionExitReason::rejected(SecondLogin{}), std::nullopt},
      {SessionExitReason::login_rejected(RegisteredLoginRejection::DuplicateUsername), std::nullopt},
  };
  for (const auto& [reason, id] : table) EXPECT_EQ(abnormal_close_reason_id(reason), id) << to_string(reason);
  EXPECT_EQ(to_string(SessionExitReason::login_rejected(RegisteredLoginRejection::DuplicateUsername)),
            "RegisteredLoginRejected(DuplicateUsername)");
}

struct HelloCase {
  std::string hello;
  bool can_upgrade;
  bool fingerprint_allowed;
  std::optional<std::pair<std::uint16_t, std::string>> reply;  // none: malformed
  NegotiatedExtensions grants;
};

TEST(NegotiateExtensions, GrantsByTheOfferedSetAndTheCallersPermissions) {
  NegotiatedExtensions full;
  full.extended = 1;
  full.grant_9203 = full.grant_9274 = full.grant_9205 = full.grant_9230 = true;
  NegotiatedExtensions without_9203;
  without_9203.extended = 1;
  without_9203.grant_9205 = without_9203.grant_9230 = true;
  NegotiatedExtensions plain;
  plain.grant_9203 = plain.grant_9274 = plain.grant_9240 = plain.grant_9320 = true;
  NegotiatedExtensions upgrade;
  upgrade.grant_9210 = true;
  NegotiatedExtensions extended_9400;
  extended_9400.extended = 1;
  extended_9400.grant_9400 = 1;
  const std::vector<HelloCase> table{
      {"1 9204 9203 9274 9205 9999 9230 9230", false, true, {{9201, "1 9204 9203 9274 9205 9230"}}, full},
      {"1 9204 9274 9205 9999 9230 9230", false, true, {{9201, "1 9204 9205 9230"}}, without_9203},
      {"1 9204 9205", false, false, {{9201, "1 9204"}}, [] { NegotiatedExtensions n; n.extended = 1; return n; }()},
      {"3 9274 9203 9240 9320 9400 9205", false, true, {{9201, "3 9274 9203 9240 9320"}}, plain},
      {"1 9210", true, false, {{9201, "1 9210"}}, upgrade},
      {"1 9210", false, false, {{9201, "1"}}, {}},
      {"65535 9400 9204", false, false, {{9201, "65535 9400 9204"}}, extended_9400},
      {"1", false, false, {{9201, "1"}}, {}},
      {"0 9204 9230", true, true, {{9202, "1"}}, {}},
      {"x", false, false, std::nullopt, {}},
      {"", false, false, std::nullopt, {}},
      {"000001 9204", false, false, std::nullopt, {}},
      {"65536", false, false, std::nullopt, {}},
      {"1  9204", false, false, std::nullopt, {}},
      {"1 9204 ", false, false, std::nullopt, {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.hello);
    const auto negotiated = negotiate_extensions(c.hello, c.can_upgrade, c.fingerprint_allowed);
    ASSERT_EQ(negotiated.has_value(), c.reply.has_value());
    if (!negotiated) continue;
    EXPECT_EQ(negotiated->reply.type, c.reply->first);
    EXPECT_EQ(negotiated->reply.payload.view(), c.reply->second);
    EXPECT_EQ(negotiated->extensions, c.grants);
  }
}

TEST(SessionCommandKinds, NumberedNamesAndWhichCarryTheRegisteredHandle) {
  const auto& kinds = session_command_kinds();
  EXPECT_EQ(kinds[0].name, "Login");
  EXPECT_EQ(kinds[60].name, "ChannelOperatorEmote");
  EXPECT_EQ(kinds[78].name, "ShareFrame");
  EXPECT_EQ(kinds[90].name, "CapacityNotice");
  std::vector<std::size_t> without_handle;
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    if (!kinds[kind].carries(kHandle)) without_handle.push_back(kind);
  }
  // Before login (0, 1, 2) and the kinds that need no registered identity. The link speed query
  // (22) carries it: a cloaked user is hidden from requesters below Moderator.
  EXPECT_EQ(without_handle, (std::vector<std::size_t>{0, 1, 2, 24, 35, 48, 76, 90}));
  const auto notice = SessionCommand::capacity_notice(ClientAddress{*bans::parse_ip_address("192.0.2.7"), 4242});
  EXPECT_EQ(notice.kind, SessionCommandKind::CapacityNotice);
  EXPECT_EQ(notice.client_address.port, 4242);
  EXPECT_FALSE(notice.handle.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(notice.reply));
}

TEST(ConnectionLimit, RefusesZeroAndCountsTheSemaphoreCannotHold) {
  EXPECT_EQ(new_connection_limit(0).error().requested, 0u);
  const std::uint64_t too_many = std::uint64_t{1} << 61;
  EXPECT_EQ(new_connection_limit(too_many).error(), (ConnectionLimitError{too_many, too_many - 1}));
  ASSERT_TRUE(new_connection_limit(too_many - 1).has_value());
}

rt::Awaitable<void> settle() {
  for (int i = 0; i < 30; ++i) co_await boost::asio::post(boost::asio::use_awaitable);
}

TEST(ConnectionLimit, LoweringUnderLoadWithdrawsFreePermitsAtOnceAndTheRestAsConnectionsEnd) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    auto limit = *new_connection_limit(100);
    std::vector<rt::SemaphorePermit> open;
    for (int i = 0; i < 70; ++i) open.push_back(std::move(*limit.permits->try_acquire(1)));
    resize_connection_limit(limit, 40, runtime);
    EXPECT_EQ(current_connection_limit(limit), 40u);
    EXPECT_EQ(limit.permits->available_permits(), 0u);
    // The next 30 connections that end feed the waiting task; nothing is admitted meanwhile.
    for (int i = 0; i < 30; ++i) open.pop_back();
    co_await settle();
    EXPECT_EQ(limit.permits->available_permits(), 0u);
    EXPECT_FALSE(limit.permits->try_acquire(1).has_value());
    open.pop_back();
    co_await settle();
    EXPECT_EQ(limit.permits->available_permits(), 1u);
    open.clear();
    EXPECT_EQ(limit.permits->available_permits(), 40u);
    // Zero and out-of-range limits change nothing; raising adds at once.
    resize_connection_limit(limit, 0, runtime);
    resize_connection_limit(limit, std::uint64_t{1} << 61, runtime);
    EXPECT_EQ(current_connection_limit(limit), 40u);
    resize_connection_limit(limit, 45, runtime);
    EXPECT_EQ(limit.permits->available_permits(), 45u);
  }());
}

TEST(ClientSessionLimits, ASettingsSaveResizesTheLimitAndSetsTheLoginTimeOut) {
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  auto limit = *new_connection_limit(10);
  auto login_timeout = std::make_shared<std::atomic<std::uint64_t>>(60'000);
  ClientSessionLimits limits(limit, login_timeout, runtime);
  limits.set_max_sessions(0);
  EXPECT_EQ(current_connection_limit(limit), 10u);
  limits.set_max_sessions(12);
  EXPECT_EQ(limit.permits->available_permits(), 12u);
  limits.set_login_timeout_millis(0);
  EXPECT_EQ(login_timeout->load(), 60'000u);
  limits.set_login_timeout_millis(1'500);
  EXPECT_EQ(login_timeout->load(), 1'500u);
}

}  // namespace
}  // namespace korvane::open_nap_session
