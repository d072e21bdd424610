#include <gtest/gtest.h>

#include "registry_test_support.hpp"
#include "state/session_registry/operations/transfer_event.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;
using EventKind = TransferEvent::Kind;

class SessionSettingsTest : public RegistryFixture {};

TEST_F(SessionSettingsTest, UserModeChangesMoveTheRevisionOnlyWhenTheMaskChanges) {
  auto ann = online("ann", 1);
  const auto start = registry->revision().value();
  auto changed = registry->apply_user_mode_change(ann, "-ERROR").value();
  ASSERT_TRUE(std::holds_alternative<UserModeChanged>(changed));
  EXPECT_EQ(std::get<UserModeChanged>(changed).hidden_categories, category::kError);
  EXPECT_TRUE(identity(ann).hides_error);
  EXPECT_TRUE(std::holds_alternative<UserModeUnchanged>(registry->apply_user_mode_change(ann, "-ERROR").value()));
  // Operator-only categories are ignored for a User.
  EXPECT_TRUE(std::holds_alternative<UserModeUnchanged>(registry->apply_user_mode_change(ann, "-WHOIS").value()));
  EXPECT_EQ(registry->revision().value(), start + 1);

  auto mod = online("mod", 2, kLevelModerator);
  ASSERT_TRUE(std::holds_alternative<UserModeChanged>(registry->apply_user_mode_change(mod, "-WHOIS -WALLOP").value()));
  EXPECT_TRUE(registry->snapshot_session(mod).value()->hides_whois);
  EXPECT_TRUE(identity(mod).hides_wallop);

  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_TRUE(
      std::holds_alternative<UserModeSessionNotFound>(registry->apply_user_mode_change(reserved, "-ERROR").value()));
}

TEST_F(SessionSettingsTest, PasswordConfirmationNeedsTwoEqualSubmissions) {
  auto ann = online("ann", 1);
  using P = PasswordConfirmation;
  const std::pair<std::string_view, P> steps[] = {
      {"first", P::Stored}, {"other", P::Mismatch}, {"first", P::Stored}, {"first", P::Accepted},
      {"firs", P::Stored},  {"first", P::Mismatch},
  };
  for (const auto& [text, answer] : steps) EXPECT_EQ(registry->confirm_password_text(ann, text).value(), answer) << text;
  EXPECT_EQ(registry->confirm_password_text(SessionHandle{session_id(7), 1}, "x").value(), P::NoSession);
}

TEST_F(SessionSettingsTest, TransferEventsCountAndStopAtZero) {
  auto ann = online("ann", 1);
  for (auto kind : {EventKind::DownloadStarted, EventKind::DownloadFinished, EventKind::DownloadFinished, EventKind::UploadStarted}) {
    ASSERT_TRUE(registry->apply_transfer_event(ann, TransferEvent{.kind = kind}).has_value());
  }
  auto counted = identity(ann);
  EXPECT_EQ(counted.downloads_in_progress, 0U);
  EXPECT_EQ(counted.downloads_total, 1U);
  EXPECT_EQ(counted.uploads_in_progress, 1U);
  EXPECT_EQ(counted.uploads_total, 1U);
  EXPECT_TRUE(counted.transfer_totals_observed);
  EXPECT_TRUE(counted.transfer_counters_reported);

  ASSERT_TRUE(registry
                  ->apply_transfer_event(ann, TransferEvent{.kind = EventKind::CounterReport,
                                                            .downloads_in_progress = 3,
                                                            .uploads_in_progress = 4,
                                                            .limit_a = 7,
                                                            .limit_b = std::nullopt})
                  .has_value());
  auto reported = identity(ann);
  EXPECT_EQ(reported.downloads_in_progress, 3U);
  EXPECT_EQ(reported.uploads_in_progress, 4U);
  EXPECT_EQ(reported.reported_limit_a, 7);
  EXPECT_EQ(reported.reported_limit_a_value, 7U);
  EXPECT_FALSE(reported.reported_limit_b.has_value());
  EXPECT_EQ(reported.uploads_total, 1U);
}

TEST_F(SessionSettingsTest, ALeechOnlyReportsCounters) {
  auto leech = online("lee", 1, 0);
  const auto start = registry->revision().value();
  ASSERT_TRUE(registry->apply_transfer_event(leech, TransferEvent{.kind = EventKind::DownloadStarted}).has_value());
  EXPECT_EQ(identity(leech).downloads_total, 0U);
  EXPECT_FALSE(identity(leech).transfer_totals_observed);
  EXPECT_FALSE(identity(leech).transfer_counters_reported);
  EXPECT_EQ(registry->revision().value(), start);
  ASSERT_TRUE(registry
                  ->apply_transfer_event(leech, TransferEvent{.kind = EventKind::CounterReport, .downloads_in_progress = 2})
                  .has_value());
  EXPECT_EQ(identity(leech).downloads_in_progress, 2U);
  EXPECT_EQ(registry->apply_transfer_event(SessionHandle{session_id(8), 1}, TransferEvent{}).error(),
            SessionRegistryError::ReservationNotFound);
}

