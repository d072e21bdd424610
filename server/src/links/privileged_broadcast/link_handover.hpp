#pragma once
// Hand-overs of account, operator and channel changes to the linked servers. The command side never
// builds link frames: it takes the link broadcaster from its slot (a weak reference the link
// layer fills while it runs), calls one operation and, when the link layer refuses, writes one
// degraded line. No broadcaster means the change stays on this server, silently. A failed
// hand-over never changes the command's own outcome. The slot's lock is held only to take the
// broadcaster, never while it runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/links/ordered_change.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/sync/sync.hpp"
#include "secret.hpp"
#include "storage/accounts/link_sync/link_account_record.hpp"

namespace korvane::privileged_link_broadcast {

enum class LinkBroadcastError : std::uint8_t { EncodingUnavailable, PayloadTooLarge, RuntimeUnavailable };

// "EncodingUnavailable", "PayloadTooLarge", "RuntimeUnavailable".
std::string_view link_broadcast_error_name(LinkBroadcastError error);

using LinkBroadcastResult = std::expected<void, LinkBroadcastError>;

// One message for every synchronised link: `text`, then `tail` after one space when both are
// non-empty. The link layer encodes both in CP932, cuts `tail` at a character boundary for 627,
// 628 and 652 and drops any other message whose tail does not fit; mode 1 sends nothing.
struct LinkSendRequest {
  std::string text;
  std::string tail;
  std::uint16_t message_type = 0;
  std::uint8_t mode = 2;
  friend bool operator==(const LinkSendRequest&, const LinkSendRequest&) = default;
};

// A server of the network as the remote-user directory numbers it.
using LinkedServerId = std::int32_t;

// Which servers a channel relay goes to: every linked server, or only the listed ones (an
// empty list sends nothing).
struct RelayTargets {
  std::vector<LinkedServerId> servers;
  bool broadcast = false;
};

enum class ChannelMembershipKind : std::uint8_t { Part = 0, Join = 1 };

// A channel a local user's join made, as a linked server that does not know it yet makes it.
struct ChannelDefinitionAnnouncement {
  std::string name;
  std::string topic;
  std::uint16_t member_limit = 0;
  std::uint64_t min_level = 0;
  std::uint64_t mode = 0;
};

// The server-link layer's side. Implementations may be called from any task.
class ServerLinkBroadcaster {
 public:
  virtual ~ServerLinkBroadcaster() = default;
  virtual rt::Awaitable<std::vector<std::string>> list_protected_names() = 0;
  // The payload is the client's message as received (it carries the password, hence a secret).
  // `from_link`: the change came from a linked server, whose broadcast carries it on; nothing is
  // sent.
  virtual rt::Awaitable<LinkBroadcastResult> relay_password_change(std::uint16_t message_type, std::string user,
                                                                   protocol::SecretBytes payload, bool utf8,
                                                                   bool from_link) = 0;
  // A password set here with the order of its change: an ordered change (8140) to the peers that
  // read one, the command itself to the others. By default the plain relay (the order is not sent).
  virtual rt::Awaitable<LinkBroadcastResult> relay_ordered_password_change(std::uint16_t message_type,
                                                                           std::string user,
                                                                           protocol::SecretBytes payload, bool utf8,
                                                                           protocol::ChangeOrder order);
  // True when relayed; the link layer gives no reason for a failure.
  virtual rt::Awaitable<bool> relay_remote_wallop(std::uint8_t category, std::string text) = 0;
  // The flag belongs to the link layer and is passed through unchanged.
  virtual rt::Awaitable<LinkBroadcastResult> relay_privileged_command(std::uint16_t message_type, std::string actor,
                                                                      std::string payload, std::uint8_t flag) = 0;
  // The same with the order of the change it carries, and the console operator it was made for
  // (empty: none); without an override, as relay_privileged_command (neither is sent).
  virtual rt::Awaitable<LinkBroadcastResult> relay_ordered_privileged_command(std::uint16_t message_type,
                                                                              std::string actor, std::string payload,
                                                                              protocol::ChangeOrder order,
                                                                              std::string credit);
  virtual rt::Awaitable<LinkBroadcastResult> relay_privileged_target_change(std::string first, std::string second,
                                                                            std::uint32_t value,
                                                                            std::uint8_t kind) = 0;
  virtual rt::Awaitable<LinkBroadcastResult> send_link_request(LinkSendRequest request) = 0;
  // A registered account this server took from a link, passed on to the linked servers that
  // synchronise accounts (its credential is in the form links carry).
  virtual rt::Awaitable<LinkBroadcastResult> relay_registered_account(accounts::LinkAccountRecord account) = 0;
  // A registration made here, with its order in the record: how many link sessions that read
  // orders it went to (0: none reads them, none is linked, or accounts are not synchronised). By
  // default the plain relay, reaching none.
  virtual rt::Awaitable<std::expected<std::size_t, LinkBroadcastError>> relay_registration(
      accounts::LinkAccountRecord account);

