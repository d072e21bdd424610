#pragma once
// A registry with committed sessions whose queues the test reads, a recording operation log, a
// recording link relay and a captured diagnostic stream.

#include <gtest/gtest.h>

#include "../../state/session_registry/online_sessions_support.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"

namespace korvane::operator_notices::testing {

struct SessionOptions {
  std::uint8_t level = 1;
  bool utf8 = true;
  std::uint64_t hidden = 0;
  std::uint64_t byte_limit = 64000;
  std::string display;
};

struct RecordedEvent {
  std::string nickname;
  std::optional<std::uint64_t> category;
  std::string text;
  std::optional<OperatorNotice> notice;
  std::optional<LinkEventGroup> group;  // set on a link event
};

class RecordingLog : public OperationLog {
 public:
  void record_admin_action_event(std::string_view nickname, std::optional<std::uint64_t> category,
                                 std::string_view text, std::optional<OperatorNotice> notice) override {
    events.push_back({std::string(nickname), category, std::string(text), std::move(notice), std::nullopt});
  }
  void record_link_event(LinkEventGroup group, std::string_view text, std::optional<OperatorNotice> notice) override {
    events.push_back({"", std::nullopt, std::string(text), std::move(notice), group});
  }
  std::vector<RecordedEvent> events;
};

// What the links were handed, one "type|sender|text|kind" line each.
struct RecordingLinks : LinkTextRelay {
  void relay_text_to_links(std::uint16_t type, std::string_view sender, std::string_view text,
                           std::uint8_t kind) override {
    relayed.push_back(std::to_string(type) + "|" + std::string(sender) + "|" + std::string(text) + "|" +
                      std::to_string(kind));
  }
  std::vector<std::string> relayed;
};

class OnlineSessions : public session_registry::testing::OnlineSessionQueues {
 protected:
  session_registry::SessionHandle online(const std::string& key, std::uint8_t n, SessionOptions options = {}) {
    using namespace session_registry::testing;
    auto identity = identity_of(key, options.level, account(static_cast<std::uint8_t>(key[0])));
    identity.display_name = options.display.empty() ? key : options.display;
    identity.utf8_text = options.utf8;
    identity.set_hidden_categories(options.hidden);
    identity.ipv4_field = {1, 192, 0, 2, n};
    return commit_online(n, std::move(identity), std::nullopt, ipv4(192, 0, 2, n), options.byte_limit);
  }

  NoticeDeliveryContext context(std::size_t max_payload = 2048) {
    return NoticeDeliveryContext{.operation_log = log,
                                 .registry = registry,
                                 .console_nick = console,
                                 .server_name = open_nap_settings::SavedServerName("hub.example"),
                                 .max_payload = max_payload,
                                 .locale = protocol_text::ProtocolLocale::En,
                                 .diagnostics = [this](std::string_view line) { lines.emplace_back(line); }};
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> console =
      std::make_shared<open_nap_settings::ConsoleUsernameCell>();
  std::vector<std::string> lines;
};

}  // namespace korvane::operator_notices::testing
