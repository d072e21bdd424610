// The channel family's PUT: the record's channel keys under the record revision (If-Match) and
// the channel runtime policy under its own revision (`policyRevision`), both compared before
// anything is built and saved in one transaction, then applied to the running service and the
// live policy handle. A lowered limit acts on later joins only: nobody is parted.

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "settings/record/validated_setters.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::OpenNapSettingsErrorKind;
using open_nap_settings::SettingsResult;

SettingsResult refused_channel_change() { return std::unexpected(open_nap_settings::invalid_settings()); }

// The record's channel keys from the document, in the family's order; the first refusal wins.
SettingsResult channel_settings_change(OpenNapSettings copy, const ChannelSettingsDocument& d) {
  copy.show_operators = d.show_operators;
  copy.channel_rtf_enabled = d.channel_rtf_enabled;
  copy.prepend_channel_hash = d.prepend_channel_hash;
  copy.listall_for_users = d.listall_for_users;
  copy = open_nap_settings::set_keyword_file_autojoin(std::move(copy), d.keyword_file_autojoin_enabled,
                                                      d.keyword_file_autojoin_prefix);
  open_nap_settings::ForceEnterSettings force_enter{
      .enabled = d.force_enter_enabled,
      .confinement_enabled = d.force_enter_confinement_enabled,
      .membership_gate_enabled = d.force_enter_membership_gate_enabled,
      .exclude_from_membership_gate = d.force_enter_exclude_from_membership_gate,
      .rules = d.force_enter_rules,
      .share_settle_secs = copy.force_enter.share_settle_secs,
  };
  auto changed = open_nap_settings::with_force_enter_settings(std::move(copy), std::move(force_enter));
  if (!changed) return changed;
  changed = open_nap_settings::with_invite_alias(std::move(*changed), d.invite_alias);
  if (!changed) return changed;
  changed->chat_timestamp = d.chat_timestamp;
  changed->channel_log_enabled = d.channel_log_enabled;
  if (d.channel_log_retention_days == 0) return refused_channel_change();
  changed->channel_log_retention_days = d.channel_log_retention_days;
  return open_nap_settings::with_chat_flood_settings(std::move(*changed), d.chat_flood_enabled, d.chat_flood_window_seconds,
                                                   d.chat_flood_same_message_count,
                                                   d.chat_flood_total_message_count, d.chat_flood_mute_minutes);
}

std::expected<open_nap_settings::SavedSettingsAndPolicy, AdminResponse> save_channel_settings(
    const open_nap_settings::OpenNapSettingsControl& control, const channel::ChannelRuntimePolicyControl& live,
    std::uint64_t revision, const ChannelSettingsDocument& document, const std::string& actor) {
  const auto unavailable = [] { return std::unexpected(settings_unavailable_response(kChannelIds.unavailable)); };
  const auto invalid = [] { return std::unexpected(settings_error_response(400, kChannelIds.invalid)); };
  auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
  if (!loaded) return unavailable();
  std::optional<channel::ChannelRuntimePolicy> policy;
  {
    auto connection = control.database().reader();
    if (!connection) return unavailable();
    auto read = channel::load_channel_runtime_policy(*connection);
    if (!read) return unavailable();
    policy = *read;
  }
  if (static_cast<std::uint64_t>(loaded->revision) != revision || policy->revision != document.policy_revision) {
    return std::unexpected(revision_conflict_response());
  }
  auto changed = channel_settings_change(open_nap_settings::clone_open_nap_settings(loaded->settings), document);
  if (!changed) return invalid();
  const open_nap_settings::ChannelPolicyValues values{
      .allow_dynamic_create = document.channel_creation_enabled,
      .max_channels_per_user = document.user_channel_membership_cap,
      .max_channels_total = document.server_channel_count_cap,
      .max_channel_public_bytes = document.channel_message_byte_limit,
      .anonymous_leech_identity = document.anonymous_leech_identity,
      .anonymous_user_cap = document.anonymous_user_cap,
  };
  auto saved = open_nap_settings::save_and_apply_channel_settings(control, revision, std::move(*changed), actor,
                                                                  policy->revision, values, live);
  if (!saved) {
    switch (saved.error().kind()) {
      case OpenNapSettingsErrorKind::InvalidSettings:
        return invalid();
      case OpenNapSettingsErrorKind::RevisionConflict:
        return std::unexpected(revision_conflict_response());
      default:
        return unavailable();
    }
  }
  return std::move(*saved);
}

rt::Awaitable<AdminResponse> put_channel_settings(AdminRequest request) {
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<ChannelSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto revision = parse_if_match_revision(request.headers);
  if (!revision) co_return if_match_required_response();
  const auto live = request.extension<const channel::ChannelRuntimePolicyControl>();
  if (!live) co_return AdminResponse::empty(500);
  const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(kChannelIds.unavailable);
  auto job = [control = *control, live = *live, revision = *revision, document = std::move(*body),
              actor = admin->actor()] { return save_channel_settings(control, live, revision, document, actor); };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return settings_unavailable_response(kChannelIds.unavailable);
  if (!*done) co_return std::move(done->error());
  co_return channel_settings_reply((*done)->settings, (*done)->policy, 200);
}

}  // namespace

admin_http::AdminService channel_settings_put_service() { return put_channel_settings; }

}  // namespace korvane::admin_settings_families
