#include "app/import/import_settings_apply.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "links/persistence/linked_server_admin.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "settings/log_output/log_output_settings.hpp"
#include "settings/store/settings_save.hpp"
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
using Step = std::expected<void, FaceNapImportError>;
namespace links = server_link_persistence;

// Without a reconnect interval a linked server is stored with reconnection off and this one.
constexpr std::int64_t kDefaultReconnectSeconds = 60;

std::unexpected<FaceNapImportError> failed(Kind kind, std::string cause) {
  return std::unexpected(FaceNapImportError::of(kind, std::move(cause)));
}
std::unexpected<FaceNapImportError> changed(std::string_view step) {
  return std::unexpected(FaceNapImportError::target_changed(std::string(step)));
}

// Step 1: the stored settings must be the reviewed ones; a target that had none on both sides
// gets the defaults for the imported server name first. The result is the revision to save on.
std::expected<std::int64_t, FaceNapImportError> settle_server_settings(const FaceNapImportPlan& plan,
                                                                       const db::MainDatabase& target) {
  const auto& reviewed = plan.target;
  auto stored = open_nap_settings::read_open_nap_settings(target);
  if (!stored) return failed(Kind::Settings, std::string(stored.error().message()));
  if (!*stored && !reviewed.server_settings) {
    auto bootstrapped =
        open_nap_settings::load_or_bootstrap_open_nap_settings(target, plan.assembly.settings.server_fqdn);
    if (!bootstrapped) return failed(Kind::Settings, std::string(bootstrapped.error().message()));
    return bootstrapped->revision;
  }
  if (!*stored || !reviewed.server_settings || (*stored)->settings != *reviewed.server_settings ||
      (*stored)->revision != reviewed.server_settings_revision) {
    return changed("open-nap-settings");
  }
  return (*stored)->revision;
}

// Step 2: the planned channels are added behind the stored ones in one list write; the
// assembly never plans a channel the target already has (such a force-enter channel takes the
// stored one's name instead).
Step write_registered_channels(const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto stored = channel::load_registered_channels(target);
  if (!stored) return failed(Kind::Channels, std::string(stored.error().message()));
  if (stored->channels != plan.target.registered_channels) return changed("registered-channels");
  if (plan.assembly.channels_to_create.empty()) return {};
  std::vector<channel::RegisteredChannel> channels = stored->channels;
  channels.insert(channels.end(), plan.assembly.channels_to_create.begin(), plan.assembly.channels_to_create.end());
  auto replaced = channel::replace_registered_channels(target, stored->revision, channels);
  if (!replaced) return failed(Kind::Channels, std::string(replaced.error().message()));
  return {};
}

// Step 3: the settings record and the channel policy saved together; the anonymous user cap is
// the stored one whatever the plan holds.
Step save_settings_and_policy(const FaceNapImportPlan& plan, const db::MainDatabase& target,
                              std::int64_t settings_revision) {
  auto policy = channel::load_channel_runtime_policy(target);
  if (!policy) return failed(Kind::Channels, std::string(policy.error().message()));
  if (*policy != plan.target.channel_runtime_policy) return changed("channel-policy");
  const channel::ChannelRuntimePolicy& planned = plan.assembly.channel_policy;
  const open_nap_settings::ChannelPolicyValues values{
      .allow_dynamic_create = planned.allow_dynamic_create,
      .max_channels_per_user = planned.max_channels_per_user,
      .max_channels_total = planned.max_channels_total,
      .max_channel_public_bytes = planned.max_channel_public_bytes,
      .anonymous_leech_identity = planned.anonymous_leech_identity,
      .anonymous_user_cap = policy->anonymous_user_cap,
  };
  auto saved = open_nap_settings::save_open_nap_settings_and_channel_policy(
      target, static_cast<std::uint64_t>(settings_revision), plan.assembly.settings, kImportUpdatedBy,
      policy->revision, values);
  if (!saved) return failed(Kind::Settings, std::string(saved.error().message()));
  return {};
}

