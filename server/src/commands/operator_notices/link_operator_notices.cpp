#include "commands/operator_notices/link_operator_notices.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "cp932.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::operator_notices {
namespace {

using protocol_text::Key;
using protocol_text::NamedArgument;
using server_link::LinkCloseKind;
using server_link::LinkCloseReason;
using server_link::LinkTopologyEvent;

// What one event kind shows: the text, the notice kind, which of the event's values go into the
// text and the notice's fields, and the group the operation log files it under.
enum Value : std::uint8_t {
  kReason = 1, kIp = 2, kVersion = 4, kLimit = 8, kParentHost = 16, kParentHandle = 32, kServerName = 64
};
using Group = LinkEventGroup;
// The text of an event this server tells beyond the catalog's, in both languages.
struct OwnText {
  std::string_view en;
  std::string_view ja;
};
struct TopologyRow {
  Key key;
  NoticeKind kind;
  std::uint8_t values;
  Group group;
  const OwnText* own = nullptr;  // told in place of the key's text
};

constexpr OwnText kUntakenText{
    "Server {hostname} closed the link after this server's answer, before it was made; its own operation log "
    "tells why.",
    "サーバー{hostname}がこのサーバーの応答の後、リンクが成立する前にリンクを閉じました。理由は相手のサーバーの"
    "操作ログにあります。"};
constexpr OwnText kProofHoldText{
    "Server {hostname} ({ip}) failed its fifth password proof in ten minutes: link calls from {ip} are held for ten "
    "minutes.",
    "サーバー{hostname}({ip})が10分間に5回パスワード証明に失敗しました。{ip}からのリンクの呼び出しを10分間保留します。"};
constexpr OwnText kProofHeldText{
    "Server {hostname} ({ip}) tried to link, but calls from {ip} are held after five failed password proofs.",
    "サーバー{hostname}({ip})がリンクしようとしましたが、5回のパスワード証明の失敗により{ip}からの呼び出しは保留中です。"};
constexpr std::array<TopologyRow, server_link::kLinkTopologyEventKinds> kTopologyRows{{
    {Key::LINKREQ2, NoticeKind::linkRelink, 0, Group::Attempt},
    {Key::LINKERRCONNECT, NoticeKind::linkConnectFailed, kReason, Group::CannotLink},
    {Key::LINKSRVLOGGED, NoticeKind::linkOutbound, 0, Group::Linked},
    {Key::LINKCONNECTED, NoticeKind::linkLoggingIn, 0, Group::Attempt},
    {Key::LINKLOGINERR, NoticeKind::linkRefused, kReason, Group::CannotLink},
    {Key::LINKLOGINERR, NoticeKind::linkNoReply, kReason, Group::CannotLink},
    {Key::LINKBADVERSION2, NoticeKind::linkBadVersion, kIp | kVersion, Group::Refused},
    {Key::LINKMAXSERVERS2, NoticeKind::linkMaxServers, kIp | kLimit, Group::Refused},
    {Key::LINKNOLIST2, NoticeKind::linkNotListed, kIp, Group::Refused},
    {Key::SERVER_LINK_DISABLED, NoticeKind::linkDisabled, kIp, Group::Refused},
    {Key::LINKINVHANDLE2, NoticeKind::linkInvalidHandle, kIp, Group::Refused},
    {Key::LINKINVIP2, NoticeKind::linkInvalidIp, kIp, Group::Refused},
    {Key::LINKINVPASS2, NoticeKind::linkInvalidPassword, 0, Group::Refused},
    {Key::LINKSRVLOGGED2, NoticeKind::linkInbound, 0, Group::Linked},
    {Key::LINKSRVLOGGED3, NoticeKind::linkThrough, kParentHost, Group::Linked},
    {Key::INVLINKHANDLE, NoticeKind::linkInvalidParent, kParentHandle, Group::Warning},
    {Key::LINKINVHANDLE4, NoticeKind::linkDuplicateHandle, 0, Group::Warning},
    {Key::SERVER_LINK_RENAMED, NoticeKind::linkRenamed, kServerName, Group::CannotLink},
    {Key::SERVER_LINK_RENAMED, NoticeKind::linkUntaken, 0, Group::CannotLink, &kUntakenText},
    {Key::SERVER_LINK_RENAMED, NoticeKind::linkProofHold, kIp, Group::Refused, &kProofHoldText},
    {Key::SERVER_LINK_RENAMED, NoticeKind::linkProofHeld, kIp, Group::Refused, &kProofHeldText},
}};

// A dialled server sends no refusal: what its unanswered login tells is only the stage it closed
// at, said with the address and port this server called ("{called}"), in the notice's language.
struct LoginEndText {
  std::string_view stage;
  std::string_view en;
  std::string_view ja;
};
constexpr std::array<LoginEndText, 3> kLoginEndTexts{{
    {"closed_after_login", "the other server closed the link after the login at {called}.",
     "{called}の相手サーバーがログインの後にリンクを閉じました。"},
    {"closed_after_proof", "the other server closed the link after this server's password proof at {called}.",
     "{called}の相手サーバーがこのサーバーのパスワード証明の後にリンクを閉じました。"},
    {"no_reply", "no reply to the login from {called}.", "{called}からログインの応答がありません。"},
}};

const LoginEndText& login_end_text(server_link::LinkLoginEnd end) {
  return kLoginEndTexts[static_cast<std::size_t>(end)];
}

std::string login_end_reason(server_link::LinkLoginEnd end, protocol_text::ProtocolLocale locale,
                             std::string_view called) {
  const LoginEndText& text = login_end_text(end);
  std::string said(locale == protocol_text::ProtocolLocale::En ? text.en : text.ja);
  constexpr std::string_view kSlot = "{called}";
  if (const auto at = said.find(kSlot); at != std::string::npos) said.replace(at, kSlot.size(), called);
  return said;
}

// The reason an event's text gives: a dial's unanswered login told by its stage; a failed
// connection or a refusal followed by the address and port called.
std::string told_reason(const LinkTopologyEvent& event, protocol_text::ProtocolLocale locale) {
  if (event.kind == server_link::LinkTopologyEventKind::linkNoReply) {
    return login_end_reason(event.login_end, locale, event.called);
  }
  if (event.called.empty()) return event.reason;
  return event.reason + " (" + event.called + ")";
}

std::string told_text(const TopologyRow& row, protocol_text::ProtocolLocale locale,
                      std::span<const NamedArgument> arguments) {
  if (row.own == nullptr) return protocol_text::render_protocol_text(row.key, locale, arguments);
  const std::string_view text = locale == protocol_text::ProtocolLocale::En ? row.own->en : row.own->ja;
  return protocol_text::fill_protocol_text(text, arguments).value_or(std::string(text));
}

class OperatorLinkNoticeSink final : public server_link::LinkNoticeSink {
 public:
  explicit OperatorLinkNoticeSink(NoticeDeliveryContext context) : context_(std::move(context)) {}

