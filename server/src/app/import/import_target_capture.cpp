#include "app/import/import_target_capture.hpp"

#include <utility>

#include "links/persistence/server_link_settings.hpp"
#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "settings/log_output/log_output_settings.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/points/point_settings_store.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::facenap_import {
namespace {

using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;
using import_target::ImportTargetSnapshot;

std::unexpected<FaceNapImportError> failed(Kind kind, std::string_view cause) {
  return std::unexpected(FaceNapImportError::of(kind, std::string(cause)));
}

}  // namespace

std::expected<ImportTargetSnapshot, FaceNapImportError> read_import_target_snapshot(const db::MainDatabase& database) {
  ImportTargetSnapshot snapshot = import_target::default_import_target_snapshot();

  const auto log = log_settings::load_log_output_settings(database);
  if (!log) return failed(Kind::LogSettings, log.error().message());
  snapshot.diagnostic_log_expires_at = log->diagnostic_expires_at;
  snapshot.diagnostic_log_span.reset();
  if (log->diagnostic_span) snapshot.diagnostic_log_span = std::string(log_settings::span_word(*log->diagnostic_span));
  snapshot.hidden_notice_modes.assign(log->hidden_notice_modes.begin(), log->hidden_notice_modes.end());
  snapshot.login_logout = log->login_logout;
  snapshot.search_requests = log->search_requests;
  snapshot.browse = log->browse;
  snapshot.file_transfers = log->file_transfers;

  auto settings = open_nap_settings::read_open_nap_settings(database);
  if (!settings) return failed(Kind::Settings, settings.error().message());
  if (*settings) {
    snapshot.server_settings = std::move((*settings)->settings);
    snapshot.server_settings_revision = (*settings)->revision;
  }

  const auto blacklist = policy_lists::load_user_id_blacklist(database);
  if (!blacklist) return failed(Kind::UserIdBlacklist, policy_lists::user_id_blacklist_message(blacklist.error()));
  auto fragments = policy_lists::user_id_blacklist_entries(*blacklist);
  if (!fragments) return failed(Kind::UserIdBlacklist, policy_lists::user_id_blacklist_message(fragments.error()));
  snapshot.user_id_blacklist_fragments = std::move(*fragments);

  const auto denylist = policy_lists::load_password_denylist(database);
  if (!denylist) return failed(Kind::PasswordDenyList, policy_lists::password_denylist_message(denylist.error()));
  auto entries = policy_lists::password_denylist_entries(*denylist);
  if (!entries) return failed(Kind::PasswordDenyList, policy_lists::password_denylist_message(entries.error()));
  snapshot.password_denylist_entries = std::move(*entries);

  const auto filename_rules = filename_blocklist::load_filename_block_rules(database);
  if (!filename_rules) return failed(Kind::FilenameBlockList, filename_rules.error().display());
  auto texts = filename_blocklist::snapshot_filename_block_rules(*filename_rules);
  if (!texts) return failed(Kind::FilenameBlockList, texts.error().display());
  snapshot.filename_block_rules = std::move(texts->texts);

  auto channels = channel::load_registered_channels(database);
  if (!channels) return failed(Kind::Channels, channels.error().message());
  snapshot.registered_channels = std::move(channels->channels);
  {
    auto connection = database.reader();
    if (!connection) return failed(Kind::Channels, connection.error().message());
    const auto policy = channel::load_channel_runtime_policy(*connection);
    if (!policy) return failed(Kind::Channels, policy.error().message());
    snapshot.channel_runtime_policy = *policy;
  }

  auto points = points::read_point_settings(database);
  if (!points) return failed(Kind::Points, points.error().message());
  snapshot.point_settings = std::move(points->settings);

  auto links = server_link_persistence::load_server_link_settings(database);
  if (!links) return failed(Kind::LinkSettings, links.error().message());
  snapshot.link_settings = std::move(*links);

  const auto cryptid = admin_facenap_compat::load_facenap_cryptid_settings(database);
  if (!cryptid) return failed(Kind::Persistence, cryptid.error().message());
  snapshot.cryptid_login_enabled = cryptid->cryptid_login_enabled;
  snapshot.cryptid_key_configured = cryptid->cryptid_key_configured;
  return snapshot;
}

}  // namespace korvane::facenap_import
