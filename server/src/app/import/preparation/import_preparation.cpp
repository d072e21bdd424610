#include "app/import/preparation/import_preparation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <iostream>
#include <utility>

#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_selection.hpp"
#include "app/import/import_target_capture.hpp"
#include "ascii_case.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/db/statement.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::import_preparation {

using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;
using facenap_review::AdminImportErrorKind;

namespace {

constexpr std::string_view kSelectStoredBanKeys =
    "SELECT lower(COALESCE(username, '*')) || '!' || lower(COALESCE(ip_address, '*')) FROM ban_entries";

AdminImportError store_failure(const db::StoreError& error) {
  if (error.kind() == db::StoreErrorKind::ImportTargetNotEmpty) {
    return AdminImportError::of_import(FaceNapImportError::target_not_empty(static_cast<std::int64_t>(error.users())));
  }
  return AdminImportError::of_import(FaceNapImportError::of(FaceNapImportErrorKind::Persistence, error.message()));
}

AdminImportError sqlite_failure(const db::SqliteError& error) { return store_failure(db::StoreError(error)); }

std::expected<std::vector<facenap_import::PresentAccountRow>, AdminImportError> read_registered(
    const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(store_failure(connection.error()));
  auto rows = facenap_import::read_present_accounts(*connection);
  if (!rows) return std::unexpected(sqlite_failure(rows.error()));
  return std::move(*rows);
}

std::expected<std::set<std::string>, AdminImportError> read_stored_ban_keys(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(store_failure(connection.error()));
  auto keys = db::query_rows(connection->connection(), kSelectStoredBanKeys, {},
                             [](const db::Row& row) { return row.text(0); });
  if (!keys) return std::unexpected(sqlite_failure(keys.error()));
  return std::set<std::string>(keys->begin(), keys->end());
}

std::string imported_ban_key(const facenap::FaceNapBanRecord& ban) {
  return bans::normalize_ban_field(ban.name, false) + "!" + bans::normalize_ban_field(ban.address, true);
}

// The server's host name at the Dynvale service, when the link has one.
std::expected<std::optional<std::string>, AdminImportError> dynvale_host_name(const db::MainDatabase& database) {
  auto link = dynvale_store::read_link_state(database);
  if (!link) return std::unexpected(AdminImportError::of(AdminImportErrorKind::DynvaleLinkUnreadable));
  return link->primary;
}

std::expected<void, AdminImportError> check_setting_names(const open_nap_settings::OpenNapSettings& settings,
                                                          const std::vector<facenap_import::PresentAccountRow>& registered) {
  std::set<std::string_view> keys;
  for (const auto& row : registered) keys.insert(row.name_key);
  for (const auto& claimed : import_target::collect_reserved_setting_names(settings)) {
    if (keys.contains(claimed.name)) {
      return std::unexpected(
          AdminImportError::setting_name_registered(std::string(import_target::reserved_setting_kind_id(claimed.kind))));
    }
  }
  return {};
}

// The channel choice in the channels file's spelling. A name chosen in another ASCII letter case
// picks the same channel as the file writes it, so its message file is the one of that spelling.
// A name the file lacks, or a file that does not read, stays as chosen: the selection reports it.
facenap_review::ChannelChoice choice_as_written(const std::string& folder, const facenap::ImportFolderListing& listing,
                                                const facenap_review::ChannelChoice& channels) {
  if (!channels) return channels;
  const auto file = listing.find(std::string(facenap::kChannelsFileName));
  if (file == listing.end()) return channels;
  const auto bytes = facenap::read_import_file(folder, file->second.entry_name);
  if (!bytes) return channels;
  const auto listed = facenap_review::list_facenap_channels(*bytes);
  if (!listed) return channels;
  std::map<std::string, std::string> written;  // ASCII lower case -> the name as the file writes it
  for (const auto& channel : listed->channels) written.emplace(encoding::ascii_lowercase(channel.name), channel.name);
  std::set<std::string> spelled;
  for (const std::string& name : *channels) {
    const auto found = written.find(encoding::ascii_lowercase(name));
    spelled.insert(found == written.end() ? name : found->second);
  }
  return spelled;
}

// The users screened under the settings in force. An import that brings its settings and takes
// a user whose name is valid only with two-byte names allowed allows them, in the settings it
// imports and in those in force, as the command line's import does: that user could never log in
// otherwise. An import without its settings keeps the stored rule, and refuses such a name.
std::expected<UserScreening, AdminImportError> screen_users(const FaceNapSelection& selection,
                                                           PreparedImport& prepared,
                                                           const db::MainDatabase& database) {
  std::optional<std::vector<std::string>> imported_blacklist;
  if (prepared.imported_config) imported_blacklist = prepared.imported_config->user_id_blacklist_fragments;
  const auto screen = [&](const open_nap_settings::OpenNapSettings& rules) -> std::expected<UserScreening, AdminImportError> {
    auto screening =
        facenap_review::screen_imported_users(selection, rules, imported_blacklist, database, prepared.registered);
    if (!screening) return std::unexpected(AdminImportError::of_import(std::move(screening.error())));
    return std::move(*screening);
  };
  auto screening = screen(prepared.effective);
  if (!screening || !prepared.imported_config || prepared.effective.allow_two_byte_username) return screening;
  const bool refused_two_byte = std::ranges::any_of(screening->not_imported, [](const auto& row) {
    return row.reason == facenap_review::kTwoByteNameNotAllowed;
  });
  if (!refused_two_byte) return screening;
  auto widened = open_nap_settings::clone_open_nap_settings(prepared.effective);
  widened.allow_two_byte_username = true;
  auto allowed = screen(widened);
  if (!allowed) return allowed;
  const facenap::FaceNapUsersFile& users = *selection.users;
  const bool takes_one = std::ranges::any_of(allowed->accepted, [&users](std::size_t position) {
    return facenap_import::needs_two_byte_user_names(users.name_of(users.users[position]));
  });
  if (!takes_one) return screening;  // every such name is reserved as well
  prepared.effective = std::move(widened);
  prepared.imported_config->settings.allow_two_byte_username = true;
  return allowed;
}

}  // namespace

