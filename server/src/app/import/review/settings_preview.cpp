#include "app/import/review/settings_preview.hpp"

#include <array>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/import/review/settings_key_map.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::facenap_review {
namespace {

using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;

struct KeyItem {
  std::string_view key;
  std::string_view item;
};

// The stored document keys the console's settings cards show, with the card; every other key is
// "other".
constexpr std::array<KeyItem, 92> kKeyItems = {{
    {"announcementEnabled", "announcement"},
    {"announcementIntervalDays", "announcement"},
    {"announcementMaxDeliveries", "announcement"},
    {"announcementSender", "announcement"},
    {"announcementBody", "announcement"},
    {"announcementRevision", "announcement"},
    {"defaultBanTimeoutSecs", "ban"},
    {"showOperators", "channel"},
    {"oldOpSay", "channel"},
    {"forceInviteCommand", "channel"},
    {"inviteAlias", "channel"},
    {"chatTimestamp", "channel"},
    {"listallForUsers", "channel"},
    {"channelRtfEnabled", "channel"},
    {"prependChannelHash", "channel"},
    {"keywordFileAutojoinEnabled", "channel"},
    {"keywordFileAutojoinPrefix", "channel"},
    {"forceEnter", "channel"},
    {"chatFloodEnabled", "channel"},
    {"chatFloodWindowSeconds", "channel"},
    {"chatFloodSameMessageCount", "channel"},
    {"chatFloodTotalMessageCount", "channel"},
    {"chatFloodMuteMinutes", "channel"},
    {"channelLogEnabled", "channelLog"},
    {"channelLogRetentionDays", "channelLog"},
    {"clientBlockRules", "clientBlock"},
    {"consent", "consent"},
    {"extendedReportEnabled", "extendedReport"},
    {"extendedReportPort", "extendedReport"},
    {"extendedReportHideSmallOrHub", "extendedReport"},
    {"extendedReportTrueStats", "extendedReport"},
    {"filenameBlocklistEnabled", "filenameBlock"},
    {"leechHistoryPersistence", "leechHistory"},
    {"roleDisplayNames", "levelNames"},
    {"roleReservedKeys", "levelNames"},
    {"endpoints", "listener"},
    {"maxSessions", "listener"},
    {"loginTimeoutMillis", "listener"},
    {"maxConnectionsPerIp", "listener"},
    {"maxNewLoginsPerMinute", "listener"},
    {"reconnectCooldownEnabled", "listener"},
    {"local2globalModeratorOnly", "local2global"},
    {"local2globalExternalAddress", "local2global"},
    {"retentionDays", "logging"},
    {"allowUnregistered", "login"},
    {"commonPassword", "login"},
    {"retainedCommonPasswordHash", "login"},
    {"unregisteredLevel", "login"},
    {"allowTwoByteUsername", "login"},
    {"loginNoticeEnabled", "loginNotice"},
    {"loginMessageSender", "loginNotice"},
    {"loginNoticeBody", "loginNotice"},
    {"minShareBanFiles", "minimumShare"},
    {"minShareBanBytes", "minimumShare"},
    {"minShareLeechFiles", "minimumShare"},
    {"minShareLeechBytes", "minimumShare"},
    {"minShareGraceSecs", "minimumShare"},
    {"minShareBanCombination", "minimumShare"},
    {"minShareLeechCombination", "minimumShare"},
    {"minShareTemporaryBan", "minimumShare"},
    {"minShareTemporaryBanSecs", "minimumShare"},
    {"motd", "motd"},
    {"enableMsgserv", "msgserv"},
    {"passwordMinimumLengthEnabled", "passwordRules"},
    {"passwordMinimumLength", "passwordRules"},
    {"privateMessageByteLimit", "privateMessage"},
    {"protocolLocale", "protocolLanguage"},
    {"protocolLanguageName", "protocolLanguage"},
    {"searchDefaultResults", "search"},
    {"searchOwnerResultCap", "search"},
    {"remoteSearchEnabled", "search"},
    {"remoteSearchMaxResults", "search"},
    {"combinedQueryRateLimit", "search"},
    {"browseMaxResults", "search"},
    {"remoteBrowseMaxResults", "search"},
    {"serverFqdn", "serverName"},
    {"displayName", "serverName"},
    {"sharePerUserCap", "shareLimits"},
    {"shareServerTotalCap", "shareLimits"},
    {"shareSearchPaused", "shareLimits"},
    {"startupBrowserEnabled", "startupBrowser"},
    {"transferRequestLimitEnabled", "transferRequest"},
    {"transferRequestWindowMinutes", "transferRequest"},
    {"transferRequestCount", "transferRequest"},
    {"transferRequestBlockDuration", "transferRequest"},
    {"transferRequestBlockUnit", "transferRequest"},
    {"transferRequestBlockMethod", "transferRequest"},
    {"transferRequestBanMinutes", "transferRequest"},
    {"updateCheckEnabled", "updateCheck"},
    {"updateCheckEndpoint", "updateCheck"},
    {"upnpEnabled", "upnp"},
    {"userIdBlacklistEnabled", "userIdBlacklist"},
}};

const std::unordered_map<std::string_view, std::string_view>& item_of_key() {
  static const auto* const map = [] {
    auto* built = new std::unordered_map<std::string_view, std::string_view>();
    for (const KeyItem& entry : kKeyItems) built->emplace(entry.key, entry.item);
    return built;
  }();
  return *map;
}

// The items whose document keys differ: a key in one map only, or with unequal values.
void add_changed_document_items(const boost::json::object& imported, const boost::json::object& current,
                                std::set<std::string>& items) {
  auto visit = [&](std::string_view key) {
    const boost::json::value* a = imported.if_contains(key);
    const boost::json::value* b = current.if_contains(key);
    if (a != nullptr && b != nullptr && settings_values_equal(*a, *b)) return;
    items.emplace(setting_item_of_key(key));
  };
  for (const auto& member : imported) visit(member.key());
  for (const auto& member : current) visit(member.key());
}

bool channel_policy_differs(const channel::ChannelRuntimePolicy& a, const channel::ChannelRuntimePolicy& b) {
  return a.max_channels_total != b.max_channels_total || a.max_channel_public_bytes != b.max_channel_public_bytes ||
         a.allow_dynamic_create != b.allow_dynamic_create || a.anonymous_leech_identity != b.anonymous_leech_identity ||
         a.max_channels_per_user != b.max_channels_per_user;
}

bool point_settings_differ(const open_nap_settings::PointSettings& a, const open_nap_settings::PointSettings& b) {
  return a.enabled != b.enabled || a.initial_grant != b.initial_grant ||
         a.channel_message_credit != b.channel_message_credit || a.accepted_search_cost != b.accepted_search_cost ||
         a.transfer_requester_cost != b.transfer_requester_cost ||
         a.transfer_sharer_reward != b.transfer_sharer_reward ||
         a.user_transfer_mod_plus_only != b.user_transfer_mod_plus_only || a.negative_limit != b.negative_limit ||
         !open_nap_settings::point_block_settings_equal(a.search_block, b.search_block) ||
         !open_nap_settings::point_block_settings_equal(a.browse_queue_block, b.browse_queue_block);
}

bool log_output_differs(const facenap::LogKeys& imported, const import_target::ImportTargetSnapshot& target) {
  // The import keeps the stored browse switch.
  const std::set<std::string> hidden(imported.hidden_notice_modes.begin(), imported.hidden_notice_modes.end());
  const std::set<std::string> stored(target.hidden_notice_modes.begin(), target.hidden_notice_modes.end());
  return imported.login_logout != target.login_logout || imported.search_requests != target.search_requests ||
         imported.file_transfers != target.file_transfers || hidden != stored;
}

}  // namespace

