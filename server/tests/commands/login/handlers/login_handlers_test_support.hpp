#pragma once
// Committed sessions whose queues the test reads, a handler context over their registry that
// records its diagnostic lines, a link broadcaster that records what it is handed, and a runtime
// to run the handlers on.

#include <gtest/gtest.h>

#include <mutex>

#include "../../../state/session_registry/online_sessions_support.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::login_handlers::testing {

struct Terminal {
  std::uint8_t level = 1;
  bool utf8 = true;
  std::uint64_t hidden = 0;
  bool registered = true;
  bool cloaked = false;
  std::string password = "secret";
  bool keeps_password = true;  // false: committed without a password, as a login commits an account's session
  session_registry::PeerAddress address = session_registry::testing::ipv4(192, 0, 2, 1);
  std::uint64_t byte_limit = 64000;
};

// What the links were handed, one line each: "wallop <category> <text>", "password <type> <user>
// <payload> <utf8>", "command <type> <actor> <payload> <flag>", "target <first> <second> <value> <kind>".
class RecordingBroadcaster : public privileged_link_broadcast::ServerLinkBroadcaster {
 public:
  rt::Awaitable<std::vector<std::string>> list_protected_names() override { co_return std::vector<std::string>{}; }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_password_change(
      std::uint16_t type, std::string user, protocol::SecretBytes payload, bool utf8, bool) override {
    record("password " + std::to_string(type) + " " + user + " " + std::string(payload.expose().view()) + " " +
           (utf8 ? "utf8" : "cp932"));
    co_return answer;
  }
  rt::Awaitable<bool> relay_remote_wallop(std::uint8_t category, std::string text) override {
    record("wallop " + std::to_string(category) + " " + text);
    co_return answer.has_value();
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_privileged_command(
      std::uint16_t type, std::string actor, std::string payload, std::uint8_t flag) override {
    record("command " + std::to_string(type) + " " + actor + " " + payload + " " + std::to_string(flag));
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_privileged_target_change(
      std::string first, std::string second, std::uint32_t value, std::uint8_t kind) override {
    record("target " + first + " " + second + " " + std::to_string(value) + " " + std::to_string(kind));
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> send_link_request(
      privileged_link_broadcast::LinkSendRequest request) override {
    record("send " + std::to_string(request.message_type) + " " + request.text + " " + request.tail);
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_registered_account(
      accounts::LinkAccountRecord) override {
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> broadcast_channel_membership(
      privileged_link_broadcast::ChannelMembershipKind, std::string, std::string, bool, bool) override {
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> announce_flooder_muzzle(std::string,
                                                                                       std::string) override {
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_channel_message(
      std::uint16_t, std::string, std::string, privileged_link_broadcast::RelayTargets) override {
    co_return answer;
  }
  rt::Awaitable<privileged_link_broadcast::LinkBroadcastResult> relay_channel_payload(
      std::uint16_t, std::string, std::string, bool, std::size_t, privileged_link_broadcast::RelayTargets) override {
    co_return answer;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  privileged_link_broadcast::LinkBroadcastResult answer;

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class LoginHandlerFixture : public session_registry::testing::OnlineSessionQueues {
 protected:
  session_registry::SessionHandle online(const std::string& key, std::uint8_t n, Terminal options = {}) {
    using namespace session_registry::testing;
    auto identity = identity_of(key, options.level,
                                options.registered ? std::optional(account(static_cast<std::uint8_t>(key[0])))
                                                   : std::nullopt);
    identity.utf8_text = options.utf8;
    identity.cloaked = options.cloaked;
    identity.set_hidden_categories(options.hidden);
    std::optional<protocol::SecretBytes> password;
    if (options.keeps_password) password.emplace(options.password);
    return commit_online(n, std::move(identity), std::move(password), options.address, options.byte_limit);
  }

  session_registry::SessionSnapshot snapshot(const session_registry::SessionHandle& handle) {
    return registry->snapshot_session(handle).value().value();
  }

  LoginHandlerContext context(std::size_t max_payload = 2048) {
    LoginHandlerContext made;
    made.notices = operator_notices::NoticeDeliveryContext{
        .operation_log = nullptr,
        .registry = registry,
        .console_nick = nullptr,
        .server_name = open_nap_settings::SavedServerName("hub.example"),
        .max_payload = max_payload,
        .locale = protocol_text::ProtocolLocale::En,
        .diagnostics = [this](std::string_view line) {
          std::lock_guard lock(lines_mutex);
          lines.emplace_back(line);
        }};
    made.lookup.registry = registry;
    made.lookup.directory = directory;
    made.lookup.max_payload = max_payload;
    made.links.slot = links_slot;
    made.links.diagnostics = made.notices.diagnostics;
    made.reconnect_window = window;
    made.login_rate_limits = rate_limits;
    return made;
  }

  // Installs the recording broadcaster in the links slot.
  void link_up() {
    (void)links_slot->with([this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& weak) {
      weak = broadcaster;
    });
  }

  std::vector<std::string> written() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }

  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(runtime, std::move(body));
  }

  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> links_slot =
      std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
  std::shared_ptr<RecordingBroadcaster> broadcaster = std::make_shared<RecordingBroadcaster>();
  std::shared_ptr<login::RecentAddressWindow> window = std::make_shared<login::RecentAddressWindow>();
  std::shared_ptr<rt::Mutex<open_nap_settings::LoginRateLimits>> rate_limits =
      std::make_shared<rt::Mutex<open_nap_settings::LoginRateLimits>>();
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  // Last, so that it stops before anything its tasks may touch goes.
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

}  // namespace korvane::login_handlers::testing
