// Renderers: key selection, argument naming, joining and per-recipient encoding.

#include <gtest/gtest.h>

#include <string>

#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/channel_renderers.hpp"
#include "protocol/text/renderers/help_renderers.hpp"
#include "protocol/text/renderers/mail_renderers.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/renderers/server_link_renderers.hpp"
#include "protocol/text/session_text_source.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "protocol/text/text_helpers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"

namespace korvane::protocol_text {
namespace {

constexpr auto En = ProtocolLocale::En;
constexpr auto Ja = ProtocolLocale::JaJp;

// Renderers read the process-wide stored-text table: every test starts and ends with none.
class Renderers : public ::testing::Test {
 protected:
  void SetUp() override { swap_protocol_text_table(nullptr); }
  void TearDown() override { swap_protocol_text_table(nullptr); }
};

TEST_F(Renderers, BanAddedPicksTheKeyByDuration) {
  EXPECT_EQ(render_ban_added_text(En, "op", "bob", "spam", 0), "<op> banned bob: spam");
  EXPECT_EQ(render_ban_added_text(En, "op", "bob", "spam", 90061),
            "<op> banned bob for 1d 1h 1m 1s: spam");
  EXPECT_EQ(render_ban_added_text(En, "op", "bob", "spam", 59),
            "<op> banned bob for 0h 0m 59s: spam");
  EXPECT_EQ(render_ban_added_text(Ja, "op", "bob", "spam", 3600),
            "<op> bobを1時間, 0分, 0秒間Banしました: spam");
}

TEST_F(Renderers, DurationAndThousands) {
  EXPECT_EQ(format_duration_text(En, 86400), "1d 0h 0m 0s");
  EXPECT_EQ(format_duration_text(En, 3599), "0h 59m 59s");
  const struct {
    std::uint64_t value;
    std::string_view grouped;
  } numbers[] = {
      {0, "0"},
      {100, "100"},
      {999, "999"},
      {1000, "1.000"},
      {100000, "100.000"},
      {1234567, "1.234.567"},
      {UINT64_MAX, "18.446.744.073.709.551.615"},
  };
  for (const auto& n : numbers) EXPECT_EQ(format_thousands(n.value), n.grouped) << n.value;
}

TEST_F(Renderers, UnknownCommandStandsInQuotes) {
  EXPECT_EQ(render_unknown_command_text(Ja, true, "frob", UnknownCommandKind::Chat),
            "\"frob\"は不明なコマンドです。");
  EXPECT_EQ(render_unknown_command_text(En, true, "frob", UnknownCommandKind::Admin),
            "Unknown command \"frob\" for >admin");
}

TEST_F(Renderers, UserModeHelpForOrdinaryViewers) {
  const auto lines = render_user_mode_help_lines(En, false, true);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 5u);
  EXPECT_EQ((*lines)[3], "other modes are available only for mods+");
  EXPECT_EQ((*lines)[4], ".");
  const auto privileged = render_user_mode_help_lines(Ja, true, false);
  ASSERT_TRUE(privileged.has_value());
  EXPECT_EQ(privileged->size(), 28u);
  EXPECT_EQ(privileged->back(), ".");
}

TEST_F(Renderers, ChannelHelpInsertsTheInviteAlias) {
  const ChannelHelpViewer user{.level = 1};
  const auto plain = render_channel_help_lines(En, user, "");
  const auto aliased = render_channel_help_lines(En, user, "inv");
  ASSERT_EQ(aliased.size(), plain.size() + 1);
  EXPECT_EQ(plain.front(), "KORVANE-SERVER 1.1.6 [2026/10/17] help.");
  EXPECT_EQ(plain.back(), ".");
  const std::string invite_line(lookup_protocol_text(Key::CHANNEL_HELP_16, En));
  for (std::size_t i = 0; i + 1 < aliased.size(); ++i) {
    if (aliased[i] == invite_line) {
      EXPECT_TRUE(aliased[i + 1].starts_with(">inv <user>")) << aliased[i + 1];
      return;
    }
  }
  ADD_FAILURE() << "no invite line";
}

TEST_F(Renderers, ChannelHelpIsFilteredByViewer) {
  struct Case {
    ChannelHelpViewer viewer;
    std::size_t lines;  // visible rows plus the closing "."
  };
  // Rows by class: 0 x12, 1 x13, 2 x1, 4 x1, 5 x1, 7 x10, 8 x1 (39 rows).
  const Case cases[] = {
      {{.level = 1}, 12 + 1 + 1},
      {{.level = 2}, 12 + 13 + 1 + 1},
      {{.level = 3, .channel_operator = true}, 12 + 13 + 1 + 1 + 10 + 1 + 1},
      {{.level = 1, .flag_b = true}, 12 + 1 + 1},
      {{.level = 1, .flag_d = true}, 12 + 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_channel_help_lines(En, c.viewer, "").size(), c.lines);
  }
}

TEST_F(Renderers, StrictSlotsRefuseRewordedTexts) {
  struct Case {
    std::string stored;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"{name} uses {ip}", "bob uses 10.0.0.2"}, {"{ip} is the address of {name}", std::nullopt},
      {"{name} {name} {ip}", std::nullopt},      {"{name} at {ip} {x}", std::nullopt},
      {"{name} at {ip} }", std::nullopt},        {"{name} only", std::nullopt},
  };
  for (const Case& c : cases) {
    install_protocol_texts({{{"Users", "USER_IP_REPORT"}, c.stored}});
    EXPECT_EQ(render_user_ip_report_text(En, true, "bob", "10.0.0.2"), c.expected) << c.stored;
  }
}