  // --- Channel traffic (link payloads are CP932; a field without a CP932 form is
  // EncodingUnavailable and nothing is sent) ---
  // A local member joined (400, each set flag adds its follow-up message) or parted (401).
  virtual rt::Awaitable<LinkBroadcastResult> broadcast_channel_membership(ChannelMembershipKind kind,
                                                                          std::string channel, std::string nick,
                                                                          bool flag_a, bool flag_b) = 0;
  // 8008 ahead of the join that made the channel; a server that has the channel keeps its own
  // settings. A broadcaster that does not define channels sends nothing.
  virtual rt::Awaitable<LinkBroadcastResult> announce_channel_definition(ChannelDefinitionAnnouncement channel);
  // 8028: the server muzzled a flooder in the channel.
  virtual rt::Awaitable<LinkBroadcastResult> announce_flooder_muzzle(std::string channel, std::string nick) = 0;
  // The message type with the payload "<first> <second>".
  virtual rt::Awaitable<LinkBroadcastResult> relay_channel_message(std::uint16_t message_type, std::string first,
                                                                   std::string second, RelayTargets targets) = 0;
  // The message type with "<first> " and the client's payload: from a UTF-8 client its first
  // `converted_prefix` bytes are converted to CP932 and the rest copied; from a CP932 client
  // the whole payload is copied.
  virtual rt::Awaitable<LinkBroadcastResult> relay_channel_payload(std::uint16_t message_type, std::string first,
                                                                   std::string payload, bool utf8,
                                                                   std::size_t converted_prefix,
                                                                   RelayTargets targets) = 0;
  // A channel command flooded to every linked server with the order of its change; without an
  // override, as relay_channel_payload to all of them (the order is not sent).
  virtual rt::Awaitable<LinkBroadcastResult> relay_ordered_channel_payload(std::uint16_t message_type,
                                                                           std::string first, std::string payload,
                                                                           bool utf8, std::size_t converted_prefix,
                                                                           protocol::ChangeOrder order);
};

using LinkBroadcasterSlot = rt::Mutex<std::weak_ptr<ServerLinkBroadcaster>>;

// The live broadcaster; none when the slot is missing, empty, poisoned or the broadcaster gone.
std::shared_ptr<ServerLinkBroadcaster> upgrade_link_broadcaster(LinkBroadcasterSlot* slot);

// One diagnostic line without its line end; empty: standard error.
using HandoverDiagnostics = std::function<void(std::string_view)>;

// What every hand-over uses: the slot, where detached hand-overs run, and the diagnostic stream.
struct LinkHandoverContext {
  std::shared_ptr<LinkBroadcasterSlot> slot;
  HandoverDiagnostics diagnostics;
};

// Message 701 for the user; "KORVANE_PASSWORD_CHANGE_LINK_DEGRADED error=<name>" on a refusal.
rt::Awaitable<void> broadcast_password_change_to_links(LinkHandoverContext context, std::string user_name,
                                                       protocol::SecretBytes payload, bool utf8);

// "OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error=<name> message_type=<type>" on a refusal.
rt::Awaitable<void> broadcast_privileged_link_command(LinkHandoverContext context, std::uint16_t message_type,
                                                      std::string actor, std::string payload, std::uint8_t flag);

// The same with the change's order, for the peers that read one, and with the console operator
// the change was made for (`credit`, empty for none), which those peers name.
rt::Awaitable<void> broadcast_ordered_privileged_link_command(LinkHandoverContext context, std::uint16_t message_type,
                                                              std::string actor, std::string payload,
                                                              protocol::ChangeOrder order, std::string credit = {});

// "KORVANE_REMOTE_WALLOP_DEGRADED category=<category>" when the relay fails.
rt::Awaitable<void> broadcast_remote_wallop(LinkHandoverContext context, std::uint8_t category, std::string text);

// A registration made here for the linked servers: how many link sessions that read orders it
// went to (0 without a broadcaster, a link, or a peer that reads orders); the degraded line below on a refusal.
rt::Awaitable<std::size_t> relay_registration_to_links(LinkHandoverContext context,
                                                       accounts::LinkAccountRecord account);

// The account for the linked servers: none without a broadcaster (nothing relayed), else what
// the link layer answered; "KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error=<name>" on a refusal.
rt::Awaitable<std::optional<LinkBroadcastResult>> relay_registered_account_to_links(
    LinkHandoverContext context, accounts::LinkAccountRecord account);

// Takes the broadcaster at once and leaves the relay to a detached task on `where`, which writes
// "OPENNAP_PRIVILEGED_TARGET_LINK_BROADCAST_DEGRADED error=<name>" on a refusal. Without a
// broadcaster nothing is started.
// Channel relays: each takes the broadcaster, awaits one operation and, on a refusal, writes
// its line; nothing at all without a broadcaster. They never fail the command.
// "OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error=<name> message_type=<type>".
rt::Awaitable<void> relay_channel_message_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string second, RelayTargets targets);
rt::Awaitable<void> relay_channel_payload_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string payload, bool utf8,
                                                   std::size_t converted_prefix, RelayTargets targets);
