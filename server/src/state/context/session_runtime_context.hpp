#pragma once
// The session runtime context: what a client session, a command, a console command or a link
// event acts on. Start-up makes one (new_session_runtime_context, context_construction.hpp) with
// every live setting at its built-in default and every late component absent, then equips it
// with the installers of context_installers.hpp; afterwards it is only copied. A copy is a
// clone: it shares every handle, cell and pre-encoded frame and copies only texts and plain
// values, so a settings change made through a cell is seen by every clone.
//
// The members of subsystems that land later are shared pointers to the types fwd.hpp declares;
// an empty one is the subsystem's absence.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/main_database.hpp"
#include "settings/control/full_settings_record.hpp"
#include "settings/control/live_cells.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "bytes.hpp"
#include "protocol/text/key.hpp"
#include "rt/sync/sync.hpp"
#include "state/context/client_limits.hpp"
#include "state/context/fwd.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "links/persistence/server_link_settings.hpp"

namespace korvane::rt {
template <class T>
class AsyncMutex;
}  // namespace korvane::rt

namespace korvane::open_nap_settings {
class RuntimeConfigurationSender;
}  // namespace korvane::open_nap_settings

namespace korvane::runtime_bootstrap {

class LinkStartSettling;  // state/context/link_start_settling.hpp

// The fixed replies, encoded with the context's frame limit.
struct CannedFrames {
  protocol::Bytes unregistered_auth_rejection;  // message 0
  protocol::Bytes wrong_password_rejection;     // message 0
  protocol::Bytes share_invalid_arguments;      // message 404
  protocol::Bytes set_speed_invalid_speed;      // message 404
  protocol::Bytes set_pass_changed;             // message 404
  // Message 404 per ChannelJoinFailure, indexed by the kind.
  std::array<protocol::Bytes, 5> channel_join_failures;
  std::string share_invalid_arguments_text;  // the decoded text of share_invalid_arguments
  std::string offline_prefix;                // CP932 bytes
  std::string offline_suffix;                // CP932 bytes
};

// The fixed replies of a context, shared by every clone: those rendered when it was built (the
// base), and what they were rendered for, so that they are rendered again once after each change
// of the operator's protocol texts (`current_canned` of canned_replies.hpp gives the frames of
// the texts in force).
struct CannedReplies : CannedFrames {
  CannedReplies(CannedFrames frames, protocol_text::ProtocolLocale locale, std::uint64_t frame_limit,
                const void* texts_stamp);

  // The texts the frames last handed out were rendered from, and those frames (the base's until
  // the texts change).
  struct Rendered {
    const void* texts_stamp = nullptr;
    std::shared_ptr<const CannedFrames> frames;
  };
  const protocol_text::ProtocolLocale locale;
  const std::uint64_t frame_limit;
  mutable rt::Mutex<Rendered> rendered;
};

enum class ChannelJoinFailure : std::uint8_t {
  InvalidChannel = 0,
  CreationDenied = 1,
  TooManyChannels = 2,
  ChannelFull = 3,
  PermissionDenied = 4,
};

// The login message record: what the login notices are built from.
struct LoginMessageRecord {
  std::shared_ptr<policy_lists::UserIdBlacklist> blacklist;  // absent until installed
  bool blacklist_enabled = false;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  std::shared_ptr<open_nap_settings::SharedText> sender;
};

// The login consent as the context holds it: the settings, the text beside them and the record
// handed to the commands (built only when consent is enabled and blocks transfers).
struct LoginConsent {
  open_nap_settings::ConsentSettings settings;
  std::string text;
  std::shared_ptr<login_consent::ConsentStore> store;
  std::shared_ptr<const open_nap_settings::ConsentSettings> command_record;
};

// A boxed handler over the server-link runtime, behind a mutex that a failing holder poisons.
using LinkHandlerCell = rt::Mutex<std::shared_ptr<server_link::LinkEventHandler>>;
// The same type as privileged_link_broadcast::LinkBroadcasterSlot, named without its header.
using LinkBroadcasterCell = rt::Mutex<std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>>;
// The same types as link_services::LinkRuntimeServiceSlot and LinkRegistryListingSlot.
using LinkServiceCell = rt::Mutex<std::weak_ptr<link_services::LinkRuntimeService>>;
using LinkListingCell = rt::Mutex<std::weak_ptr<link_services::LinkRegistryListing>>;
// The same type as link_forwards::LinkRuntimeCell, named without its header.
using LinkRuntimeCell = rt::Mutex<std::weak_ptr<server_link::LinkRuntime>>;

// A guild peer's user in a channel, as this server's member lists show it.
struct GuildChannelMember {
  std::string nickname;  // its display name here
  std::uint64_t share_count = 0;
  std::uint8_t link_speed = 0;
};

struct SessionRuntimeContext {
  // --- Given to the constructor ---
  std::shared_ptr<open_nap_listener::ListenerSharedContext> listener_context;
  std::shared_ptr<session_registry::UserEgressHandle> egress;
  std::shared_ptr<session_registry::SessionRegistry> session_registry;
  // The names the start read: what a name saved since replaces is read through saved_server_name.
  std::shared_ptr<const std::string> server_name;
  std::shared_ptr<const std::string> display_name;
  std::uint64_t frame_limit = 0;
  std::uint64_t private_message_byte_limit = 8192;  // the plain copy the constructor was given
  protocol_text::ProtocolLocale protocol_locale = protocol_text::ProtocolLocale::En;
  bool true_stats = false;  // extendedReportTrueStats

