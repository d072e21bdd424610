// The community families, GET and PUT each: level-names, announcement, consent, open-nap-tls,
// motd and login-notice. They answer a refused document 422 and measure the texts they send to
// clients before a save (the announcement, the consent notice, the MOTD and the login notice);
// their replies carry that measure as `sentPayload` after the family's values. A text holding a
// NUL byte is refused.

#include <initializer_list>
#include <string_view>
#include <utility>

#include "admin/settings/settings_families/community_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "admin/settings/settings_families/sent_payload.hpp"
#include "base/json/writer.hpp"
#include "settings/record/validated_setters.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::SettingsResult;

std::optional<std::uint64_t> announcement_measure(const OpenNapSettings& s) {
  return notice_payload_size(s.announcement_enabled, s.announcement_sender, s.announcement_body);
}
std::optional<std::uint64_t> login_notice_measure(const OpenNapSettings& s) {
  return notice_payload_size(s.login_notice_enabled, s.login_message_sender, s.login_notice_body);
}
std::optional<std::uint64_t> motd_measure(const OpenNapSettings& s) { return motd_payload_size(s.motd); }

// A client ends a text at its first NUL byte, so a text holding one would be shown cut short:
// such a document is refused as any other invalid one.
bool holds_nul(std::initializer_list<std::string_view> texts) {
  for (const std::string_view text : texts) {
    if (text.find('\0') != std::string_view::npos) return true;
  }
  return false;
}

FamilyChange refused_change() {
  return [](OpenNapSettings) -> SettingsResult { return std::unexpected(open_nap_settings::invalid_settings()); };
}

FamilyChange level_names_change(LevelNamesDocument document) {
  return [names = std::move(document.role_display_names)](OpenNapSettings copy) {
    return open_nap_settings::with_level_names(std::move(copy), names);
  };
}

FamilyChange announcement_change(AnnouncementDocument d) {
  if (holds_nul({d.sender, d.body})) return refused_change();
  return [d = std::move(d)](OpenNapSettings copy) {
    return open_nap_settings::with_announcement_settings(std::move(copy), d.enabled, d.interval_days,
                                                         d.max_deliveries, d.sender, d.body);
  };
}

FamilyChange consent_change(ConsentDocument d) {
  if (holds_nul({d.body, d.accept_phrase})) return refused_change();
  open_nap_settings::ConsentSettings consent{
      .enabled = d.enabled,
      .body = std::move(d.body),
      .accept_phrase = std::move(d.accept_phrase),
      .chat_block = d.chat_block,
      .transfer_block = d.transfer_block,
      .mistype_ban_enabled = d.mistype_ban_enabled,
      .mistype_ban_attempts = d.mistype_ban_attempts,
      .mistype_ban_hours = d.mistype_ban_hours,
      .retention_days = d.retention_days,
  };
  return [consent = std::move(consent)](OpenNapSettings copy) {
    return open_nap_settings::with_consent_settings(std::move(copy), consent);
  };
}

FamilyChange open_nap_tls_change(OpenNapTlsDocument d) {
  return switch_change(&OpenNapSettings::open_nap_tls_enabled, d.enabled);
}

FamilyChange motd_change(MotdDocument d) {
  if (holds_nul({d.body})) return refused_change();
  return [body = std::move(d.body)](OpenNapSettings copy) {
    return open_nap_settings::with_motd(std::move(copy), body);
  };
}

FamilyChange login_notice_change(LoginNoticeDocument d) {
  if (holds_nul({d.sender, d.body})) return refused_change();
  return [d = std::move(d)](OpenNapSettings copy) {
    return open_nap_settings::with_login_notice_settings(std::move(copy), d.enabled, d.sender, d.body);
  };
}

}  // namespace

AdminResponse level_names_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  writer.key("roleDisplayNames");
  json::Codec<open_nap_settings::RoleDisplayNames>::write(writer, loaded.settings.role_display_names);
  return finish_family_reply(writer);
}