// The same to every linked server with the order of the change.
rt::Awaitable<void> relay_ordered_channel_payload_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                           std::string first, std::string payload, bool utf8,
                                                           std::size_t converted_prefix, protocol::ChangeOrder order);
// "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=<name>". The guild's share of the event is the
// guild relay's, which does not run yet.
rt::Awaitable<void> broadcast_channel_membership_event(LinkHandoverContext context, std::string channel,
                                                       std::string nick, ChannelMembershipKind kind, bool flag_a,
                                                       bool flag_b);
// "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=<name>" too.
rt::Awaitable<void> announce_channel_definition_to_links(LinkHandoverContext context,
                                                         ChannelDefinitionAnnouncement channel);
// "OPENNAP_FLOODER_LINK_BROADCAST_DEGRADED error=<name>".
rt::Awaitable<void> announce_flooder_muzzle_to_links(LinkHandoverContext context, std::string channel,
                                                     std::string nick);

void spawn_privileged_target_link_broadcast(const LinkHandoverContext& context, rt::IoContextRef where,
                                            std::string first, std::string second, std::uint32_t value,
                                            std::uint8_t kind);

// The link notifications of local changes. Each builds one request and awaits the link layer;
// without a broadcaster nothing is linked and the notification succeeds with nothing sent.
// A channel mode change: 8028 "<first> <second>".
LinkSendRequest channel_mode_request(std::string_view first, std::string_view second);
// A client's text relayed as the given link message: the payload decoded in the client's
// encoding (strict UTF-8 or strict CP932) as the tail; EncodingUnavailable when it does not decode.
[[nodiscard]] std::expected<LinkSendRequest, LinkBroadcastError> client_text_request(
    std::uint16_t message_type, std::string text, std::string_view payload, bool utf8, std::uint8_t mode);
// A remote ban: 8014 with the text.
LinkSendRequest remote_ban_request(std::string text);
// A user's link speed (625) or data port (613): the nickname, then the value.
LinkSendRequest user_setting_request(std::string nickname, std::string value, bool speed, std::uint8_t mode);

rt::Awaitable<LinkBroadcastResult> notify_links_channel_mode(LinkHandoverContext context, std::string first,
                                                             std::string second);
rt::Awaitable<LinkBroadcastResult> notify_links_client_text(LinkHandoverContext context, std::uint16_t message_type,
                                                            std::string text, std::string payload, bool utf8,
                                                            std::uint8_t mode);
rt::Awaitable<LinkBroadcastResult> notify_links_remote_ban(LinkHandoverContext context, std::string text);
rt::Awaitable<LinkBroadcastResult> notify_links_user_setting(LinkHandoverContext context, std::string nickname,
                                                             std::string value, bool speed, std::uint8_t mode);

}  // namespace korvane::privileged_link_broadcast