  void publish_link_topology_notice(protocol_text::ProtocolLocale locale, const LinkTopologyEvent& event) override {
    const TopologyRow& row = kTopologyRows[static_cast<std::size_t>(event.kind)];
    const std::string limit = std::to_string(event.limit);
    const std::string handle = std::to_string(event.parent_handle);
    std::vector<NamedArgument> arguments{{"hostname", event.host}};
    OperatorNotice notice = server_notice(row.kind, event.host);
    const std::string reason = told_reason(event, locale);
    if ((row.values & kReason) != 0) {
      arguments.push_back({"reason", reason});
      add_notice_field(notice, NoticeField::reason, event.reason.empty() ? reason : event.reason);
      add_notice_field(notice, NoticeField::error, event.error_word);
      add_notice_field(notice, NoticeField::ip, event.called);
    }
    if (event.kind == server_link::LinkTopologyEventKind::linkNoReply) {
      add_notice_field(notice, NoticeField::stage, login_end_text(event.login_end).stage);
    }
    if ((row.values & kIp) != 0) {
      arguments.push_back({"ip", event.ip});
      add_notice_field(notice, NoticeField::ip, event.ip);
    }
    if ((row.values & kVersion) != 0) {
      arguments.push_back({"version", event.version});
      add_notice_field(notice, NoticeField::version, event.version);
    }
    if ((row.values & kLimit) != 0) {
      arguments.push_back({"limit", limit});
      add_notice_field(notice, NoticeField::limit, limit);
    }
    if ((row.values & kParentHost) != 0) {
      arguments.push_back({"parent_hostname", event.parent_host});
      add_notice_field(notice, NoticeField::via, event.parent_host);
    }
    if ((row.values & kParentHandle) != 0) {
      arguments.push_back({"parent_handle", handle});
      add_notice_field(notice, NoticeField::handle, handle);
    }
    if ((row.values & kServerName) != 0) {
      arguments.push_back({"server_name", event.server_name});
      add_notice_field(notice, NoticeField::name, event.server_name);
    }
    // Refusal notices held back by the rate limit are counted in the record, not the text.
    if (event.suppressed != 0) add_notice_field_owned(notice, NoticeField::value, std::to_string(event.suppressed));
    publish(row.group, told_text(row, locale, arguments), std::move(notice));
  }