TEST_F(Renderers, StrictSlotsOnBuiltInTexts) {
  EXPECT_EQ(render_user_ip_report_text(Ja, true, "bob", "1.2.3.4"), "bobのIPは 1.2.3.4 です。");
  EXPECT_EQ(render_channel_limit_current_text(En, true, 40), "channel limit is 40");
  EXPECT_EQ(render_channel_level_current_text(En, true, "User"), "channel level is User");
  EXPECT_EQ(render_server_ping_sent_text(En, true, "hub"), "Sending ping to hub");
}

TEST_F(Renderers, WhoisSharedSizeLineStyles) {
  EXPECT_EQ(render_whois_shared_size_line(En, 0, false, 1234567), "\r\n Size      : 1,234,567 MB");
  EXPECT_EQ(render_whois_shared_size_line(En, 1, false, 999), "\r\n共有サイズ\t\t: 999 MB");
  EXPECT_EQ(render_whois_shared_size_line(Ja, 2, true, 5), "\r\n共有サイズ\t\t: 5 MB");
  EXPECT_EQ(render_whois_shared_size_line(Ja, 2, false, 5), "\r\nShared Size: 5 MB");
}

TEST_F(Renderers, PointShareBlockedByMode) {
  const ShareShortage both{10, 20, 30, 40, ShareShortageMode::Both};
  EXPECT_EQ(render_point_share_blocked_text(En, true, both, Key::POINT_SHARE_OPERATION_SEARCH,
                                            std::nullopt),
            "Search denied: insufficient shared files (10/20) and size (30/40 MB)");
  const ShareShortage files{1, 2, 0, 0, ShareShortageMode::Files};
  EXPECT_EQ(
      render_point_share_blocked_text(En, true, files, Key::POINT_SHARE_OPERATION_BROWSE, "hub"),
      "<hub> Browse denied: insufficient shared files (1/2)");
}

TEST_F(Renderers, MegabytesRoundDown) {
  EXPECT_EQ(render_min_share_size_text(En, true, 1048576 * 5, 1048575),
            "Not enough shared data (need 5 MB, you have 0 MB).");
  EXPECT_EQ(render_min_share_disconnect_text(En, false, "srv", "bob", 3, 3 * 1048576 + 7),
            "srv disconnected bob for minimum share (3 MB)");
}

TEST_F(Renderers, ReissueMailBody) {
  const std::string body = render_password_reissue_mail_body(En, "tmp123", 30);
  EXPECT_EQ(body,
            "Your password has been reset.\n\n"
            "Temporary password: tmp123\nValid for: 30 minutes from issue\n\n"
            "Logging in with this password makes it your new password.\n"
            "If it expires, your previous password keeps working.\n"
            "If you did not expect this, contact the server administrator.\n");
  EXPECT_EQ(render_password_reissue_mail_subject(Ja), "パスワード再発行のお知らせ");
}

TEST_F(Renderers, TextsCp932CannotHoldAreNotEncodedForCp932Recipients) {
  install_protocol_texts({{{"Main", "TRAP_PORT"}, "wave \xE3\x80\x9C dash"},
                          {{"Channels", "NO_SUCH_CHANNEL"}, "\xF0\x9F\x98\x80"}});
  EXPECT_EQ(render_trap_port_text(En, false), std::nullopt);
  EXPECT_EQ(render_trap_port_text(En, true), "wave \xE3\x80\x9C dash");
  EXPECT_EQ(render_no_such_channel_text(Ja, false), std::nullopt);
  EXPECT_EQ(render_private_message_offline_text(En, false, "\xE3\x80\x9C"), std::nullopt);
}