  std::shared_ptr<const open_nap_settings::OpenNapSettings> settings;  // the snapshot the start read
  // The record each settings save replaces (the settings control's full-settings slot); readers
  // of a setting that a save must reach at once read it per use through current_settings.
  // Absent: the snapshot above is all there is.
  std::shared_ptr<open_nap_settings::FullSettingsRecord> full_settings;
  ClientIoLimits io_limits;
  std::shared_ptr<const CannedReplies> canned;
  std::chrono::steady_clock::time_point created_at{};
  std::uint64_t created_unix_seconds = 0;

  // --- Delivery: the remote-user directory, the delivery handle set and its two views ---
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  std::shared_ptr<user_delivery::DeliveryHandles> delivery;
  std::array<std::shared_ptr<user_delivery::DeliveryView>, 2> delivery_views;
  std::shared_ptr<command_context::CommandContext> commands;  // the command sub-context

  // --- Live settings cells (each shared with the settings control that rewrites it) ---
  open_nap_settings::LiveSettingsCells cells;
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> second_console_username = cells.console_username;
  std::shared_ptr<open_nap_settings::SharedFlag> settings_flag = open_nap_settings::new_shared_flag(false);
  // local2globalModeratorOnly in bit 32, local2globalExternalAddress (0: none) in bits 0 to 31.
  std::shared_ptr<std::atomic<std::uint64_t>> local2global = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Whether a registered user may be logged in on several terminals at once: the stored
  // multi-login switch, which each settings save rewrites (the settings control's policy slot).
  std::shared_ptr<std::atomic<bool>> multi_login_enabled = std::make_shared<std::atomic<bool>>(false);
  // The public IPv4 address the UPnP gateway last reported (first octet most significant; 0:
  // none), taken by the local-to-global mapping while no address is configured; null without
  // a detected external address.
  std::shared_ptr<const std::atomic<std::uint32_t>> upnp_external_address;
  std::shared_ptr<const server_link_persistence::ServerLinkSettings> server_link_settings =
      std::make_shared<const server_link_persistence::ServerLinkSettings>();
  std::shared_ptr<std::atomic<std::uint64_t>> shared_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  LoginMessageRecord login_message;
  LoginConsent consent;
  std::optional<SessionAdmission> admission;  // absent until the second console-name installer