std::expected<ImportedChannel, AdminImportError> to_imported_channel(const facenap::FaceNapChannelRecord& record,
                                                                     const open_nap_settings::OpenNapSettings& effective) {
  using Field = facenap::FaceNapChannelField;
  const auto rejected = [&record](Field field) {
    return std::unexpected(AdminImportError::channel_rejected(record.line, field, record.member_limit));
  };
  // A limit of 0 or 1 is no limit a registered channel can hold.
  if (record.member_limit < channel::kMinRegisteredMemberLimit) return rejected(Field::MemberLimit);
  auto channel = channel::new_registered_channel(record.name, record.topic, record.is_private, record.level,
                                                 record.member_limit);
  if (!channel) return rejected(Field::Name);
  channel->is_moderated = record.moderated;
  channel->is_topic_changeable = record.topic_changeable;
  channel->is_anonymous = record.anonymous;
  channel->anonymous_label = record.anonymous_label;
  if (record.message) channel->motd = *record.message;
  const auto mode =
      effective.allow_two_byte_username ? accounts::UserNameMode::Extended : accounts::UserNameMode::Ascii;
  auto with_ops = channel::with_operators_copy(std::move(*channel), record.operators, mode);
  if (!with_ops) return rejected(Field::Operators);
  auto with_voices = channel::with_voices_copy(std::move(*with_ops), record.voices, mode);
  if (!with_voices) return rejected(Field::Voices);
  return ImportedChannel{std::move(*with_voices), record.bans};
}

