#pragma once
// The private-message handlers over an in-memory session registry and remote-user directory:
// committed sessions whose egress queues the test reads, a recording link route, a fake MsgServ
// write and fake queue-request checks.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/private_messages/anonymous_message.hpp"
#include "commands/private_messages/private_message.hpp"
#include "frame.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::private_messages::testing {

// "<type> <payload>" of one encoded frame.
inline std::string frame_line(const protocol::Bytes& frame) {
  const std::string_view bytes = frame.view();
  const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                (static_cast<unsigned char>(bytes[3]) << 8));
  return std::to_string(type) + " " + std::string(bytes.substr(4));
}

inline std::vector<std::string> frame_lines(const FrameList& frames) {
  std::vector<std::string> lines;
  for (const auto& frame : frames) lines.push_back(frame_line(frame));
  return lines;
}

using Lines = std::vector<std::string>;

struct UserOptions {
  std::uint8_t level = 1;
  bool utf8 = false;
  std::uint64_t hidden = 0;
  bool muzzled = false;
  bool cloaked = false;
  std::string display;
};

// The link side: records what it is asked to route and answers as told.
class RecordingRoute final : public session_registry::LinkRouteService {
 public:
  rt::Awaitable<bool> route_to_user(std::string user_name, session_registry::LegacyServerHandle,
                                    session_registry::LinkGeneration, protocol::WireMessage message) override {
    routed.push_back(user_name + " " + std::to_string(message.type) + " " + std::string(message.payload.view()));
    co_return accept;
  }
  Lines routed;
  bool accept = true;
};

class QueueChecks final : public QueueRequestChecks {
 public:
  MembershipGate membership_gate(const SessionHandle&, std::uint8_t) override { return gate; }
  rt::Awaitable<bool> is_friend_user(std::string name) override { co_return name == friend_name; }
  QueueLimitAnswer check_transfer_request_limit(std::string_view name, bool exempt, bool counted) override {
    asked.push_back(std::string(name) + (exempt ? " exempt" : "") + (counted ? " counted" : ""));
    return answer;
  }
  rt::Awaitable<FrameList> apply_transfer_flood_action(QueueLimitAnswer given, std::string name) override {
    acted.push_back(name + " " + std::to_string(given.verdict));
    FrameList frames;
    frames.push_back(protocol::encode_error_message("flood action", 512).value());
    co_return frames;
  }
  MembershipGate gate = MembershipGate::Pass;
  std::string friend_name;
  QueueLimitAnswer answer;
  Lines asked;
  Lines acted;
};

class MessageFixture : public ::testing::Test {
 protected:
  // A committed session of the user whose receiver the test keeps (queue n).
  SessionHandle online(const std::string& key, std::uint8_t n, UserOptions options = {}) {
    using namespace session_registry::testing;
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    auto identity = identity_of(key, options.level, account(static_cast<std::uint8_t>(key[0])));
    identity.display_name = options.display.empty() ? key : options.display;
    identity.utf8_text = options.utf8;
    identity.muzzled = options.muzzled;
    identity.cloaked = options.cloaked;
    identity.set_hidden_categories(options.hidden);
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity,
                                                                             .login_password = std::nullopt,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.resize(std::max<std::size_t>(receivers.size(), n));
    receivers[n - 1].emplace(std::move(channel.receiver));
    return handle;
  }

  void remote_user(std::string nickname, std::uint64_t level = 1, std::uint8_t text_flag = 0) {
    if (!server_known) {
      ASSERT_TRUE(directory->record_remote_server({10, "far.example", "", 1, text_flag}));
    }
    server_known = true;
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(nickname);
    user.link = 1;
    user.server_id = 10;
    user.level = level;
    ASSERT_EQ(directory->record_remote_user(user)->result, remote_user_directory::RecordResult::Recorded);
  }

  // The frames queued on session n, in order.
  Lines taken(std::uint8_t n) {
    Lines lines;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) lines.push_back(frame_line(frame));
    }
    return lines;
  }

  PrivateMessageContext context() {
    PrivateMessageContext made;
    made.lookup = user_lookup::LookupContext{registry, directory, nullptr, nullptr, 512, route_hook};
    made.byte_limit = byte_limit;
    made.rtf_enabled = rtf_enabled;
    made.msgserv_enabled = msgserv_enabled;
    made.queue_checks = queue_checks;
    made.offline_write = [this](OfflineMessageRequest request) -> rt::Awaitable<FrameList> {
      stored.push_back(request.sender + " -> " + request.recipient + ": " + request.text + " [" +
                       request.relay_payload + "]");
      FrameList frames;
      frames.push_back(protocol::encode_frame_bytes(205, "MsgServ Message stored.", 512).value());
      co_return frames;
    };
    made.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    if (!guild_users.empty()) {
      made.guild_presence = [this](std::string_view nick) { return guild_users.contains(std::string(nick)); };
      made.guild_relay = [this](std::string_view sender, std::string_view nick, std::string_view text) {
        guild_asked.push_back(std::string(sender) + " -> " + std::string(nick) + ": " + std::string(text));
        return guild_takes;
      };
    }
    return made;
  }

  // The sender's reply; "unavailable" when the handler failed.
  Lines send(const SessionHandle& sender, std::string_view target, std::string_view text, bool utf8 = false,
             std::optional<protocol::NoticeTarget> route = std::nullopt) {
    PrivateMessageFields fields{std::string(target), std::string(text),
                                std::string(target) + " " + std::string(text), sender, utf8, std::move(route)};
    auto reply = rt::block_on(runtime, send_private_message(context(), std::move(fields)));
    if (!reply) return {"unavailable"};
    return frame_lines(*reply);
  }

  Lines send_anonymous(const SessionHandle& sender, std::string_view payload, bool utf8 = false) {
    AnonymousMessageFields fields{std::string(payload), sender, utf8, std::nullopt};
    auto reply = rt::block_on(runtime, send_anonymous_private_message(context(), std::move(fields)));
    if (!reply) return {"unavailable"};
    return frame_lines(*reply);
  }

  void link_routes() {
    route_hook = std::make_shared<session_registry::LinkRouteHook>();
    route_hook->install(route);
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<session_registry::LinkRouteHook> route_hook;
  std::shared_ptr<RecordingRoute> route = std::make_shared<RecordingRoute>();
  std::shared_ptr<std::atomic<std::uint16_t>> byte_limit = std::make_shared<std::atomic<std::uint16_t>>(8192);
  std::shared_ptr<open_nap_settings::SharedFlag> rtf_enabled = open_nap_settings::new_shared_flag(false);
  std::shared_ptr<open_nap_settings::SharedFlag> msgserv_enabled = open_nap_settings::new_shared_flag(true);
  std::shared_ptr<QueueChecks> queue_checks;
  std::vector<std::optional<session_registry::EgressReceiver>> receivers;
  bool server_known = false;
  Lines stored;
  Lines lines;
  // The users a guild peer hosts (none: no guild), whether the relay takes their messages, and
  // what it was asked to relay.
  std::set<std::string> guild_users;
  bool guild_takes = true;
  Lines guild_asked;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

}  // namespace korvane::private_messages::testing