  // --- Late components, each absent until its installer runs ---
  std::optional<db::MainDatabase> database;  // the primary component
  // Told each account whose balance a user's action changed (the points pusher while links run).
  std::shared_ptr<points::BalanceChangeObserver> point_balances;
  std::optional<db::MainDatabase> announcement_database;
  std::shared_ptr<const db::MainDatabase> shared_record;
  std::shared_ptr<command_context::ContextService> service;  // the context's service component
  std::shared_ptr<rt::AsyncMutex<std::shared_ptr<console_bridge::ConsoleSession>>> console_session;
  std::shared_ptr<operation_log::OperationStoreHandle> operation_store;
  std::shared_ptr<login_auth::LoginAuthService> login_auth;
  std::shared_ptr<const access_rules::LoginAccessRules> access_rules;  // none: no rule applies
  std::shared_ptr<const policy_lists::PasswordDenyList> password_denylist;  // none: no password is denied
  std::shared_ptr<open_nap_settings::RuntimeConfigurationSender> settings_sender;
  std::shared_ptr<runtime_bootstrap::startup_steps::RegisteredLoginRuntime> registered_login;
  std::shared_ptr<shares::LinkedShareQuery> linked_share_query;
  std::shared_ptr<shares::ShareRuntime> share_runtime;  // absent: logins go on without shares
  std::shared_ptr<filename_blocklist::FilenameBlockList> filename_blocklist;
  std::shared_ptr<channel_list::ChannelListService> channels;  // absent: no channel joins
  // The share-settle deadlines and pending forced-entry joins of logged-in sessions; absent: a
  // login starts no settle period and no forced entry.
  std::shared_ptr<user_services::ShareSettleContext> share_settle;
  // The per-minute activity counters (searches, browses, ...); absent: no statistics are kept.
  std::shared_ptr<observability::ActivityCounters> activity;
  // Which session of a requester gets the answer to its transfer or browse request.
  std::shared_ptr<p2p_transfer::ReturnRouteTable> return_routes;
  std::array<std::shared_ptr<LinkHandlerCell>, 2> link_handlers{std::make_shared<LinkHandlerCell>(),
                                                                 std::make_shared<LinkHandlerCell>()};
  // The guild's side of name checks, whois and presence changes; absent while no guild runs.
  std::shared_ptr<const user_lookup::GuildNameHolder> guild_names;
  std::shared_ptr<const user_services::GuildWhoisDirectory> guild_whois;
  std::shared_ptr<operator_notices::GuildPresenceAnnouncer> guild_announcer;
  // Whether a guild peer hosts a user of the name as typed. Empty: no guild.
  std::function<bool(std::string_view)> guild_user_present;
  // Relays a private message (sender, target as typed, text) to the guild user it names; false
  // when no guild user has that name or the message could not be queued. Empty: no guild.
  std::function<bool(std::string_view, std::string_view, std::string_view)> guild_private_messages;
  // A linked server's offline message (sender, recipient, text) for a guild user, handed to the
  // peer that keeps the user's mailbox to be stored there; false when no peer keeps it.
  std::function<bool(std::string_view, std::string_view, std::string_view)> guild_linked_offline_messages;
  // Relays a data-port error, ping or pong (sender, target, type, second field as received,
  // UTF-8) to the guild user it names; false when none took it. Empty: no guild.
  std::function<bool(std::string_view, std::string_view, std::uint16_t, const std::optional<std::string>&, bool)>
      guild_user_notices;
  // Tells the guild peers that a local user joined or left a channel (nick, channel name, joined:
  // the user's first session in, its last out). Empty: no guild.
  std::function<void(std::string_view, std::string_view, bool)> guild_channel_membership;
  // Tells them a local user's channel text (nick, "channel text" in UTF-8, emote: the text in
  // double quotes). Empty: no guild.
  std::function<void(std::string_view, std::string_view, bool)> guild_channel_text;
  // The guild users in a channel (by name), for the member rows of a join. Empty: no guild.
  std::function<std::vector<GuildChannelMember>(std::string_view)> guild_channel_members;
  // Invites a guild user (inviter, target, channel name) into a shared channel: 0 relayed, 1 the
  // user is in it already, 2 not possible, 255 no such guild user. Empty: no guild.
  std::function<std::uint8_t(std::string_view, std::string_view, std::string_view)> guild_channel_invites;
  // Tells the guild peers the text of a channel operation that took effect here (channel name,
  // text): a channel's new topic. Empty: no guild.
  std::function<void(std::string_view, std::string_view)> guild_channel_notice;
  // The link broadcaster's slot, a weak reference the link layer fills while it runs (empty: no
  // links). Command execution hands changes over through it, and so do the joins the server
  // makes for a session.
  std::shared_ptr<LinkBroadcasterCell> link_broadcaster = std::make_shared<LinkBroadcasterCell>();
  // The link services' slots, weak handles the link layer's start fills (empty: no links): the
  // link operations, the registry listing.
  std::shared_ptr<LinkServiceCell> link_services = std::make_shared<LinkServiceCell>();
  std::shared_ptr<LinkListingCell> link_registry_listing = std::make_shared<LinkListingCell>();
  // Set by the link layer's start, before any listener serves; none: no links. The route of a
  // delivery to a remote user, an operator's change of another user passed on, the
  // housekeeping's statistics push, and the relays of wallops, announcements and the notices of
  // refused unregistered logins.
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  std::shared_ptr<operator_standing::LinkBroadcasterSlot> link_standing;
  std::shared_ptr<operator_notices::LinkStatisticsSlot> link_statistics;
  std::weak_ptr<operator_notices::LinkTextRelay> link_text_relay;
  std::weak_ptr<operator_notices::UnregisteredLoginRelay> unregistered_login_relay;
  // The link runtime, a weak reference filled once the links are assembled (empty: no links).
  // The user relays send a message on the link route of the user it names through it.
  std::shared_ptr<LinkRuntimeCell> link_runtime = std::make_shared<LinkRuntimeCell>();
  // Whether the links have each brought their peer's state once since the start, which a join
  // that would create a channel waits for; empty: nothing to wait for.
  std::shared_ptr<LinkStartSettling> link_start;
};

// The settings record in force: the last saved one when the context follows saves, else the
// snapshot the start read (null only in a context built without settings).
inline std::shared_ptr<const open_nap_settings::OpenNapSettings> current_settings(const SessionRuntimeContext& context) {
  if (context.full_settings) {
    if (auto live = context.full_settings->current()) return live;
  }
  return context.settings;
}

// This server's names as saved last, read per use (the names the start read without a record).
inline open_nap_settings::SavedServerName saved_server_name(const SessionRuntimeContext& context) {
  return open_nap_settings::SavedServerName(context.full_settings,
                                            context.server_name ? *context.server_name : std::string(),
                                            context.display_name ? *context.display_name : std::string());
}

// This server's host name as saved last: what orders, operator notices and whois name it by.
inline std::string own_server_name(const SessionRuntimeContext& context) { return saved_server_name(context).name(); }

// The name users are shown for this server (the "{server_alias}" of refusals and notices): its
// display name, else its host name, as saved last.
inline std::string server_alias(const SessionRuntimeContext& context) { return saved_server_name(context).shown(); }

// A clone shares every handle of the context.
inline SessionRuntimeContext clone_session_runtime_context(const SessionRuntimeContext& context) { return context; }

}  // namespace korvane::runtime_bootstrap