std::string_view setting_item_of_key(std::string_view key) {
  const auto& map = item_of_key();
  const auto found = map.find(key);
  return found == map.end() ? std::string_view("other") : found->second;
}

std::expected<SettingsPreview, FaceNapImportError> build_settings_preview(
    const facenap_import::FaceNapImportPlan& plan, const facenap::FaceNapConfigImport& imported) {
  const import_target::ImportTargetSnapshot& target = plan.target;
  auto after = flatten_settings_documents(plan.assembly.settings);
  if (!after) return std::unexpected(FaceNapImportError::of(FaceNapImportErrorKind::Settings, std::string(after.error().message())));
  boost::json::object before;
  if (target.server_settings) {
    auto flattened = flatten_settings_documents(*target.server_settings);
    if (!flattened) {
      return std::unexpected(FaceNapImportError::of(FaceNapImportErrorKind::Settings, std::string(flattened.error().message())));
    }
    before = std::move(*flattened);
  }

  std::set<std::string> items;
  add_changed_document_items(*after, before, items);
  if (channel_policy_differs(plan.assembly.channel_policy, target.channel_runtime_policy)) items.emplace("channel");
  if (plan.user_id_blacklist != target.user_id_blacklist_fragments) items.emplace("userIdBlacklist");
  if (plan.password_deny_list != target.password_denylist_entries) items.emplace("passwordRules");
  if (plan.filename_block_rules != target.filename_block_rules) items.emplace("filenameBlock");
  if (point_settings_differ(plan.assembly.point_settings, target.point_settings)) items.emplace("points");
  if (plan.link_settings != target.link_settings) items.emplace("linkSettings");
  if (imported.cryptid_key.has_value() || imported.link.cryptid_login_enabled != target.cryptid_login_enabled) {
    items.emplace("facenapCompat");
  }
  if (log_output_differs(imported.log, target)) items.emplace("logOutput");

  SettingsPreview preview;
  preview.overwritten.assign(items.begin(), items.end());
  preview.channels_to_create = plan.assembly.counts.channels_to_create;
  for (std::size_t i = 0; i < plan.summary.warnings.size(); ++i) preview.warnings.emplace_back(kChannelTotalWarning);
  return preview;
}

}  // namespace korvane::facenap_review
