#pragma once
// A link broadcaster for tests that records every hand-over it is given as one line of text,
// and can be told to refuse the channel relays or the privileged ones.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "links/privileged_broadcast/link_handover.hpp"

namespace korvane::privileged_link_broadcast::testing {

// Every relay as "type|actor|payload|flag"; a password change as "type|user|payload".
class RecordingLinkBroadcaster : public ServerLinkBroadcaster {
 public:
  rt::Awaitable<std::vector<std::string>> list_protected_names() override { co_return protected_names; }
  rt::Awaitable<LinkBroadcastResult> relay_password_change(std::uint16_t type, std::string user,
                                                           protocol::SecretBytes payload, bool, bool) override {
    relayed.push_back(std::to_string(type) + "|" + user + "|" + std::string(payload.expose().view()));
    co_return LinkBroadcastResult{};
  }
  rt::Awaitable<bool> relay_remote_wallop(std::uint8_t, std::string) override { co_return true; }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_command(std::uint16_t type, std::string actor,
                                                              std::string payload, std::uint8_t flag) override {
    relayed.push_back(std::to_string(type) + "|" + actor + "|" + payload + "|" + std::to_string(flag));
    if (while_relaying) while_relaying();
    if (fail_with) co_return std::unexpected(*fail_with);
    co_return LinkBroadcastResult{};
  }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_target_change(std::string first, std::string second,
                                                                    std::uint32_t value, std::uint8_t kind) override {
    relayed.push_back("target|" + first + "|" + second + "|" + std::to_string(value) + "|" + std::to_string(kind));
    target_changes.fetch_add(1);
    co_return LinkBroadcastResult{};
  }
  rt::Awaitable<LinkBroadcastResult> send_link_request(LinkSendRequest request) override {
    relayed.push_back("send|" + std::to_string(request.message_type) + "|" + request.text + "|" + request.tail);
    co_return LinkBroadcastResult{};
  }
  // A registered account as "account|<name>|<level>|<last_seen>"; refused with fail_with.
  rt::Awaitable<LinkBroadcastResult> relay_registered_account(accounts::LinkAccountRecord account) override {
    relayed.push_back("account|" + account.username + "|" + std::to_string(account.level) + "|" +
                      std::to_string(account.last_seen));
    if (fail_with) co_return std::unexpected(*fail_with);
    co_return LinkBroadcastResult{};
  }
  // Channel relays as "membership|<kind>|<channel>|<nick>|<a><b>", "flooder|<channel>|<nick>",
  // "channel|<type>|<first>|<second>|<targets>" and "payload|<type>|<first>|<payload>|<targets>",
  // the targets "all" or the server ids joined by ",".
  rt::Awaitable<LinkBroadcastResult> broadcast_channel_membership(ChannelMembershipKind kind, std::string channel,
                                                                  std::string nick, bool a, bool b) override {
    relayed.push_back("membership|" + std::to_string(static_cast<int>(kind)) + "|" + channel + "|" + nick + "|" +
                      (a ? "1" : "0") + (b ? "1" : "0"));
    co_return channel_answer();
  }
  rt::Awaitable<LinkBroadcastResult> announce_flooder_muzzle(std::string channel, std::string nick) override {
    relayed.push_back("flooder|" + channel + "|" + nick);
    co_return channel_answer();
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_message(std::uint16_t type, std::string first, std::string second,
                                                           RelayTargets targets) override {
    relayed.push_back("channel|" + std::to_string(type) + "|" + first + "|" + second + "|" + targets_text(targets));
    co_return channel_answer();
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_payload(std::uint16_t type, std::string first, std::string payload,
                                                           bool, std::size_t, RelayTargets targets) override {
    relayed.push_back("payload|" + std::to_string(type) + "|" + first + "|" + payload + "|" + targets_text(targets));
    co_return channel_answer();
  }
  static std::string targets_text(const RelayTargets& targets) {
    if (targets.broadcast) return "all";
    std::string out;
    for (const auto id : targets.servers) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }
  LinkBroadcastResult channel_answer() const {
    if (fail_channel_with) return std::unexpected(*fail_channel_with);
    return {};
  }
  std::optional<LinkBroadcastError> fail_channel_with;  // every channel relay fails so
  std::vector<std::string> protected_names;
  std::vector<std::string> relayed;
  std::atomic<int> target_changes{0};           // counted after `relayed` took the line, for a waiting reader
  std::optional<LinkBroadcastError> fail_with;  // every privileged relay and account relay fails so
  std::function<void()> while_relaying;          // run inside each privileged relay
};

}  // namespace korvane::privileged_link_broadcast::testing