  void publish_link_lost_notice(protocol_text::ProtocolLocale locale, std::string_view host,
                                const LinkCloseReason& reason) override {
    switch (reason.kind) {
      case LinkCloseKind::Lost:
      case LinkCloseKind::RemoteDisconnect:
        publish(Group::Ended, protocol_text::render_protocol_text(Key::SERVER_DELINK_WALLOP, locale, {{"hostname", host}}),
                server_notice(NoticeKind::linkLost, host));
        return;
      case LinkCloseKind::Requested:
        publish_requested(locale, host, reason.actor);
        return;
      case LinkCloseKind::OperatorDisconnect:
        // A named operator's disconnect was told where it was asked for; the console's is told
        // here, under the console's operator when the change names one.
        if (reason.actor.empty()) {
          publish_requested(locale, host, console_nickname(context_));
        } else if (reason.notify) {
          publish_requested(locale, host, reason.actor);
        }
        return;
      case LinkCloseKind::ParentLost: {
        if (!reason.notify) return;
        OperatorNotice notice = server_notice(NoticeKind::linkLostVia, host);
        add_notice_field(notice, NoticeField::via, reason.parent);
        publish(Group::Ended, protocol_text::render_protocol_text(Key::SERVER_DELINK_HUB_WALLOP, locale,
                                                    {{"hostname", host}, {"parent_hostname", reason.parent}}),
                std::move(notice));
        return;
      }
      case LinkCloseKind::Shutdown:
      case LinkCloseKind::Quiet:
        return;
    }
  }

  std::size_t deliver_server_notice_text(std::uint8_t category, std::string_view text) override {
    auto decoded = encoding::decode_cp932_text(text);
    if (!decoded) return 0;
    if (context_.operation_log) context_.operation_log->record_link_event(Group::RelayedNotice, *decoded, std::nullopt);
    return static_cast<std::size_t>(
        send_operator_category_report(context_, *decoded, server_notice_category_mask(category)));
  }

 private:
  OperatorNotice server_notice(NoticeKind kind, std::string_view host) const {
    return OperatorNotice{
        .kind = kind, .actor_is_user = false, .actor = context_.server_name.name(), .target = std::string(host), .fields = {}};
  }

  void publish_requested(protocol_text::ProtocolLocale locale, std::string_view host, const std::string& actor) {
    OperatorNotice notice{.kind = NoticeKind::serverDelink,
                          .actor_is_user = true,
                          .actor = actor,
                          .target = std::string(host),
                          .fields = {}};
    publish(Group::Ended,
            protocol_text::render_protocol_text(Key::SERVER_DELINK_REQUESTED, locale,
                                                {{"hostname", host}, {"actor", actor}}),
            std::move(notice));
  }

  void publish(Group group, const std::string& text, OperatorNotice notice) {
    const std::string record = operator_notice_json(notice);
    if (context_.operation_log) context_.operation_log->record_link_event(group, text, std::move(notice));
    (void)send_operator_category_report(context_, text, kServerNoticeCategory, record);
  }

  NoticeDeliveryContext context_;
};

}  // namespace

std::uint64_t server_notice_category_mask(std::uint8_t category) {
  constexpr std::array<std::uint64_t, 23> kMasks{
      0x4000, 0,       0,         0,          0,        0x100,    0x200,    0x400,
      0x800,  0x1000,  0x2000,    0x8000,     0x10000,  0x40000,  0x10000000, 0x20000000,
      0x4,    0x100000, 0x200000, 0x400000,   0x2000000, 0x1000000, 0x4000000,
  };
  return category < kMasks.size() ? kMasks[category] : 0x4000;
}

std::shared_ptr<server_link::LinkNoticeSink> new_link_notice_sink(NoticeDeliveryContext context) {
  return std::make_shared<OperatorLinkNoticeSink>(std::move(context));
}

}  // namespace korvane::operator_notices