TEST_F(SessionSettingsTest, TransferMessagesDecodeIntoEvents) {
  const auto message = [](std::uint16_t type, std::string_view payload) {
    return protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
  };
  struct Case {
    protocol::WireMessage message;
    std::optional<TransferEvent> event;
  };
  const Case cases[] = {
      {message(218, ""), TransferEvent{.kind = EventKind::DownloadStarted}},
      {message(219, "x"), TransferEvent{.kind = EventKind::DownloadFinished}},
      {message(220, ""), TransferEvent{.kind = EventKind::UploadStarted}},
      {message(221, ""), TransferEvent{.kind = EventKind::UploadFinished}},
      {message(8112, "2 3 10 20"), TransferEvent{EventKind::CounterReport, 2, 3, 10, 20}},
      {message(8112, "-2 x -1 y"), TransferEvent{EventKind::CounterReport, 0, 0, std::nullopt, std::nullopt}},
      {message(8112, "40000 1 0 32767"), TransferEvent{EventKind::CounterReport, 0, 1, 0, 32767}},
      {message(8112, "1 2 3"), std::nullopt},
      {message(221, "junk"), TransferEvent{.kind = EventKind::UploadFinished}},
      {message(8112, "5 7 x -1"), TransferEvent{EventKind::CounterReport, 5, 7, std::nullopt, std::nullopt}},
      // Only plain decimal numbers count: another spelling reads as no number.
      {message(8112, "-3 0x10 2 $9"), TransferEvent{EventKind::CounterReport, 0, 0, 2, std::nullopt}},
      {message(8112, "32768 1 32768 1"), TransferEvent{EventKind::CounterReport, 0, 1, std::nullopt, 1}},
      {message(8112, "1 2 3 4 5"), TransferEvent{EventKind::CounterReport, 1, 2, 3, 4}},
      {message(222, ""), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_transfer_event(c.message), c.event) << c.message.type << " " << c.message.payload.view();
  }
}

TEST_F(SessionSettingsTest, LoginPasswordChangesOnlyForUnregisteredSessions) {
  auto guest = online("guest", 1);
  using C = LoginPasswordChange;
  EXPECT_EQ(registry->change_login_password(guest, protocol::SecretBytes(std::string_view("pw"))).value(), C::Unchanged);
  EXPECT_EQ(registry->change_login_password(guest, protocol::SecretBytes(std::string_view("new"))).value(), C::Replaced);
  EXPECT_EQ(registry->change_login_password(guest, protocol::SecretBytes(std::string_view("new"))).value(), C::Unchanged);
  auto member = online("member", 2, 1, account(2));
  EXPECT_EQ(registry->change_login_password(member, protocol::SecretBytes(std::string_view("x"))).value(),
            C::RegisteredAccount);
  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(registry->change_login_password(reserved, protocol::SecretBytes(std::string_view("x"))).error(),
            SessionRegistryError::ReservationNotFound);
}

TEST_F(SessionSettingsTest, AnAccountPasswordNeedsTheSessionsOwnAccount) {
  auto first = online("ann", 1, 1, account(1));
  (void)online("ann", 2, 1, account(1));
  auto guest = online("guest", 3);
  const auto secret = [] { return protocol::SecretBytes(std::string_view("new")); };
  EXPECT_EQ(registry->set_account_password_on_sessions(first, account(2), secret()).error(),
            SessionRegistryError::ReservationNotFound);
  EXPECT_EQ(registry->set_account_password_on_sessions(guest, account(1), secret()).error(),
            SessionRegistryError::ReservationNotFound);
  EXPECT_TRUE(registry->set_account_password_on_sessions(first, account(1), secret()).has_value());
}

TEST_F(SessionSettingsTest, WhoisStateIsSetOnLiveSessionsOnly) {
  auto ann = online("ann", 1);
  ASSERT_TRUE(registry->set_whois_state(ann, 3, 4, true).has_value());
  auto snapshot = registry->snapshot_session(ann).value();
  EXPECT_EQ(snapshot->whois_values, (std::array<std::uint16_t, 2>{3, 4}));
  EXPECT_TRUE(snapshot->hides_whois);
  auto reserved = registry->reserve_session("dan", session_id(9)).value();
  EXPECT_EQ(registry->set_whois_state(reserved, 1, 2, false).error(), SessionRegistryError::ReservationNotFound);
}

}  // namespace
}  // namespace korvane::session_registry
