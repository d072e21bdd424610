#include "commands/operator_notices/operator_notice.hpp"

#include <array>

#include "base/json/writer.hpp"

#include "name_key.hpp"
#include "unicode_fold.hpp"

namespace korvane::operator_notices {

OperatorNotice& add_notice_field(OperatorNotice& notice, NoticeField field, std::string_view text) {
  return add_notice_field_owned(notice, field, std::string(text));
}

OperatorNotice& add_notice_field_owned(OperatorNotice& notice, NoticeField field, std::string text) {
  if (!encoding::trim_unicode_space(text).empty()) notice.fields.emplace_back(field, std::move(text));
  return notice;
}

void attribute_notice_actor(OperatorNotice& notice, std::string_view server_name) {
  if (server_name.empty() || !notice.actor_is_user) return;
  if (encoding::lowercase_chars(notice.actor) != encoding::lowercase_chars(notice.target)) return;
  notice.actor = std::string(server_name);
  notice.actor_is_user = false;
}

namespace {

constexpr std::array<std::string_view, 64> kKindNames{
    "levelChange", "muzzle", "muzzleClear", "cloak", "cloakClear", "kill", "ghostKill", "nuke", "minShareKill",
    "banAdd", "banRemove", "banExpire", "banExpiryChange", "banReasonChange", "banConnect", "register",
    "unregister", "passwordChange", "speedChange", "portChange", "flood", "friendLogin", "friendAdd",
    "friendRemove", "configChange", "channelCreate", "channelDrop", "channelClear", "channelMode",
    "channelTopic", "channelOperatorAdd", "channelOperatorRemove", "channelBanAdd", "channelBanRemove",
    "channelBanClear", "serverLink", "serverDelink", "serverKill", "serverRemove", "pingAll", "pingReply",
    "linkLost", "linkLostVia", "linkRelink", "linkConnectFailed", "linkOutbound", "linkLoggingIn", "linkRefused",
    "linkNoReply", "linkBadVersion", "linkMaxServers", "linkNotListed", "linkDisabled", "linkInvalidHandle",
    "linkInvalidIp", "linkInvalidPassword", "linkInbound", "linkThrough", "linkInvalidParent",
    "linkDuplicateHandle", "linkRenamed", "linkUntaken", "linkProofHold", "linkProofHeld"};
constexpr std::array<std::string_view, 22> kFieldNames{
    "reason", "level", "channel", "expiry", "speed", "ban",  "mode",  "topic", "value",   "elapsed", "via",
    "ip",     "version", "limit", "handle", "files", "size", "client", "error", "name", "stage", "operator"};

}  // namespace

std::string_view notice_kind_name(NoticeKind kind) {
  const auto code = static_cast<std::size_t>(kind);
  return code < kKindNames.size() ? kKindNames[code] : std::string_view("levelChange");
}

std::string_view notice_field_name(NoticeField field) {
  const auto code = static_cast<std::size_t>(field);
  return code < kFieldNames.size() ? kFieldNames[code] : std::string_view("reason");
}

std::string operator_notice_json(const OperatorNotice& notice) {
  json::Writer writer;
  writer.begin_object();
  writer.key("kind");
  writer.string(notice_kind_name(notice.kind));
  writer.key("sourceKind");
  writer.string(notice.actor_is_user ? "actor" : "server");
  writer.key("sourceName");
  writer.string(notice.actor);
  writer.key("target");
  writer.string(notice.target);
  writer.key("details");
  writer.begin_array();
  for (const auto& [field, value] : notice.fields) {
    writer.begin_object();
    writer.key("field");
    writer.string(notice_field_name(field));
    writer.key("value");
    writer.string(value);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  // Texts that are not UTF-8 fail the writer; the notice is then shown without them.
  auto written = writer.finish();
  if (written) return std::move(*written);
  return R"({"kind":")" + std::string(notice_kind_name(notice.kind)) + R"(","sourceKind":")" +
         (notice.actor_is_user ? "actor" : "server") + R"(","sourceName":"","target":"","details":[]})";
}

}  // namespace korvane::operator_notices
