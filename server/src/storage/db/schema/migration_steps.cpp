#include "storage/db/schema/migration_steps.hpp"

#include <sqlite3.h>

#include <array>
#include <initializer_list>
#include <string>

#include "storage/db/schema/migration_names.hpp"
#include "storage/db/schema/migration_statements.hpp"
#include "storage/db/schema/reserved_name_keys.hpp"
#include "storage/db/schema/runtime_document_upgrades.hpp"
#include "storage/db/schema/schema_checks.hpp"
#include "storage/db/schema/schema_forms.hpp"
#include "storage/db/schema/schema_queries.hpp"
#include "storage/db/schema/schema_verification.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "settings/documents/point_settings.hpp"

namespace korvane::db::schema {
namespace {

using StepResult = std::expected<void, StoreError>;
using StepAction = StepResult (*)(MigrationRun&);

constexpr std::string_view kPointsSection = "points";
constexpr std::int64_t kDefaultMaxChannelsPerUser = 10;
constexpr std::int64_t kDefaultMaxChannelsTotal = 100;


[[nodiscard]] StepResult run_statement(MigrationRun& run, const sql::StepStatement& statement,
                         std::initializer_list<SqlValue> values = {}) {
  if (statement.form == sql::Form::batch) {
    if (auto done = execute_batch(run.connection, statement.text); !done) {
      return std::unexpected(StoreError(std::move(done.error())));
    }
    return {};
  }
  if (auto done = execute_statement(run.connection, statement.text, values); !done) {
    return std::unexpected(StoreError(std::move(done.error())));
  }
  return {};
}

// A step that runs its statements in order, without parameters.
template <const sql::StepStatement&... Statements>
[[nodiscard]] StepResult statements(MigrationRun& run) {
  StepResult result;
  ((result = run_statement(run, Statements)) && ...);
  return result;
}

[[nodiscard]] StepResult nothing_to_do(MigrationRun&) { return {}; }

// Steps 3, 7 and 56: the stored runtime document, when there is one, is rewritten by `upgrade`;
// a document that does not read refuses the database.
template <std::optional<std::string> (*Upgrade)(std::string_view)>
[[nodiscard]] StepResult rewrite_runtime_document(MigrationRun& run) {
  auto stored = absent_when_no_row(read_runtime_settings_json(run.connection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return {};
  auto rewritten = Upgrade(***stored);
  if (!rewritten) return std::unexpected(invalid_schema());
  auto written = as_store_result(write_runtime_settings_json(run.connection, *rewritten));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

[[nodiscard]] StepResult step5_channel_membership(MigrationRun& run) {
  if (auto done = run_statement(run, sql::v05_s1); !done) return done;
  return run_statement(run, sql::v05_s2, {kDefaultMaxChannelsPerUser, kDefaultMaxChannelsTotal});
}

[[nodiscard]] StepResult step8_user_state(MigrationRun& run) {
  if (auto done = run_statement(run, sql::v08_s1); !done) return done;
  auto copied = execute_statement(run.connection, sql::v08_s2.text);
  if (!copied) {
    // A user row that cannot get its state row means a damaged account table.
    if (copied.error().primary_code == SQLITE_CONSTRAINT) return std::unexpected(invalid_schema());
    return std::unexpected(StoreError(std::move(copied.error())));
  }
  return {};
}

[[nodiscard]] StepResult step20_point_ledger(MigrationRun& run) {
  if (auto done = run_statement(run, sql::v20_s1); !done) return done;
  if (auto done = run_statement(run, sql::v20_s2,
                                {kPointsSection, open_nap_settings::kDefaultPointSettingsJson});
      !done) {
    return done;
  }
  return run_statement(run, sql::v20_s3);
}

[[nodiscard]] StepResult step23_point_balance_only(MigrationRun& run) {
  auto stored = absent_when_no_row(read_table_definition(run.connection, DefinedTable::point_accounts));
  if (!stored) return std::unexpected(std::move(stored.error()));
  const bool current = *stored && **stored && ***stored == sql::v23_s2.text;
  if (!current) {
    if (auto done = statements<sql::v23_s1, sql::v23_s2, sql::v23_s3, sql::v23_s4>(run); !done) {
      return done;
    }
  }
  return run_statement(run, sql::v23_s5);
}

[[nodiscard]] std::expected<bool, StoreError> channel_has_column(MigrationRun& run, std::string_view column) {
  return table_has_column(run.connection, "registered_channels", column);
}

// Steps 24 and 27: a column that is already there is verified instead of added.
template <const sql::StepStatement& Alter, std::int64_t Version>
[[nodiscard]] StepResult add_channel_column(MigrationRun& run) {
  auto present = channel_has_column(run, forms::added_column_name(Alter));
  if (!present) return std::unexpected(std::move(present.error()));
  return *present ? verify_after_step(run.connection, Version) : run_statement(run, Alter);
}

[[nodiscard]] StepResult step25_channel_bans(MigrationRun& run) {
  auto exists = as_store_result(table_exists(run.connection, ProbedTable::channel_bans));
  if (!exists) return std::unexpected(std::move(exists.error()));
  return *exists ? verify_after_step(run.connection, 25) : run_statement(run, sql::v25_s1);
}

[[nodiscard]] StepResult step26_channel_modes(MigrationRun& run) {
  auto moderated = channel_has_column(run, "is_moderated");
  if (!moderated) return std::unexpected(std::move(moderated.error()));
  auto changeable = channel_has_column(run, "is_topic_changeable");
  if (!changeable) return std::unexpected(std::move(changeable.error()));
  if (*moderated && *changeable) return verify_after_step(run.connection, 26);
  if (*moderated || *changeable) return std::unexpected(invalid_schema());  // half applied
  return run_statement(run, sql::v26_s1);
}

[[nodiscard]] StepResult step28_friend_accounts(MigrationRun& run) {
  auto exists = as_store_result(table_exists(run.connection, ProbedTable::friend_accounts));
  if (!exists) return std::unexpected(std::move(exists.error()));
  auto table = *exists ? require_table_columns(run.connection, "friend_accounts", {"account_id"})
                       : run_statement(run, sql::v28_s1);
  if (!table) return table;
  const std::array<std::pair<std::string_view, const sql::StepStatement*>, 2> triggers{{
      {"friend_accounts_after_insert", &sql::v28_s2},
      {"friend_accounts_after_delete", &sql::v28_s3},
  }};
  for (const auto& [name, create] : triggers) {
    auto present = as_store_result(trigger_exists(run.connection, name));
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) continue;
    if (auto done = run_statement(run, *create); !done) return done;
  }
  return {};
}

[[nodiscard]] StepResult step30_credential_encoding(MigrationRun& run) {
  auto stored = absent_when_no_row(read_table_definition(run.connection, DefinedTable::user_link_sync));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored || ***stored != sql::v16_s1.text) {
    return std::unexpected(invalid_schema());
  }
  return run_statement(run, sql::v30_s1);
}

[[nodiscard]] StepResult step34_announcement_sender_key(MigrationRun& run) {
  if (auto moved = record_announcement_sender_key(run.connection); !moved) return moved;
  return run_statement(run, sql::v34_s1);
}

[[nodiscard]] StepResult step35_role_label_reservation(MigrationRun& run) {
  if (auto moved = record_role_reserved_keys(run.connection); !moved) return moved;
  return run_statement(run, sql::v35_s1);
}

[[nodiscard]] StepResult step57_max_sessions_ceiling(MigrationRun& run) {
  auto stored = absent_when_no_row(read_runtime_settings_json(run.connection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return {};
  auto clamped = clamp_runtime_max_sessions(***stored);
  if (!clamped) return std::unexpected(invalid_schema());
  auto written = as_store_result(write_runtime_settings_json(run.connection, clamped->text));
  if (!written) return std::unexpected(std::move(written.error()));
  if (clamped->capped) run.capped_max_sessions = clamped->previous_max_sessions;
  return {};
}

[[nodiscard]] StepResult step59_link_network_build(MigrationRun& run) {
  auto present = table_has_column(run.connection, "linked_servers", "network_build");
  if (!present) return std::unexpected(std::move(present.error()));
  return *present ? StepResult() : run_statement(run, sql::v59_s1);
}

[[nodiscard]] StepResult step60_point_negative_limit(MigrationRun& run) {
  auto stored = absent_when_no_row(read_settings_section_json(run.connection, kPointsSection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && **stored) {
    auto rewritten = open_nap_settings::upgrade_point_settings_v60(***stored);
    if (!rewritten) return std::unexpected(invalid_schema());
    if (auto done = run_statement(run, sql::v60_s1, {*rewritten, kPointsSection}); !done) {
      return done;
    }
  }
  return run_statement(run, sql::v60_s2);
}

// Steps 61 and 65: create the table only when sqlite_schema does not hold it yet.
template <CountedTable Table, const sql::StepStatement& Create>
[[nodiscard]] StepResult create_table_once(MigrationRun& run) {
  auto count = as_store_result(count_schema_table(run.connection, Table));
  if (!count) return std::unexpected(std::move(count.error()));
  return *count == 1 ? StepResult() : run_statement(run, Create);
}

[[nodiscard]] StepResult step63_last_seen_unification(MigrationRun& run) {
  auto activity_tables = as_store_result(count_schema_table(run.connection, CountedTable::user_activity));
  if (!activity_tables) return std::unexpected(std::move(activity_tables.error()));
  auto has_last_ip = table_has_column(run.connection, "user_link_sync", "last_ip");
  if (!has_last_ip) return std::unexpected(std::move(has_last_ip.error()));
  if (*has_last_ip) {
    if (auto done = run_statement(run, sql::v63_s1); !done) return done;
  }
  auto has_ipv6 = table_has_column(run.connection, "user_link_sync", "last_ipv6");
  if (!has_ipv6) return std::unexpected(std::move(has_ipv6.error()));
  if (!*has_ipv6) {
    if (auto done = run_statement(run, sql::v63_s2); !done) return done;
  }
  if (*activity_tables != 1) return {};
  auto has_visits = table_has_column(run.connection, "user_activity", "last_visit_utc");
  if (!has_visits) return std::unexpected(std::move(has_visits.error()));
  if (*has_visits) {
    if (auto done = run_statement(run, sql::v63_s3); !done) return done;
  }
  return run_statement(run, sql::v63_s4);
}

[[nodiscard]] StepResult step64_metric_kpi_columns(MigrationRun& run) {
  for (const auto& add : forms::kMetricIndicatorColumns) {
    auto present = table_has_column(run.connection, "metric_buckets", forms::added_column_name(add));
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present) continue;
    if (auto done = run_statement(run, add); !done) return done;
  }
  return {};
}

constexpr std::array<StepAction, kCurrentSchemaLevel> kSteps{
    statements<sql::v01_s1>,
    statements<sql::v02_s1>,
    rewrite_runtime_document<upgrade_runtime_document_v3>,
    statements<sql::v04_s1>,
    step5_channel_membership,
    statements<sql::v06_s1>,
    rewrite_runtime_document<upgrade_runtime_document_v7>,
    step8_user_state,
    statements<sql::v09_s1, sql::v09_s2>,
    statements<sql::v10_s1, sql::v10_s2>,
    statements<sql::v11_s1>,
    statements<sql::v12_s1, sql::v12_s2, sql::v12_s3, sql::v12_s4>,
    statements<sql::v13_s1, sql::v13_s2, sql::v13_s3, sql::v13_s4, sql::v13_s5, sql::v13_s6,
               sql::v13_s7, sql::v13_s8>,
    statements<sql::v14_s1>,
    statements<sql::v15_s1, sql::v15_s2, sql::v15_s3, sql::v15_s4>,
    statements<sql::v16_s1, sql::v16_s2, sql::v16_s3, sql::v16_s4>,
    statements<sql::v17_s1, sql::v17_s2, sql::v17_s3, sql::v17_s4, sql::v17_s5, sql::v17_s6>,
    statements<sql::v18_s1, sql::v18_s2, sql::v18_s3, sql::v18_s4, sql::v18_s5, sql::v18_s6,
               sql::v18_s7>,
    statements<sql::v19_s1, sql::v19_s2, sql::v19_s3, sql::v19_s4, sql::v19_s5>,
    step20_point_ledger,
    nothing_to_do,
    nothing_to_do,
    step23_point_balance_only,
    add_channel_column<sql::v24_s1, 24>,
    step25_channel_bans,
    step26_channel_modes,
    add_channel_column<sql::v27_s1, 27>,
    step28_friend_accounts,
    statements<sql::v29_s1, sql::v29_s2, sql::v29_s3, sql::v29_s4, sql::v29_s5, sql::v29_s6,
               sql::v29_s7, sql::v29_s8, sql::v29_s9, sql::v29_s10, sql::v29_s11>,
    step30_credential_encoding,
    statements<sql::v31_s1>,
    statements<sql::v32_s1>,
    statements<sql::v33_s1>,
    step34_announcement_sender_key,
    step35_role_label_reservation,
    statements<sql::v36_s1>,
    statements<sql::v37_s1>,
    statements<sql::v38_s1>,
    statements<sql::v39_s1, sql::v39_s2>,
    statements<sql::v40_s1>,
    statements<sql::v41_s1, sql::v41_s2>,
    statements<sql::v42_s1>,
    statements<sql::v43_s1>,
    statements<sql::v44_s1, sql::v44_s2>,
    statements<sql::v45_s1, sql::v45_s2>,
    statements<sql::v46_s1>,
    statements<sql::v47_s1>,
    statements<sql::v48_s1>,
    statements<sql::v49_s1>,
    statements<sql::v50_s1>,
    statements<sql::v51_s1, sql::v51_s2>,
    statements<sql::v52_s1>,
    statements<sql::v53_s1>,
    statements<sql::v54_s1, sql::v54_s2, sql::v54_s3>,
    statements<sql::v55_s1>,
    rewrite_runtime_document<drop_winmx_runtime_keys>,
    step57_max_sessions_ceiling,
    nothing_to_do,
    step59_link_network_build,
    step60_point_negative_limit,
    create_table_once<CountedTable::guild_peers, sql::v61_s1>,
    statements<sql::v62_s1>,
    step63_last_seen_unification,
    step64_metric_kpi_columns,
    create_table_once<CountedTable::user_online_rates, sql::v65_s1>,
    statements<sql::v66_s1, sql::v66_s2, sql::v66_s3, sql::v66_s4, sql::v66_s5, sql::v66_s6, sql::v66_s7, sql::v66_s8, sql::v66_s9, sql::v66_s10, sql::v66_s11, sql::v66_s12, sql::v66_s13, sql::v66_s14, sql::v66_s15, sql::v66_s16, sql::v66_s17, sql::v66_s18, sql::v66_s19, sql::v66_s20, sql::v66_s21, sql::v66_s22, sql::v66_s23, sql::v66_s24, sql::v66_s25, sql::v66_s26>,
    statements<sql::v67_s1, sql::v67_s2, sql::v67_s3, sql::v67_s4, sql::v67_s5, sql::v67_s6, sql::v67_s7, sql::v67_s8, sql::v67_s9, sql::v67_s10, sql::v67_s11, sql::v67_s12, sql::v67_s13, sql::v67_s14, sql::v67_s15, sql::v67_s16, sql::v67_s17, sql::v67_s18, sql::v67_s19, sql::v67_s20, sql::v67_s21, sql::v67_s22, sql::v67_s23, sql::v67_s24, sql::v67_s25, sql::v67_s26, sql::v67_s27>,
    statements<sql::v68_s1>,
    statements<sql::v69_s1>,
    statements<sql::v70_s1>,
    statements<sql::v71_s1>,
};

}  // namespace

std::expected<void, StoreError> apply_migration_step(MigrationRun& run, std::int64_t version) {
  if (version < 1 || version > kCurrentSchemaLevel) return std::unexpected(invalid_schema());
  return kSteps[static_cast<std::size_t>(version - 1)](run);
}

}  // namespace korvane::db::schema