std::expected<PreparedImport, AdminImportError> prepare_facenap_import(FaceNapSelection selection,
                                                                       const db::MainDatabase& database) {
  PreparedImport prepared;
  auto registered = read_registered(database);
  if (!registered) return std::unexpected(std::move(registered.error()));
  prepared.registered = std::move(*registered);

  auto snapshot = facenap_import::read_import_target_snapshot(database);
  if (!snapshot) return std::unexpected(AdminImportError::of_import(std::move(snapshot.error())));
  prepared.snapshot = std::move(*snapshot);

  std::optional<open_nap_settings::OpenNapSettings> stored;
  if (prepared.snapshot.server_settings) {
    stored = open_nap_settings::clone_open_nap_settings(*prepared.snapshot.server_settings);
  }
  if (selection.config) {
    auto host = dynvale_host_name(database);
    if (!host) return std::unexpected(std::move(host.error()));
    // The mapping's one diagnostic line (an ignored statistics interval) goes where the server's
    // other diagnostics go.
    auto mapped = facenap::map_facenap_config(*selection.config, stored, *host, std::cerr);
    if (!mapped) {
      return std::unexpected(
          AdminImportError::of_import(FaceNapImportError::config(facenap::config_value_refusal(mapped.error()))));
    }
    if (auto attached = facenap_import::attach_imported_motd(*mapped, selection.motd); !attached) {
      return std::unexpected(AdminImportError::of_import(std::move(attached.error())));
    }
    prepared.effective = open_nap_settings::clone_open_nap_settings(mapped->settings);
    prepared.imported_config = std::move(*mapped);
  } else if (!stored) {
    return std::unexpected(AdminImportError::of(AdminImportErrorKind::SettingsNotInitialized));
  } else {
    prepared.effective = std::move(*stored);
  }

  // The users first: what they need of the user-name rule holds for the channels' names too.
  if (selection.users) {
    auto screening = screen_users(selection, prepared, database);
    if (!screening) return std::unexpected(std::move(screening.error()));
    prepared.users = std::move(*screening);
  }

  if (selection.channels) {
    std::vector<ImportedChannel> imported;
    std::vector<channel::RegisteredChannel> records;
    for (const auto& record : selection.channels->channels) {
      auto channel = to_imported_channel(record, prepared.effective);
      if (!channel) return std::unexpected(std::move(channel.error()));
      records.push_back(channel->channel);
      imported.push_back(std::move(*channel));
    }
    auto merge = facenap_import::merge_registered_channels(prepared.snapshot.registered_channels, records);
    prepared.snapshot = import_target::with_registered_channels(std::move(prepared.snapshot), merge.merged);
    prepared.channels = std::move(imported);
    prepared.channel_merge = std::move(merge);
  }

  if (prepared.imported_config) {
    static const std::vector<facenap::FaceNapLinkedServer> kNoLinks;
    const auto& links = selection.servers ? *selection.servers : kNoLinks;
    auto plan = facenap_import::plan_facenap_settings(*prepared.imported_config, links, prepared.snapshot);
    if (!plan) return std::unexpected(AdminImportError::of_import(std::move(plan.error())));
    if (auto named = check_setting_names(plan->assembly.settings, prepared.registered); !named) {
      return std::unexpected(std::move(named.error()));
    }
    prepared.settings_plan = std::move(*plan);
  }

  if (selection.bans) {
    auto stored_keys = read_stored_ban_keys(database);
    if (!stored_keys) return std::unexpected(std::move(stored_keys.error()));
    std::set<std::string> overwritten;
    for (const auto& ban : selection.bans->bans) {
      std::string key = imported_ban_key(ban);
      if (stored_keys->contains(key)) overwritten.insert(std::move(key));
    }
    prepared.overwritten_bans = std::vector<std::string>(overwritten.begin(), overwritten.end());
  }

  if (selection.servers) {
    std::optional<std::vector<facenap::RedirectTarget>> redirects;
    if (prepared.imported_config) redirects = prepared.imported_config->redirect.targets;
    auto plan = facenap_review::plan_imported_links(*selection.servers, prepared.effective.server_fqdn, redirects, database);
    if (!plan) return std::unexpected(AdminImportError::of_import(std::move(plan.error())));
    prepared.links = std::move(*plan);
  }

  // The review takes the rows of users not imported rather than copying them (a folder can
  // refuse every one of its users); the screening keeps the rest.
  std::vector<facenap_review::NotImportedUser> not_imported_users;
  if (prepared.users) not_imported_users = std::move(prepared.users->not_imported);
  facenap_review::PreviewParts parts;
  parts.settings_plan = prepared.settings_plan ? &*prepared.settings_plan : nullptr;
  parts.imported_config = prepared.imported_config ? &*prepared.imported_config : nullptr;
  parts.users = prepared.users ? &*prepared.users : nullptr;
  parts.overwritten_bans = prepared.overwritten_bans ? &*prepared.overwritten_bans : nullptr;
  parts.replaced_channels = prepared.channel_merge ? &prepared.channel_merge->replaced_names : nullptr;
  parts.links = prepared.links ? &*prepared.links : nullptr;
  auto preview = facenap_review::build_import_preview(selection, parts);
  if (!preview) return std::unexpected(AdminImportError::of_import(std::move(preview.error())));
  prepared.preview = std::move(*preview);
  if (prepared.preview.users) prepared.preview.users->not_imported = std::move(not_imported_users);
  prepared.selection = std::move(selection);
  return prepared;
}

std::expected<ComputedPreview, AdminImportError> compute_import_preview(
    const std::string& folder, const facenap::ImportFolderListing& listing, const facenap_review::ImportTargets& targets,
    const facenap_review::ChannelChoice& channels, const db::MainDatabase& database, std::int64_t now) {
  const facenap_review::ChannelChoice spelled =
      targets.contains(admin::ImportTarget::Channels) ? choice_as_written(folder, listing, channels) : channels;
  const facenap::ImportFileChoice choice = facenap_import::selection_file_choice(targets, spelled, listing);
  auto files = facenap::read_selected_import_files(folder, listing, choice);
  if (!files) return std::unexpected(AdminImportError::of_folder(files.error()));
  auto selection = facenap_review::load_selected_facenap_source(*files, targets, channels, now);
  if (!selection) return std::unexpected(std::move(selection.error()));
  auto prepared = prepare_facenap_import(std::move(*selection), database);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  ComputedPreview computed{std::move(*files), std::move(*prepared), {}};
  computed.summary = build_preview_summary(computed.prepared);
  return computed;
}

import_review::ConfirmedPreview build_preview_summary(const PreparedImport& prepared) {
  import_review::ConfirmedPreview summary;
  const ImportPreview& preview = prepared.preview;
  if (preview.settings) summary.settings = preview.settings->overwritten;
  if (preview.users) {
    for (const auto& user : preview.users->overwritten) {
      summary.users.push_back({user.name, static_cast<std::uint8_t>(user.level)});
    }
    summary.not_imported_users.reserve(preview.users->not_imported.size());
    for (const auto& row : preview.users->not_imported) summary.not_imported_users.push_back(row.line);
  }
  if (preview.bans) summary.bans = preview.bans->overwritten;
  if (preview.channels) summary.channels = preview.channels->overwritten;
  if (preview.links) summary.links = preview.links->overwritten;
  return summary;
}

}  // namespace korvane::import_preparation