TEST_F(Renderers, WhoisAndQueueTextsQuoteTheRequesterAndRefuseWhatCp932CannotHold) {
  EXPECT_EQ(render_requester_text(En, true, "two words", "192.0.2.7", "Moderator"),
            "Moderator \"two words\" (192.0.2.7) has requested your information.");
  EXPECT_EQ(render_requester_text(En, false, "bob", "192.0.2.7", "User"),
            "User bob (192.0.2.7) has requested your information.");
  EXPECT_EQ(render_username_text(En, true, "carl"), "User carl is not a known user.");
  EXPECT_EQ(render_fixed_text_189(En, false), lookup_protocol_text(Key::WHOIS_OFFLINE, En));
  EXPECT_EQ(render_role_name_text(En, true, "Leech"),
            "You are a Leech. This server does not allow Leech users to queue transfers");
  // A name CP932 has no form for: none for a CP932 requester, the bytes for a UTF-8 one.
  EXPECT_EQ(render_username_text(En, false, "\xF0\x9F\x98\x80"), std::nullopt);
  EXPECT_EQ(render_username_text(En, true, "\xF0\x9F\x98\x80"), "User \xF0\x9F\x98\x80 is not a known user.");
  EXPECT_EQ(render_role_name_text(En, false, "\xE3\x80\x9C"), std::nullopt);
}

TEST_F(Renderers, JapaneseTextsAreCp932ForCp932Recipients) {
  // "チャンネルが満員です" in CP932.
  EXPECT_EQ(SessionTextSource(Ja).channel_join_refusal(3),
            "\x83\x60\x83\x83\x83\x93\x83\x6C\x83\x8B\x82\xAA\x96\x9E\x88\xF5\x82\xC5\x82\xB7");
  EXPECT_EQ(SessionTextSource(En).channel_join_refusal(4), "permission denied");
  EXPECT_EQ(SessionTextSource(En).channel_join_refusal(5), std::nullopt);
  const auto parts = SessionTextSource(En).private_message_offline_parts();
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->prefix_text, "user ");
  EXPECT_EQ(parts->suffix_bytes, " is not online");
}

TEST_F(Renderers, ServerPasswordsResetKeepsThePasswordBytes) {
  const protocol::SecretBytes password(protocol::Bytes::copy_of("pa\x82\xA0ss"));
  const auto reply = render_server_passwords_reset_text(En, false, password);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->expose().view(), "All server passwords reset to 'pa\x82\xA0ss'");
}

TEST_F(Renderers, JoinedRows) {
  EXPECT_EQ(render_linked_server_row_text(En, true, "a.net", "hub.net", 7, 3, 100),
            "a.net (->hub.net)\t   id=7, users=3/100");
  EXPECT_EQ(render_linked_server_row_text(Ja, true, "a.net", std::nullopt, std::nullopt, 0, 5),
            "a.net\t   Users=0/5");
  EXPECT_EQ(render_software_stats_row_text(12, "WinMX"), "12        \t WinMX");
  EXPECT_EQ(render_server_pong_wallop_text(true, "[hub]", "b.net", 12345),
            "[hub] Server Pong from b.net: 12.345 Ms.");
  EXPECT_EQ(render_server_pong_text(true, "b.net", 1234567), "Server Pong from b.net: 1.234.567 Ms.");
  EXPECT_EQ(render_server_pong_text(false, "b.net", 999), "Server Pong from b.net: 999 Ms.");
  EXPECT_EQ(render_whois_state_text(En, true, true), "Remote (cloaked)");
  EXPECT_EQ(render_unmuzzle_text(En, 1, "op", "bob", "flood"), "bob was muzzled by op : flood");
  EXPECT_EQ(render_unmuzzle_text(En, 0, "op", "bob", ""), "bob was unmuzzled by op");
}

TEST_F(Renderers, ServiceHelpListsFollowKeyOrder) {
  EXPECT_EQ(render_msgserv_help_lines(En).front(), "List of MsgServ commands:");
  const auto chanserv = render_chanserv_help_lines(Ja);
  EXPECT_EQ(chanserv.front(), "chanServのコマンドリスト :");
  EXPECT_EQ(chanserv[16], lookup_protocol_text(Key::CHANSERV_HELP_POINT, Ja));
  EXPECT_EQ(render_operserv_help_lines(En).front(), "List of OperServ commands:");
}

TEST_F(Renderers, PermissionDenialsWithAndWithoutAlias) {
  EXPECT_EQ(render_user_nuke_permission_denied_text(En, true, "hub"),
            "[hub] nuke failed: permission denied");
  EXPECT_EQ(render_user_nuke_permission_denied_text(En, true, std::nullopt), "permission denied");
  EXPECT_EQ(render_alter_pass_target_denied_text(Ja, true),
            "パスワードの変更に失敗しました: アクセス拒否");
}

}  // namespace
}  // namespace korvane::protocol_text