// Steps 4 to 6: the three lists replaced whole, without a comparison.
Step replace_lists(const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto blacklist = policy_lists::empty_user_id_blacklist(target);
  if (auto replaced = policy_lists::replace_user_id_blacklist(blacklist, plan.user_id_blacklist); !replaced) {
    return failed(Kind::UserIdBlacklist, std::string(policy_lists::user_id_blacklist_message(replaced.error())));
  }
  auto denylist = policy_lists::empty_password_denylist(target);
  if (auto replaced = policy_lists::replace_password_denylist(denylist, plan.password_deny_list); !replaced) {
    return failed(Kind::PasswordDenyList, std::string(policy_lists::password_denylist_message(replaced.error())));
  }
  auto rules = filename_blocklist::load_filename_block_rules(target);
  if (!rules) return failed(Kind::FilenameBlockList, rules.error().display());
  auto current = filename_blocklist::snapshot_filename_block_rules(*rules);
  if (!current) return failed(Kind::FilenameBlockList, current.error().display());
  auto replaced = filename_blocklist::replace_filename_block_rules(*rules, current->revision, plan.filename_block_rules);
  if (!replaced) return failed(Kind::FilenameBlockList, replaced.error().display());
  return {};
}

// Step 7: the section revision alone does not count as a change.
Step write_points(const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto stored = points::read_point_settings(target);
  if (!stored) return failed(Kind::Points, std::string(stored.error().message()));
  if (stored->settings != plan.target.point_settings) return changed("points");
  auto saved = points::save_point_settings(target, stored->revision, plan.assembly.point_settings);
  if (!saved) return failed(Kind::Points, std::string(saved.error().message()));
  return {};
}

// Step 8. The linked-server table must be empty when the target was never configured or when
// the import brings linked servers of its own.
Step write_links(const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto stored = links::load_server_link_settings(target);
  if (!stored) return failed(Kind::LinkSettings, stored.error().message());
  if (*stored != plan.target.link_settings) return changed("link-settings");
  const links::LinkedServerRepository repository{target, nullptr};
  if (!plan.target.server_settings || !source.linked_servers.empty()) {
    auto count = links::count_linked_servers(repository);
    if (!count) return failed(Kind::LinkSettings, count.error().message());
    if (*count > 0) return changed("linked-servers");
  }
  if (auto stored_now = links::store_server_link_settings(target, plan.link_settings, nullptr); !stored_now) {
    return failed(Kind::LinkSettings, stored_now.error().message());
  }
  for (const facenap::FaceNapLinkedServer& server : source.linked_servers) {
    links::CreateLinkedServerRequest row = linked_server_row(server);
    row.redirect_target = imported_link_is_redirect_target(server, source.settings.redirect.targets);
    if (auto created = links::create_linked_server(repository, row, false); !created) {
      return failed(Kind::LinkSettings, created.error().message());
    }
  }
  return {};
}

// Step 9: without an imported key the stored one stays.
Step write_cryptid(const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto stored = admin_facenap_compat::load_facenap_cryptid_settings(target);
  if (!stored) return std::unexpected(store_import_error(stored.error()));
  if (stored->cryptid_login_enabled != plan.target.cryptid_login_enabled ||
      stored->cryptid_key_configured != plan.target.cryptid_key_configured) {
    return changed("facenap-compat");
  }
  auto saved = admin_facenap_compat::save_facenap_compat_settings(
      target, source.settings.link.cryptid_login_enabled, source.settings.cryptid_key, kImportUpdatedBy);
  if (!saved) return std::unexpected(store_import_error(saved.error()));
  return {};
}

