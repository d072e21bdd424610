#pragma once
// The structured operator notice that goes with a notice text, the operation log that records
// it, and the field list helpers. Pure records; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::operator_notices {

enum class NoticeKind : std::uint8_t {
  levelChange = 0, muzzle = 1, muzzleClear = 2, cloak = 3, cloakClear = 4, kill = 5, ghostKill = 6, nuke = 7,
  minShareKill = 8, banAdd = 9, banRemove = 10, banExpire = 11, banExpiryChange = 12, banReasonChange = 13,
  banConnect = 14, register_ = 15, unregister = 16, passwordChange = 17, speedChange = 18, portChange = 19,
  flood = 20, friendLogin = 21, friendAdd = 22, friendRemove = 23, configChange = 24, channelCreate = 25,
  channelDrop = 26, channelClear = 27, channelMode = 28, channelTopic = 29, channelOperatorAdd = 30,
  channelOperatorRemove = 31, channelBanAdd = 32, channelBanRemove = 33, channelBanClear = 34, serverLink = 35,
  serverDelink = 36, serverKill = 37, serverRemove = 38, pingAll = 39, pingReply = 40, linkLost = 41,
  linkLostVia = 42, linkRelink = 43, linkConnectFailed = 44, linkOutbound = 45, linkLoggingIn = 46,
  linkRefused = 47, linkNoReply = 48, linkBadVersion = 49, linkMaxServers = 50, linkNotListed = 51,
  linkDisabled = 52, linkInvalidHandle = 53, linkInvalidIp = 54, linkInvalidPassword = 55, linkInbound = 56,
  linkThrough = 57, linkInvalidParent = 58, linkDuplicateHandle = 59, linkRenamed = 60, linkUntaken = 61,
  linkProofHold = 62, linkProofHeld = 63,
};

enum class NoticeField : std::uint8_t {
  reason = 0, level = 1, channel = 2, expiry = 3, speed = 4, ban = 5, mode = 6, topic = 7, value = 8,
  elapsed = 9, via = 10, ip = 11, version = 12, limit = 13, handle = 14, files = 15, size = 16, client = 17,
  // The word of an operating-system error ("connection_refused"), which the console tells in its
  // language where the reason beside it is the system's own English text.
  error = 18,
  // A server name a linked server announced.
  name = 19,
  // How a dialled server left the login unanswered: "closed_after_login", "closed_after_proof"
  // or "no_reply".
  stage = 20,
  // The console operator who asked the console user for the change (the notice's actor is then
  // the console user's nickname): what the console names as the one who acted.
  operator_ = 21,
};

struct OperatorNotice {
  NoticeKind kind = NoticeKind::levelChange;
  bool actor_is_user = false;
  std::string actor;
  std::string target;
  std::vector<std::pair<NoticeField, std::string>> fields;
};

// Appends the field when the text holds a character other than Unicode white space; the text is
// kept as given (not trimmed). A blank text leaves the list as it was.
OperatorNotice& add_notice_field(OperatorNotice& notice, NoticeField field, std::string_view text);
OperatorNotice& add_notice_field_owned(OperatorNotice& notice, NoticeField field, std::string text);

// A notice whose actor is also its target (names compared case-folded) is reported as coming
// from the server: the server name becomes its actor and the flag is cleared. Without a server
// name, or for a notice already from the server, nothing changes.
void attribute_notice_actor(OperatorNotice& notice, std::string_view server_name);

// "levelChange" ... "linkProofHeld"; "reason" ... "operator".
std::string_view notice_kind_name(NoticeKind kind);
std::string_view notice_field_name(NoticeField field);

// The notice as the operation log shows it: {"kind","sourceKind","sourceName","target",
// "details":[{"field","value"}...]}, keys in this order, compact.
std::string operator_notice_json(const OperatorNotice& notice);

// What a server link's event was, as the operation log files it under the link category: an
// attempt, a link made, a failure to link, a peer refused, a warning, a link ended, a notice
// another server relayed.
enum class LinkEventGroup : std::uint8_t { Attempt, Linked, CannotLink, Refused, Warning, Ended, RelayedNotice };

// Where admin.action events and link events go. The server holds none when the operation log is
// not configured; its absence drops the event.
class OperationLog {
 public:
  virtual ~OperationLog() = default;
  // `category` is the single user-mode bit of the notice category, none for an uncategorised
  // event. Never fails towards the caller.
  virtual void record_admin_action_event(std::string_view console_nickname, std::optional<std::uint64_t> category,
                                         std::string_view text, std::optional<OperatorNotice> notice) = 0;
  // A link event under its own category; the actor is the notice's when a user asked for it,
  // else none. Never fails towards the caller.
  virtual void record_link_event(LinkEventGroup group, std::string_view text, std::optional<OperatorNotice> notice) = 0;
};

}  // namespace korvane::operator_notices
