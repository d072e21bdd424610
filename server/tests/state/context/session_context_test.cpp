#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../../app/runtime/fake_handle.hpp"
#include "state/context/canned_replies.hpp"
#include "state/context/context_construction.hpp"
#include "state/context/context_installers.hpp"
#include "protocol/text/catalog.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::runtime_bootstrap {
namespace {

SessionRuntimeContextInputs inputs(std::string server_name = "nap.example", std::uint64_t frame_limit = 2048,
                                   std::uint64_t pm_limit = 8192) {
  SessionRuntimeContextInputs in;
  in.session_registry = session_registry::SessionRegistry::create();
  in.server_name = std::move(server_name);
  in.frame_limit = frame_limit;
  in.private_message_byte_limit = pm_limit;
  in.locale = protocol_text::ProtocolLocale::En;
  return in;
}

// The payload of a frame: what follows its 4-byte header.
std::string_view payload_of(const protocol::Bytes& frame) { return frame.view().substr(4); }

TEST(SessionRuntimeContextBuild, RefusesWhatCannotBeRendered) {
  struct Case {
    std::string_view what;
    SessionRuntimeContextInputs in;
    std::optional<ContextBuildError> error;
  };
  Case cases[] = {
      {"largest private-message limit", inputs("nap.example", 2048, 65535), std::nullopt},
      {"private-message limit above 16 bits", inputs("nap.example", 2048, 65536), ContextBuildError::Unrenderable},
      {"no private-message limit", inputs("nap.example", 2048, 0), ContextBuildError::Unrenderable},
      {"server name with LF", inputs("nap\nexample"), ContextBuildError::InvalidServerName},
      {"server name with CR", inputs("nap\rexample"), ContextBuildError::InvalidServerName},
      {"server name with NUL", inputs(std::string("nap\0x", 5)), ContextBuildError::InvalidServerName},
  };
  for (auto& c : cases) {
    auto built = new_session_runtime_context(std::move(c.in));
    if (c.error) {
      ASSERT_FALSE(built) << c.what;
      EXPECT_EQ(built.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(built) << c.what;
    }
  }
}

TEST(SessionRuntimeContextBuild, AnOperatorTextWithoutACp932FormCannotBeRendered) {
  ASSERT_EQ(protocol_text::install_protocol_texts({{{"Channels", "CHANNEL_FULL"}, "Full \u2603"}}), 1u);
  auto built = new_session_runtime_context(inputs());
  protocol_text::swap_protocol_text_table(nullptr);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), ContextBuildError::Unrenderable);
}

TEST(SessionRuntimeContextBuild, RendersTheEnglishRepliesOnceAndStartsFromTheDefaults) {
  auto built = new_session_runtime_context(inputs());
  ASSERT_TRUE(built);
  const SessionRuntimeContext& context = *built;
  const auto canned = current_canned(context.canned);
  ASSERT_NE(canned, nullptr);
  EXPECT_EQ(payload_of(canned->channel_join_failures[static_cast<int>(ChannelJoinFailure::ChannelFull)]),
            "Channel is full");
  EXPECT_EQ(canned->share_invalid_arguments_text, payload_of(canned->share_invalid_arguments));
  EXPECT_EQ(*context.server_name, "nap.example");
  EXPECT_EQ(context.display_name, context.server_name);
  EXPECT_EQ(context.cells.private_message_byte_limit->load(), 8192);
  EXPECT_TRUE(context.cells.msgserv_enabled->load());
  EXPECT_EQ(context.cells.password_minimum_length->load(), 5u);
  EXPECT_EQ(*context.cells.console_username->name.with([](std::string& name) { return name; }), "Admin");
  EXPECT_EQ(*context.login_message.sender->with([](std::string& name) { return name; }), "LoginIMBot");
  EXPECT_EQ(context.server_link_settings->meta_ports, std::vector<std::uint16_t>{8875});
  EXPECT_FALSE(context.consent.settings.enabled);
  EXPECT_EQ(context.consent.command_record, nullptr);
  EXPECT_FALSE(context.database.has_value());
  EXPECT_FALSE(context.admission.has_value());
  // The remote-user directory shares the registry's login-ownership lock.
  EXPECT_EQ(context.remote_users->user_ownership_lock(), context.session_registry->login_ownership_lock());
}

