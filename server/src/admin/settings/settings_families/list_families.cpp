// The PUTs of the three families whose list lives in a table of its own: user-id-blacklist,
// password-rules and filename-blocklist. Each compares the revision it is given before it
// touches anything, writes the list's rows and the settings sections in one transaction, and
// swaps the running list only after the commit, so a stale request changes neither the stored
// nor the running list. The commit and the swap happen under the list's change lock, which the
// families' reads hold too: the family revision layer compares the client's revision with such
// a read, and a read between the commit and the swap would pair the new record with the old
// list, let a second save from the same revision through and lose the first one's list.

#include <utility>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/family_documents.hpp"
#include "admin/settings/settings_families/family_routes.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "shares/filename_blocklist/filename_block_store.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettings;
using open_nap_settings::OpenNapSettingsError;
using open_nap_settings::OpenNapSettingsErrorKind;
using policy_lists::TextListFailure;

// The record saves the filename-blocklist PUT tries when another family's save moves the record
// revision between its load and its save (the family does not own that revision).
constexpr int kRecordSaveAttempts = 5;

using RowsWriter = std::expected<void, TextListFailure> (*)(db::Connection&, const std::vector<std::string>&);

// One text-list family: its ids, the id of its record change's own refusal (none when the change
// never refuses), its rows and its reply.
struct TextListFamily {
  FamilyIds ids;
  std::string_view change_refusal;
  RowsWriter write_rows;
  AdminResponse (*reply)(const LoadedOpenNapSettings&, const std::vector<std::string>&);
};

using RecordChange = std::function<std::optional<OpenNapSettings>(OpenNapSettings)>;

// What the pool work of a text-list PUT ends in: the saved record and the list, or a reply.
struct ListSaved {
  LoadedOpenNapSettings saved;
  std::vector<std::string> entries;
};

std::expected<ListSaved, AdminResponse> save_text_list_family(const open_nap_settings::OpenNapSettingsControl& control,
                                                              const policy_lists::StoredTextList& list,
                                                              const TextListFamily& family, std::uint64_t revision,
                                                              const std::string& actor, const RecordChange& change,
                                                              std::vector<std::string> given) {
  const auto unavailable = [&] { return std::unexpected(settings_unavailable_response(family.ids.unavailable)); };
  const auto refused = [&](std::string_view id) { return std::unexpected(settings_error_response(422, id)); };
  auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
  if (!loaded) return unavailable();
  auto changed = change(open_nap_settings::clone_open_nap_settings(loaded->settings));
  if (!changed) return refused(family.change_refusal);
  auto entries = policy_lists::checked_text_list_entries(std::move(given));
  if (!entries) return refused(family.ids.invalid);
  auto done = list.with_change_lock([&]() -> std::expected<ListSaved, AdminResponse> {
    // The save compares the revision before any write; the rows go in only after that.
    open_nap_settings::InsideSaveWrite rows = [&](db::Connection& c) -> std::expected<void, OpenNapSettingsError> {
      if (family.write_rows(c, *entries)) return {};
      return std::unexpected(OpenNapSettingsError(OpenNapSettingsErrorKind::Persistence));
    };
    auto saved =
        open_nap_settings::save_and_apply_with_inside_write(control, revision, std::move(*changed), actor, rows);
    if (!saved) {
      if (saved.error().kind() == OpenNapSettingsErrorKind::RevisionConflict) {
        return std::unexpected(revision_conflict_response());
      }
      // The entries were checked before the save: a failed row write is the store's failure.
      return unavailable();
    }
    // Stored, but the running list could not take the entries (a poisoned list): not the document's fault.
    if (!policy_lists::install_text_list_entries(list, *entries)) return unavailable();
    // Read back for the reply; a poisoned list answers the empty one.
    return ListSaved{std::move(*saved), list.entries().value_or(std::vector<std::string>{})};
  });
  if (!done) return unavailable();
  return std::move(*done);
}

rt::Awaitable<AdminResponse> put_text_list_family(AdminRequest request, const policy_lists::StoredTextList* list,
                                                  TextListFamily family, RecordChange change,
                                                  std::vector<std::string> entries) {
  const auto admin = admin_http::authenticated_admin(request);
  const auto revision = parse_if_match_revision(request.headers);
  if (!revision) co_return if_match_required_response();
  if (!list) co_return AdminResponse::empty(500);
  const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(family.ids.unavailable);
  auto job = [control = *control, list, family, revision = *revision, actor = admin->actor(),
              change = std::move(change), entries = std::move(entries)]() mutable {
    return save_text_list_family(control, *list, family, revision, actor, change, std::move(entries));
  };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return settings_unavailable_response(family.ids.unavailable);
  if (!*done) co_return std::move(done->error());
  co_return family.reply((*done)->saved, (*done)->entries);
}

rt::Awaitable<AdminResponse> put_user_id_blacklist_settings(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<UserIdBlacklistDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto handle = request.extension<const UserIdBlacklistHandle>();
  RecordChange change = [enabled = body->enabled](OpenNapSettings copy) -> std::optional<OpenNapSettings> {
    copy.user_id_blacklist_enabled = enabled;
    return copy;
  };
  const TextListFamily family{kUserIdBlacklistIds, kUserIdBlacklistIds.invalid, policy_lists::write_user_id_blacklist_rows,
                              user_id_blacklist_reply};
  co_return co_await put_text_list_family(std::move(request), handle && handle->list ? handle->list.get() : nullptr,
                                          family, std::move(change), std::move(body->fragments));
}

