// The families whose reply takes part of its values from the running service: logging (the
// running wallop switch; read and save), channel (the channel runtime policy row beside the
// record; read here, saved in channel_family.cpp) and filename-blocklist (the live list; read
// here, saved in list_families.cpp). Each takes its running handle from
// the request extensions; without it, 500.

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "base/json/writer.hpp"
#include "settings/record/validated_setters.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::OperatorNoticeSettings;

// The record and the running switch read in one blocking job under the switch's change lock,
// so the two are what one save left (the family revision layer compares the client's revision
// with this read); a failed load or lock gives the family's 503.
rt::Awaitable<AdminResponse> get_logging_settings(AdminRequest request) {
  const auto notices = request.extension<const OperatorNoticeSettings>();
  if (!notices) co_return AdminResponse::empty(500);
  const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(kLoggingIds.unavailable);
  using Read = std::optional<std::pair<LoadedOpenNapSettings, bool>>;
  auto job = [database = control->database(), notices = *notices]() -> Read {
    auto read = notices.with_change_lock([&]() -> Read {
      auto loaded = open_nap_settings::load_open_nap_settings(database);
      if (!loaded) return std::nullopt;
      return std::pair{std::move(*loaded), notices.wallop_server_bans()};
    });
    if (!read) return std::nullopt;
    return std::move(*read);
  };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done || !*done) co_return settings_unavailable_response(kLoggingIds.unavailable);
  co_return logging_settings_reply((*done)->first, (*done)->second);
}

// The retention saved with the record; a switch given and different from the running one is
// stored in the same transaction and published once it is committed. The save, from the
// comparison with the running switch to its publication, holds the switch's change lock.
rt::Awaitable<AdminResponse> put_logging_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<LoggingSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto notices = request.extension<const OperatorNoticeSettings>();
  if (!notices) co_return AdminResponse::empty(500);
  const std::uint32_t retention = body->retention_days;
  FamilyChange change = [retention](OpenNapSettings copy) -> open_nap_settings::SettingsResult {
    if (retention == 0) return std::unexpected(open_nap_settings::invalid_settings());
    copy.retention_days = retention;
    return copy;
  };
  const std::optional<bool> wallop = body->wallop_server_bans;
  FamilySave save = [notices, wallop](const open_nap_settings::OpenNapSettingsControl& control,
                                      std::uint64_t revision, OpenNapSettings settings, std::string_view actor)
      -> std::expected<LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError> {
    auto saved = notices->with_change_lock([&] {
      if (!wallop || *wallop == notices->wallop_server_bans()) {
        return open_nap_settings::save_and_apply_server_settings(control, revision, std::move(settings), actor);
      }
      return save_and_apply_logging_settings(control, revision, std::move(settings), actor, *notices, *wallop);
    });
    if (!saved) {
      return std::unexpected(open_nap_settings::OpenNapSettingsError(open_nap_settings::OpenNapSettingsErrorKind::Persistence));
    }
    return std::move(*saved);
  };
  FamilyReply reply = [notices](const LoadedOpenNapSettings& loaded) {
    return logging_settings_reply(loaded, notices->wallop_server_bans());
  };
  co_return co_await put_family(request, admin->actor(), kLoggingIds, std::move(change), std::move(reply),
                                std::move(save));
}

rt::Awaitable<AdminResponse> get_channel_settings(AdminRequest request) {
  const auto policy_control = request.extension<const channel::ChannelRuntimePolicyControl>();
  if (!policy_control) co_return AdminResponse::empty(500);
  const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(kChannelIds.unavailable);
  // The record first, then the policy row; either failing is the family's 503.
  auto job = [database = control->database()]() -> std::optional<std::pair<LoadedOpenNapSettings, channel::ChannelRuntimePolicy>> {
    auto loaded = open_nap_settings::load_open_nap_settings(database);
    if (!loaded) return std::nullopt;
    auto connection = database.reader();
    if (!connection) return std::nullopt;
    auto policy = channel::load_channel_runtime_policy(*connection);
    if (!policy) return std::nullopt;
    return std::pair{std::move(*loaded), *policy};
  };
  auto read = co_await admin_http::run_store_job(std::move(job));
  if (!read || !*read) co_return settings_unavailable_response(kChannelIds.unavailable);
  co_return channel_settings_reply((*read)->first, (*read)->second, 200);
}

rt::Awaitable<AdminResponse> get_filename_blocklist_settings(AdminRequest request) {
  const auto list = request.extension<const filename_blocklist::FilenameBlockList>();
  if (!list) co_return AdminResponse::empty(500);
  const auto rules = list->snapshot();
  if (!rules) co_return settings_unavailable_response(kFilenameBlocklistIds.unavailable);
  co_return filename_blocklist_settings_reply(*rules, list->enabled());
}

}  // namespace