// The canned replies follow the operator's texts as they are installed and removed; a text
// without a CP932 form leaves the replies in use as they were.
TEST(SessionRuntimeContextBuild, TheCannedRepliesFollowTheInstalledTexts) {
  auto built = new_session_runtime_context(inputs());
  ASSERT_TRUE(built);
  const auto full_text = [&built] {
    const auto canned = current_canned(built->canned);
    return payload_of(canned->channel_join_failures[static_cast<int>(ChannelJoinFailure::ChannelFull)]);
  };
  struct Step {
    const char* what;
    std::optional<protocol_text::ProtocolTextMap> texts;  // none: the operator's texts removed
    std::string expected;
  };
  const std::vector<Step> steps = {
      {"built-in", std::nullopt, "Channel is full"},
      {"installed", protocol_text::ProtocolTextMap{{{"Channels", "CHANNEL_FULL"}, "No room left"}}, "No room left"},
      {"reinstalled", protocol_text::ProtocolTextMap{{{"Channels", "CHANNEL_FULL"}, "Full up"}}, "Full up"},
      {"unencodable", protocol_text::ProtocolTextMap{{{"Channels", "CHANNEL_FULL"}, "Full \u2603"}}, "Full up"},
      {"removed", std::nullopt, "Channel is full"},
  };
  for (const auto& step : steps) {
    if (step.texts) {
      (void)protocol_text::install_protocol_texts(*step.texts);
    } else {
      protocol_text::swap_protocol_text_table(nullptr);
    }
    EXPECT_EQ(full_text(), step.expected) << step.what;
    EXPECT_EQ(full_text(), step.expected) << step.what << " (read again)";
  }
  protocol_text::swap_protocol_text_table(nullptr);
}

TEST(SessionRuntimeContextClone, SharesCellsAndFramesAndCopiesPlainValues) {
  auto built = new_session_runtime_context(inputs());
  ASSERT_TRUE(built);
  SessionRuntimeContext clone = clone_session_runtime_context(*built);
  built->cells.show_operators->store(true);
  EXPECT_TRUE(clone.cells.show_operators->load());
  EXPECT_EQ(clone.canned, built->canned);
  clone.frame_limit = 1;
  EXPECT_EQ(built->frame_limit, 2048u);
  EXPECT_FALSE(clone.operation_store);
}

TEST(SessionRuntimeContextInstallers, DisplayNameIsCheckedLikeTheServerName) {
  auto built = new_session_runtime_context(inputs());
  ASSERT_TRUE(built);
  SessionRuntimeContext context = std::move(*built);
  EXPECT_EQ(set_display_name(context, "Shown", true), DisplayNameCode::Set);
  EXPECT_EQ(*context.display_name, "Shown");
  EXPECT_TRUE(context.true_stats);
  EXPECT_EQ(set_display_name(context, "two\nlines", false), DisplayNameCode::Refused);
  EXPECT_EQ(*context.display_name, "Shown");
  EXPECT_TRUE(context.true_stats);
}

TEST(SessionRuntimeContextInstallers, ConsentRecordOnlyWhenEnabledAndBlockingTransfers) {
  struct Case {
    bool enabled;
    bool transfer_block;
    bool record;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, true}}) {
    auto built = new_session_runtime_context(inputs());
    ASSERT_TRUE(built);
    open_nap_settings::ConsentSettings consent;
    consent.enabled = c.enabled;
    consent.transfer_block = c.transfer_block;
    consent.body = "Read this";
    SessionRuntimeContext context = with_login_consent(std::move(*built), consent, nullptr);
    EXPECT_EQ(context.consent.command_record != nullptr, c.record) << c.enabled << c.transfer_block;
    EXPECT_EQ(context.consent.settings.body, "Read this");
  }
}

TEST(SessionRuntimeContextInstallers, AnInstallerReplacesTheCellEveryLaterCloneSees) {
  auto built = new_session_runtime_context(inputs());
  ASSERT_TRUE(built);
  auto first = std::make_shared<open_nap_settings::SharedText>(std::string("First"));
  auto second = std::make_shared<open_nap_settings::SharedText>(std::string("Second"));
  SessionRuntimeContext context = with_login_sender(std::move(*built), first);
  context = with_login_sender(std::move(context), second);
  EXPECT_EQ(first.use_count(), 1);  // the first cell is released
  EXPECT_EQ(context.login_message.sender, second);
  EXPECT_EQ(context.cells.login_message_sender, second);
}

TEST(SessionRuntimeContextInstallers, APoisonedLinkHandlerCellKeepsItsHandler) {
  LinkHandlerCell cell;
  auto handler = testing::fake_handle<server_link::LinkEventHandler>();
  install_link_handler(cell, handler);
  EXPECT_EQ(*cell.with([](auto& held) { return held; }), handler);
  try {
    (void)cell.with([](auto&) -> int { throw 1; });
  } catch (int) {
  }
  ASSERT_TRUE(cell.is_poisoned());
  auto later = testing::fake_handle<server_link::LinkEventHandler>();
  install_link_handler(cell, later);
  EXPECT_EQ(later.use_count(), 1);  // dropped, not stored
  cell.clear_poison();
  EXPECT_EQ(*cell.with([](auto& held) { return held; }), handler);
}

}  // namespace
}  // namespace korvane::runtime_bootstrap