rt::Awaitable<AdminResponse> put_password_rules_settings(AdminRequest request) {
  if (!admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<PasswordRulesSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto handle = request.extension<const PasswordDenyListHandle>();
  RecordChange change = [enabled = body->minimum_length_enabled,
                         length = body->minimum_length](OpenNapSettings copy) -> std::optional<OpenNapSettings> {
    if (length == 0) return std::nullopt;
    copy.password_minimum_length_enabled = enabled;
    copy.password_minimum_length = length;
    return copy;
  };
  const TextListFamily family{kPasswordRulesIds, "invalid_minimum_length", policy_lists::write_password_denylist_rows,
                              password_rules_reply};
  co_return co_await put_text_list_family(std::move(request), handle && handle->list ? handle->list.get() : nullptr,
                                          family, std::move(change), std::move(body->denied_passwords));
}

// The filename block list's rules under its own revision, with the switch saved in the same
// transaction as the rules; the record part is loaded again when another family's save came in
// between. Sets the running switch once both are committed, still under the list's change lock,
// so two saves leave the running switch as the later commit stored it.
filename_blocklist::BlockListResult<filename_blocklist::ReplacedFilenameBlockRules> save_filename_blocklist(
    const open_nap_settings::OpenNapSettingsControl& control, const filename_blocklist::FilenameBlockList& list,
    std::uint64_t list_revision, const FilenameBlocklistSettingsDocument& document, const std::string& actor) {
  using filename_blocklist::FilenameBlockListError;
  const filename_blocklist::FilenameRulesStore store =
      [&](const std::vector<filename_blocklist::FilenameBlockRule>& rules) -> filename_blocklist::BlockListResult<void> {
    open_nap_settings::InsideSaveWrite rows = [&rules](db::Connection& c) -> std::expected<void, OpenNapSettingsError> {
      if (filename_blocklist::write_filename_block_rows(c, rules)) return {};
      return std::unexpected(OpenNapSettingsError(OpenNapSettingsErrorKind::Persistence));
    };
    for (int attempt = 0; attempt < kRecordSaveAttempts; ++attempt) {
      auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
      if (!loaded) break;
      OpenNapSettings copy = open_nap_settings::clone_open_nap_settings(loaded->settings);
      copy.filename_blocklist_enabled = document.enabled;
      auto saved = open_nap_settings::save_and_apply_with_inside_write(
          control, static_cast<std::uint64_t>(loaded->revision), std::move(copy), actor, rows);
      if (saved) {
        // The handle's clones share one live switch.
        filename_blocklist::FilenameBlockList running = list;
        running.set_enabled(document.enabled);
        return {};
      }
      if (saved.error().kind() != OpenNapSettingsErrorKind::RevisionConflict) break;
    }
    return std::unexpected(FilenameBlockListError::of(FilenameBlockListError::Kind::Storage));
  };
  return filename_blocklist::replace_filename_block_rules_with(list, list_revision, document.rules, store);
}

rt::Awaitable<AdminResponse> put_filename_blocklist_settings(AdminRequest request) {
  using Kind = filename_blocklist::FilenameBlockListError::Kind;
  const auto admin = admin_http::authenticated_admin(request);
  if (!admin) co_return AdminResponse::empty(401);
  auto body = admin_http::read_json_body<FilenameBlocklistSettingsDocument>(request);
  if (!body) co_return std::move(body.error());
  const auto revision = parse_if_match_revision(request.headers);
  if (!revision) co_return if_match_required_response();
  const auto list = request.extension<const filename_blocklist::FilenameBlockList>();
  if (!list) co_return AdminResponse::empty(500);
  const auto control = request.extension<const open_nap_settings::OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(kFilenameBlocklistIds.unavailable);
  const bool enabled = body->enabled;
  auto job = [control = *control, list, revision = *revision, document = std::move(*body), actor = admin->actor()] {
    return save_filename_blocklist(control, *list, revision, document, actor);
  };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return settings_unavailable_response(kFilenameBlocklistIds.unavailable);
  if (!*done) {
    switch (done->error().kind) {
      case Kind::InvalidRule:
        co_return settings_error_response(400, kFilenameBlocklistIds.invalid);
      case Kind::RuleTooShort:
        co_return settings_error_response(400, "filename_block_rule_too_short");
      case Kind::RevisionConflict:
        co_return revision_conflict_response();
      default:
        co_return settings_unavailable_response(kFilenameBlocklistIds.unavailable);
    }
  }
  filename_blocklist::FilenameBlockRules shown{{}, (*done)->revision};
  for (const auto& text : (*done)->texts) shown.rules.push_back({text, {}});
  co_return filename_blocklist_settings_reply(shown, enabled);
}

}  // namespace

void add_list_family_puts(admin_http::Router& router) {
  router.route(kRouteUserIdBlacklist, "PUT", put_user_id_blacklist_settings);
  router.route(kRoutePasswordRules, "PUT", put_password_rules_settings);
  router.route(kRouteFilenameBlocklist, "PUT", put_filename_blocklist_settings);
}

}  // namespace korvane::admin_settings_families