std::expected<LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError> save_and_apply_logging_settings(
    const open_nap_settings::OpenNapSettingsControl& control, std::uint64_t expected_revision,
    OpenNapSettings settings, std::string_view actor, const OperatorNoticeSettings& running,
    bool wallop_server_bans) {
  auto saved = open_nap_settings::save_and_apply_with_operator_notice(control, expected_revision, std::move(settings),
                                                                      actor, wallop_server_bans);
  if (saved) running.publish_wallop_server_bans(wallop_server_bans);
  return saved;
}

AdminResponse logging_settings_reply(const LoadedOpenNapSettings& loaded, bool wallop_server_bans) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_number(writer, "retentionDays", loaded.settings.retention_days);
  write_bool(writer, "wallopServerBans", wallop_server_bans);
  return finish_family_reply(writer);
}

AdminResponse channel_settings_reply(const LoadedOpenNapSettings& loaded, const channel::ChannelRuntimePolicy& policy,
                                     int status) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "showOperators", s.show_operators);
  writer.key("inviteAlias");
  writer.string(s.invite_alias);
  write_number(writer, "policyRevision", policy.revision);
  write_number(writer, "userChannelMembershipCap", policy.max_channels_per_user);
  write_number(writer, "serverChannelCountCap", policy.max_channels_total);
  write_number(writer, "channelMessageByteLimit", policy.max_channel_public_bytes);
  write_bool(writer, "channelCreationEnabled", policy.allow_dynamic_create);
  write_bool(writer, "anonymousLeechIdentity", policy.anonymous_leech_identity);
  write_number(writer, "anonymousUserCap", policy.anonymous_user_cap);
  write_bool(writer, "channelRtfEnabled", s.channel_rtf_enabled);
  write_bool(writer, "prependChannelHash", s.prepend_channel_hash);
  write_bool(writer, "listallForUsers", s.listall_for_users);
  write_bool(writer, "keywordFileAutojoinEnabled", s.keyword_file_autojoin_enabled);
  writer.key("keywordFileAutojoinPrefix");
  writer.string(s.keyword_file_autojoin_prefix);
  write_bool(writer, "forceEnterEnabled", s.force_enter.enabled);
  write_bool(writer, "forceEnterConfinementEnabled", s.force_enter.confinement_enabled);
  write_bool(writer, "forceEnterMembershipGateEnabled", s.force_enter.membership_gate_enabled);
  write_bool(writer, "forceEnterExcludeFromMembershipGate", s.force_enter.exclude_from_membership_gate);
  writer.key("forceEnterRules");
  json::Codec<std::vector<open_nap_settings::ForceEnterRule>>::write(writer, s.force_enter.rules);
  write_bool(writer, "chatFloodEnabled", s.chat_flood_enabled);
  write_number(writer, "chatFloodWindowSeconds", s.chat_flood_window_seconds);
  write_number(writer, "chatFloodSameMessageCount", s.chat_flood_same_message_count);
  write_number(writer, "chatFloodTotalMessageCount", s.chat_flood_total_message_count);
  write_number(writer, "chatFloodMuteMinutes", s.chat_flood_mute_minutes);
  write_bool(writer, "chatTimestamp", s.chat_timestamp);
  write_bool(writer, "channelLogEnabled", s.channel_log_enabled);
  write_number(writer, "channelLogRetentionDays", s.channel_log_retention_days);
  AdminResponse reply = finish_family_reply(writer);
  if (reply.status == 200) reply.status = status;
  return reply;
}

AdminResponse filename_blocklist_settings_reply(const filename_blocklist::FilenameBlockRules& rules, bool enabled) {
  json::Writer writer;
  writer.begin_object();
  write_number(writer, "revision", rules.revision);
  writer.key("rules");
  writer.begin_array();
  for (const auto& rule : rules.rules) writer.string(rule.text);
  writer.end_array();
  write_bool(writer, "enabled", enabled);
  return finish_family_reply(writer);
}

void add_running_families(admin_http::Router& router) {
  router.route(kRouteLogging, "GET", get_logging_settings);
  router.route(kRouteLogging, "PUT", put_logging_settings);
  router.route(kRouteChannel, "GET", get_channel_settings);
  router.route(kRouteChannel, "PUT", channel_settings_put_service());
  router.route(kRouteFilenameBlocklist, "GET", get_filename_blocklist_settings);
}

}  // namespace korvane::admin_settings_families