// Step 10: the installation sets three switches and the hidden notice modes; the browse switch
// and the diagnostic log's expiry and span stay as stored.
Step write_log_output(const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& target) {
  auto stored = log_settings::load_log_output_settings(target);
  if (!stored) return failed(Kind::LogSettings, stored.error().message());
  const auto& reviewed = plan.target;
  std::optional<std::string> span;
  if (stored->diagnostic_span) span = std::string(log_settings::span_word(*stored->diagnostic_span));
  const std::vector<std::string> hidden(stored->hidden_notice_modes.begin(), stored->hidden_notice_modes.end());
  if (stored->login_logout != reviewed.login_logout || stored->search_requests != reviewed.search_requests ||
      stored->browse != reviewed.browse || stored->file_transfers != reviewed.file_transfers ||
      hidden != reviewed.hidden_notice_modes || stored->diagnostic_expires_at != reviewed.diagnostic_log_expires_at ||
      span != reviewed.diagnostic_log_span) {
    return changed("log-settings");
  }
  const facenap::LogKeys& planned = source.settings.log;
  const log_settings::LogOutputChange change{
      .login_logout = planned.login_logout,
      .search_requests = planned.search_requests,
      .browse = stored->browse,
      .file_transfers = planned.file_transfers,
      .hidden_notice_modes = std::set<std::string>(planned.hidden_notice_modes.begin(), planned.hidden_notice_modes.end()),
      .diagnostic_expires_at = stored->diagnostic_expires_at,
      .diagnostic_span = stored->diagnostic_span,
  };
  auto saved = log_settings::save_log_output_settings(target, static_cast<std::uint64_t>(stored->revision), change,
                                                      kImportUpdatedBy);
  if (!saved) return failed(Kind::LogSettings, saved.error().message());
  return {};
}

std::string dotted(const facenap::Ipv4Octets& octets) {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

links::LinkCompressionMode compression_mode(facenap::LinkCompression compression) {
  switch (compression) {
    case facenap::LinkCompression::Max: return links::LinkCompressionMode::Max;
    case facenap::LinkCompression::Auto: return links::LinkCompressionMode::Auto;
    case facenap::LinkCompression::None: break;
  }
  return links::LinkCompressionMode::None;
}

}  // namespace

links::CreateLinkedServerRequest linked_server_row(const facenap::FaceNapLinkedServer& server) {
  links::CreateLinkedServerRequest row;
  row.hostname = server.host;
  row.port = server.port;
  row.enabled = true;
  row.password = server.my_password;
  row.remote_password = server.remote_password;
  row.authentication = server.authentication ? links::LinkAuthMode::Password : links::LinkAuthMode::Resolve;
  if (server.forced_ip) row.lan_override_ip = dotted(*server.forced_ip);
  row.compression_mode = compression_mode(server.compression);
  row.auto_reconnect = server.relink_seconds.has_value();
  row.reconnect_seconds =
      server.relink_seconds ? static_cast<std::int64_t>(*server.relink_seconds) : kDefaultReconnectSeconds;
  row.comment = server.comment;
  return row;
}

bool imported_link_is_redirect_target(const facenap::FaceNapLinkedServer& server,
                                      std::span<const facenap::RedirectTarget> redirects) {
  const std::string host_port = server.host + ":" + std::to_string(server.port);
  return std::ranges::none_of(
      redirects, [&](const facenap::RedirectTarget& entry) { return entry.host_port == host_port && !entry.check; });
}

FaceNapImportError store_import_error(const db::StoreError& error) {
  if (error.kind() == db::StoreErrorKind::ImportTargetNotEmpty) {
    return FaceNapImportError::target_not_empty(error.level());
  }
  return FaceNapImportError::of(Kind::Persistence, error.message());
}

std::expected<void, FaceNapImportError> apply_import_settings(const FaceNapSource& source,
                                                              const FaceNapImportPlan& plan,
                                                              const db::MainDatabase& target) {
  auto revision = settle_server_settings(plan, target);
  if (!revision) return std::unexpected(std::move(revision.error()));
  if (auto done = write_registered_channels(plan, target); !done) return done;
  if (auto done = save_settings_and_policy(plan, target, *revision); !done) return done;
  if (auto done = replace_lists(plan, target); !done) return done;
  if (auto done = write_points(plan, target); !done) return done;
  if (auto done = write_links(source, plan, target); !done) return done;
  if (auto done = write_cryptid(source, plan, target); !done) return done;
  return write_log_output(source, plan, target);
}

}  // namespace korvane::facenap_import
