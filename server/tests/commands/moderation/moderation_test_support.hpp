#pragma once
// The moderation tests' ground: the operator standing fixture (sessions whose queues the test
// reads, one migrated database with its account service, a remote-user directory), a link
// broadcaster that records what it is handed, and the moderation context over all of them.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "../operator_standing/standing_test_support.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "commands/moderation/operator_targets.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/db/statement.hpp"

namespace korvane::moderation::testing {

using session_registry::SessionHandle;

using privileged_link_broadcast::testing::RecordingLinkBroadcaster;

// The operator standing's link side: a fixed list of attached users, a hook run while the list is
// awaited, and every relay recorded as "type|sender|payload".
class HookedLinks : public operator_standing::LinkBroadcaster {
 public:
  rt::Awaitable<std::vector<operator_standing::AttachedLinkUser>> attached_link_users() override {
    if (while_listing) while_listing();
    co_return attached;
  }
  rt::Awaitable<bool> broadcast_client_message(std::uint16_t type, std::string sender, std::string payload, bool,
                                               bool) override {
    sent.push_back(std::to_string(type) + "|" + sender + "|" + payload);
    co_return true;
  }
  std::vector<operator_standing::AttachedLinkUser> attached;
  std::function<void()> while_listing;
  std::vector<std::string> sent;
};

class ModerationFixture : public operator_standing::testing::StandingFixture {
 protected:
  ModerationContext moderation() {
    ModerationContext context;
    context.standing = standing();
    context.bans = *database_;
    context.default_ban_timeout = [] { return std::uint64_t{2678400}; };
    context.links = privileged_link_broadcast::LinkHandoverContext{
        .slot = link_slot, .diagnostics = [this](std::string_view line) { lines.emplace_back(line); }};
    context.password_minimum_length = minimum_length;
    context.reserved_names.console_nick = console;
    return context;
  }

  // Session n of a user at that level (registered under the given account, or not), with its
  // login password "secret-<name>"; its queue is read with taken(n).
  SessionHandle user(const std::string& name, std::uint8_t n, std::uint8_t level,
                     std::optional<accounts::AccountId> account = std::nullopt, std::uint64_t hidden = 0,
                     std::uint8_t speed = 3) {
    using namespace session_registry::testing;
    auto identity = identity_of(name, level, account);
    identity.utf8_text = true;
    identity.link_speed = speed;
    identity.data_port = 6699;
    identity.set_hidden_categories(hidden);
    identity.ipv4_field = {1, 192, 0, 2, n};
    return commit_online(n, std::move(identity), protocol::SecretBytes("secret-" + name), ipv4(192, 0, 2, n), 64000);
  }

  ModerationActor actor(const SessionHandle& session, std::string name, std::uint64_t level,
                        std::optional<protocol::NoticeTarget> route = std::nullopt) {
    return ModerationActor{.session = session, .level = level, .name = std::move(name), .reply_route = route, .utf8 = true};
  }

  template <class Operation>
  auto run(Operation operation) {
    return rt::block_on(runtime_, std::move(operation));
  }

  // The replies as their payloads.
  static std::vector<std::string> texts(const std::vector<protocol::Bytes>& frames) {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.emplace_back(frame.view().substr(4));
    return out;
  }
  static std::vector<std::uint16_t> types(const std::vector<protocol::Bytes>& frames) {
    std::vector<std::uint16_t> out;
    for (const auto& frame : frames) {
      out.push_back(static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame.view()[2]) |
                                               (static_cast<std::uint8_t>(frame.view()[3]) << 8)));
    }
    return out;
  }

  std::optional<accounts::RegisteredUser> stored(std::string name) {
    auto found = run(login_auth::find_account_for_operator(**accounts_, std::move(name)));
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  bool password_matches(std::string name, std::string_view password) {
    auto verdict = run(login_auth::verify_account_password(**accounts_, nullptr, std::move(name),
                                                           protocol::SecretBytes(password)));
    return verdict && *verdict == login::PasswordVerdict::Match;
  }

  std::string live_password(const SessionHandle& handle) {
    auto live = registry->session_identity_with_password(handle);
    if (!live || !*live) return "<gone>";
    return std::string((*live)->login_password.expose().view());
  }


  std::shared_ptr<RecordingLinkBroadcaster> links = std::make_shared<RecordingLinkBroadcaster>();
  std::shared_ptr<privileged_link_broadcast::LinkBroadcasterSlot> link_slot = [this] {
    auto slot = std::make_shared<privileged_link_broadcast::LinkBroadcasterSlot>();
    (void)slot->with([this](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) {
      held = links;
    });
    return slot;
  }();
  std::shared_ptr<open_nap_settings::SharedCount> minimum_length = open_nap_settings::new_shared_count(true, 3);
};

// The operations on a named user (kill, nuke, unregister): the operator standing's link side
// installed, and each session's queue read as texts.
class OperatorTargetFixture : public ModerationFixture {
 protected:
  ModerationContext linked_context() {
    auto context = moderation();
    context.standing.link_broadcaster = slot;
    return context;
  }

  // "<target> <rest>" as a client's command carries it; none: no argument at all.
  static TargetUserCommand command(ModerationActor by, std::optional<std::string> payload) {
    TargetUserCommand made{.actor = std::move(by)};
    if (payload) {
      made.payload = *payload;
      made.target = payload->substr(0, payload->find(' '));
    }
    return made;
  }

  static ModerationActor console_actor() {
    return ModerationActor{.session = std::nullopt, .level = kLevelConsole, .name = "Console", .utf8 = true};
  }

  // What session n was sent since the last look: each payload, and "<closed>" after a frame that
  // ends the session.
  std::vector<std::string> seen(std::uint8_t n) {
    std::vector<std::string> out;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) out.emplace_back(frame.view().substr(4));
      if (message->kind == session_registry::EgressMessage::Kind::FramesThenClose) out.emplace_back("<closed>");
    }
    return out;
  }

  std::shared_ptr<HookedLinks> hooked = std::make_shared<HookedLinks>();
  std::shared_ptr<operator_standing::LinkBroadcasterSlot> slot = [this] {
    auto made = std::make_shared<operator_standing::LinkBroadcasterSlot>();
    made->install(hooked);
    return made;
  }();
};

}  // namespace korvane::moderation::testing
