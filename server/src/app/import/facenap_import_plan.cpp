#include "app/import/facenap_import_plan.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/import/import_selection.hpp"
#include "app/import/import_target_capture.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "name_key.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::facenap_import {
namespace {

using facenap::FaceNapImportError;
using Kind = facenap::FaceNapImportErrorKind;

constexpr std::string_view kChannelCountWarning = "max-channels-total-at-most-registered-channels";

std::vector<facenap::ImportedLinkSummary> link_summaries(std::span<const facenap::FaceNapLinkedServer> servers) {
  std::vector<facenap::ImportedLinkSummary> summaries;
  for (const facenap::FaceNapLinkedServer& server : servers) {
    summaries.push_back({server.host + ":" + std::to_string(server.port), server.relink_seconds.has_value()});
  }
  return summaries;
}

ConfigImportSummary summarize(const facenap::FaceNapConfigImport& mapped, const facenap::ImportAssembly& assembly,
                              const FaceNapImportPlan& plan) {
  std::set<std::string> merged(plan.target.filename_block_rules.begin(), plan.target.filename_block_rules.end());
  merged.insert(plan.filename_block_rules.begin(), plan.filename_block_rules.end());
  ConfigImportSummary summary;
  summary.imported_keys = mapped.imported_keys;
  summary.listen_endpoints = mapped.listen_endpoints;
  summary.dropped_port_words = mapped.dropped_port_words;
  summary.max_hot_list_unlimited = mapped.max_hot_list_unlimited;
  summary.client_block_rules = mapped.client_block_rules;
  summary.force_enter_rules = assembly.counts.force_enter_rules;
  summary.registered_channels_to_create = assembly.counts.channels_to_create;
  summary.user_id_blacklist_fragments = mapped.user_id_blacklist_fragments.size();
  summary.password_denylist_entries = mapped.password_deny_list.size();
  summary.filename_block_pieces = mapped.filename_block_pieces.size();
  summary.filename_block_rules = mapped.filename_block_rules;
  summary.filename_block_merged_rules = merged.size();
  summary.points_kept_target_values = assembly.points_kept_target_values;
  summary.hidden_notice_modes = mapped.log.hidden_notice_modes.size();
  summary.user_mode_discarded_tokens = mapped.log.discarded_user_mode_tokens;
  summary.user_mode_discarded_state_bits.assign(mapped.log.discarded_user_mode_state_bits.begin(),
                                                mapped.log.discarded_user_mode_state_bits.end());
  summary.redirect_enabled = mapped.redirect.redirect_enabled;
  summary.meta_ports = mapped.redirect.meta_ports.size();
  summary.redirect_list_entries = mapped.redirect.targets.size();
  summary.redirect_list_unmatched = assembly.counts.unmatched_redirect_entries;
  summary.linked_servers = assembly.counts.linked_servers;
  summary.linked_server_redirect_targets = assembly.counts.linked_servers_with_redirect;
  summary.linked_server_auto_reconnect = assembly.counts.linked_servers_reconnecting;
  summary.default_ban_timeout_secs = assembly.settings.default_ban_timeout_secs;
  if (assembly.channel_count_warning) summary.warnings.emplace_back(kChannelCountWarning);
  return summary;
}

// The partition over the users, `key_of(i)` giving the name key of the i-th.
template <typename KeyOf>
std::expected<PartitionedUsers, FaceNapImportError> partition_users(
    const facenap::FaceNapUsersFile& users_file, std::span<const facenap::FaceNapUserRecord> users, KeyOf key_of,
    const open_nap_settings::OpenNapSettings& planned, const std::vector<std::string>& blacklist) {
  std::set<std::string, std::less<>> reserved;
  reserved.insert(encoding::lowercase_chars(planned.console_username));
  reserved.insert(encoding::lowercase_chars(planned.login_message_sender));
  for (const std::string_view word : user_lookup::reserved_words()) reserved.emplace(word);
  for (const std::string& name : planned.role_display_names) reserved.insert(encoding::lowercase_chars(name));

  PartitionedUsers partitioned;
  for (std::size_t i = 0; i < users.size(); ++i) {
    const facenap::FaceNapUserRecord& user = users[i];
    const bool is_reserved =
        reserved.contains(key_of(i)) ||
        (planned.user_id_blacklist_enabled && policy_lists::user_id_holds_fragment(blacklist, users_file.name_of(user)));
    if (is_reserved) {
      partitioned.reserved_name_lines.push_back(user.line);
    } else if (user.level > kHighestImportedLevel) {
      return std::unexpected(FaceNapImportError::of(Kind::Persistence, "invalid stored account"));
    } else if (!planned.leech_history_persistence && user.level == 0) {
      partitioned.cleared_leech_activity_lines.push_back(user.line);
    }
  }
  return partitioned;
}

}  // namespace

std::expected<FaceNapImportPlan, FaceNapImportError> plan_facenap_settings(const FaceNapSource& source,
                                                                            import_target::ImportTargetSnapshot target) {
  return plan_facenap_settings(source.settings, source.linked_servers, std::move(target));
}