AdminResponse announcement_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", s.announcement_enabled);
  write_number(writer, "intervalDays", s.announcement_interval_days);
  write_number(writer, "maxDeliveries", s.announcement_max_deliveries);
  write_text(writer, "sender", s.announcement_sender);
  write_text(writer, "body", s.announcement_body);
  write_sent_payload(writer, announcement_measure(s), s);
  return finish_family_reply(writer);
}

AdminResponse consent_reply(const LoadedOpenNapSettings& loaded) {
  const open_nap_settings::ConsentSettings& c = loaded.settings.consent;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", c.enabled);
  write_text(writer, "body", c.body);
  write_text(writer, "acceptPhrase", c.accept_phrase);
  write_bool(writer, "chatBlock", c.chat_block);
  write_bool(writer, "transferBlock", c.transfer_block);
  write_bool(writer, "mistypeBanEnabled", c.mistype_ban_enabled);
  write_number(writer, "mistypeBanAttempts", c.mistype_ban_attempts);
  write_number(writer, "mistypeBanHours", c.mistype_ban_hours);
  write_number(writer, "retentionDays", c.retention_days);
  write_sent_payload(writer, consent_payload_size(loaded.settings), loaded.settings);
  return finish_family_reply(writer);
}

AdminResponse open_nap_tls_reply(const LoadedOpenNapSettings& loaded) {
  return switch_reply(loaded, loaded.settings.open_nap_tls_enabled);
}

AdminResponse motd_reply(const LoadedOpenNapSettings& loaded) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_text(writer, "body", loaded.settings.motd);
  write_sent_payload(writer, motd_measure(loaded.settings), loaded.settings);
  return finish_family_reply(writer);
}

AdminResponse login_notice_reply(const LoadedOpenNapSettings& loaded) {
  const OpenNapSettings& s = loaded.settings;
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", s.login_notice_enabled);
  write_text(writer, "sender", s.login_message_sender);
  write_text(writer, "body", s.login_notice_body);
  write_sent_payload(writer, login_notice_measure(s), s);
  return finish_family_reply(writer);
}

void add_community_families(admin_http::Router& router) {
  // The level names are the role labels, which the full load's upkeep may reset.
  router.route(kRouteLevelNames, "GET",
               family_get_service(kLevelNamesIds, level_names_reply, true, RecordRead::WithUpkeep));
  router.route(kRouteLevelNames, "PUT",
               family_put_service<LevelNamesDocument>(kLevelNamesIds, level_names_reply, level_names_change));
  router.route(kRouteAnnouncement, "GET", family_get_service(kAnnouncementIds, announcement_reply, true));
  router.route(kRouteAnnouncement, "PUT",
               family_put_service<AnnouncementDocument>(kAnnouncementIds, announcement_reply, announcement_change,
                                                        announcement_measure));
  router.route(kRouteConsent, "GET", family_get_service(kConsentIds, consent_reply, true));
  router.route(kRouteConsent, "PUT",
               family_put_service<ConsentDocument>(kConsentIds, consent_reply, consent_change, consent_payload_size));
  router.route(kRouteOpenNapTls, "GET", family_get_service(kOpenNapTlsIds, open_nap_tls_reply, true));
  router.route(kRouteOpenNapTls, "PUT",
               family_put_service<OpenNapTlsDocument>(kOpenNapTlsIds, open_nap_tls_reply, open_nap_tls_change));
  router.route(kRouteMotd, "GET", family_get_service(kMotdIds, motd_reply, true));
  router.route(kRouteMotd, "PUT", family_put_service<MotdDocument>(kMotdIds, motd_reply, motd_change, motd_measure));
  router.route(kRouteLoginNotice, "GET", family_get_service(kLoginNoticeIds, login_notice_reply, true));
  router.route(kRouteLoginNotice, "PUT",
               family_put_service<LoginNoticeDocument>(kLoginNoticeIds, login_notice_reply, login_notice_change,
                                                       login_notice_measure));
}

}  // namespace korvane::admin_settings_families