std::expected<FaceNapImportPlan, FaceNapImportError> plan_facenap_settings(
    const facenap::FaceNapConfigImport& mapped, std::span<const facenap::FaceNapLinkedServer> linked_servers,
    import_target::ImportTargetSnapshot target) {
  facenap::AssemblyInput input{
      .settings = mapped.settings,
      .channels = mapped.channels,
      .rating = mapped.rating,
      .redirect_targets = mapped.redirect.targets,
      .linked_servers = link_summaries(linked_servers),
  };
  auto assembly = facenap::assemble_import_result(std::move(input), target);
  if (!assembly) return std::unexpected(FaceNapImportError::config(facenap::config_value_refusal(assembly.error())));

  FaceNapImportPlan plan;
  plan.target = std::move(target);
  plan.user_id_blacklist = first_occurrences(mapped.user_id_blacklist_fragments);
  plan.password_deny_list = first_occurrences(mapped.password_deny_list);
  plan.filename_block_rules = first_occurrences(mapped.filename_block_pieces);
  plan.link_settings = plan.target.link_settings;
  plan.link_settings.hub_mode = mapped.link.hub_mode;
  plan.link_settings.sync_registered = mapped.link.sync_registered;
  plan.link_settings.sync_bans = mapped.link.sync_bans;
  plan.link_settings.accept_remote_users = mapped.link.accept_remote_users;
  plan.link_settings.redirect_enabled = mapped.redirect.redirect_enabled;
  plan.link_settings.meta_ports = mapped.redirect.meta_ports;
  plan.summary = summarize(mapped, *assembly, plan);
  plan.assembly = std::move(*assembly);
  return plan;
}

std::expected<FaceNapImportPlan, FaceNapImportError> plan_facenap_import_on_defaults(const FaceNapSource& source) {
  return plan_facenap_settings(source, import_target::default_import_target_snapshot());
}

std::vector<std::uint64_t> reserved_name_lines_of(const FaceNapSource& source, const FaceNapImportPlan& plan) {
  auto partitioned = partition_reserved_import_users(source, plan.assembly.settings, plan.user_id_blacklist);
  return partitioned ? std::move(partitioned->reserved_name_lines) : std::vector<std::uint64_t>{};
}

std::expected<FaceNapImportPlan, FaceNapImportError> plan_facenap_import(const FaceNapSource& source,
                                                                          const db::MainDatabase& target) {
  auto snapshot = read_import_target_snapshot(target);
  if (!snapshot) return std::unexpected(snapshot.error());
  auto plan = plan_facenap_settings(source, std::move(*snapshot));
  if (!plan) return plan;
  if (auto blacklist = build_import_user_id_blacklist(target, source.settings.user_id_blacklist_fragments);
      !blacklist) {
    return std::unexpected(std::move(blacklist.error()));
  }
  auto partitioned = partition_reserved_import_users(source, plan->assembly.settings, plan->user_id_blacklist);
  if (!partitioned) return std::unexpected(partitioned.error());
  plan->reserved_name_lines = std::move(partitioned->reserved_name_lines);
  plan->cleared_leech_activity_lines = std::move(partitioned->cleared_leech_activity_lines);
  const std::set<std::uint64_t> reserved(plan->reserved_name_lines.begin(), plan->reserved_name_lines.end());
  for (const facenap::FaceNapUserRecord& user : source.users) {
    if (!reserved.contains(user.line) && needs_two_byte_user_names(source.users_file.name_of(user))) {
      plan->two_byte_name_lines.push_back(user.line);
    }
  }
  if (!plan->two_byte_name_lines.empty()) plan->assembly.settings.allow_two_byte_username = true;
  return plan;
}

bool needs_two_byte_user_names(std::string_view name) {
  return !accounts::validate_user_name(name, accounts::UserNameMode::Ascii) &&
         accounts::validate_user_name(name, accounts::UserNameMode::Extended);
}

std::expected<PartitionedUsers, FaceNapImportError> partition_reserved_import_users(
    const FaceNapSource& source, const open_nap_settings::OpenNapSettings& planned,
    const std::vector<std::string>& blacklist) {
  return partition_reserved_import_users(source.users_file, source.users, planned, blacklist);
}

std::expected<PartitionedUsers, FaceNapImportError> partition_reserved_import_users(
    const facenap::FaceNapUsersFile& users_file, std::span<const facenap::FaceNapUserRecord> users,
    const open_nap_settings::OpenNapSettings& planned, const std::vector<std::string>& blacklist) {
  return partition_users(
      users_file, users, [&](std::size_t i) { return encoding::lowercase_chars(users_file.name_of(users[i])); },
      planned, blacklist);
}

std::expected<PartitionedUsers, FaceNapImportError> partition_reserved_import_users(
    const facenap::FaceNapUsersFile& users_file, std::span<const facenap::FaceNapUserRecord> users,
    std::span<const std::string> name_keys, const open_nap_settings::OpenNapSettings& planned,
    const std::vector<std::string>& blacklist) {
  return partition_users(
      users_file, users, [&](std::size_t i) -> const std::string& { return name_keys[i]; }, planned, blacklist);
}

}  // namespace korvane::facenap_import
