#pragma once
// The frame every settings family handler follows: the If-Match revision (and the revision
// layer's form of it), the family error replies, and the load, change and save of the settings
// record on the blocking pool. A handler reads its body first, then If-Match, then loads, runs
// its setters on the copy and saves with the administrator as the sections' last editor.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "admin/listener/http/admin_exchange.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/request_body.hpp"
#include "base/json/writer.hpp"
#include "rt/awaitable.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::admin_settings_families {

inline constexpr std::string_view kSettingsPrefix = "/api/v1/admin/settings/";

// The revision digits of an If-Match text: visible ASCII and tabs only; every leading and
// trailing '"' removed; then at least one digit with at most one leading '+', within 64 bits
// (leading zeros allowed). Anything else, a weak tag, "*" or a list included: none.
std::optional<std::uint64_t> read_revision_text(std::string_view text);

// The first If-Match header read by read_revision_text; none without one.
std::optional<std::uint64_t> parse_if_match_revision(const admin_http::HeaderFields& headers);

// The revision layer's reading: Unicode white space at both ends removed first, then as
// read_revision_text; none without a value.
std::optional<std::uint64_t> parse_revision_value(std::optional<std::string_view> value);

// {"error":"<id>"} with the status.
admin_http::AdminResponse settings_error_response(int status, std::string_view error_id);
// 503 with the family's unavailable id.
admin_http::AdminResponse settings_unavailable_response(std::string_view error_id);
// 412 "revision_conflict".
admin_http::AdminResponse revision_conflict_response();
// 428 "if_match_required".
admin_http::AdminResponse if_match_required_response();

// A reply document: the object opened with the record revision as `revision`, first.
void begin_family_reply(json::Writer& writer, const open_nap_settings::LoadedOpenNapSettings& loaded);
// A reply's members are written with json::write_text, write_bool and write_number.
using json::write_bool;
using json::write_number;
using json::write_text;
// The object closed: 200 with the text (500 should it not be JSON).
admin_http::AdminResponse finish_family_reply(json::Writer& writer);

// A change's refusal of the document: InvalidSettings.
std::expected<open_nap_settings::OpenNapSettings, open_nap_settings::OpenNapSettingsError> refused();

// The family's reply built from a loaded or saved record.
using FamilyReply = std::function<admin_http::AdminResponse(const open_nap_settings::LoadedOpenNapSettings&)>;
// The family's change of the working copy: the changed record, or InvalidSettings.
using FamilyChange =
    std::function<std::expected<open_nap_settings::OpenNapSettings, open_nap_settings::OpenNapSettingsError>(
        open_nap_settings::OpenNapSettings)>;

// A family of one switch: its reply {"revision":R,"enabled":B}, and the change that stores the
// document's switch in the member.
admin_http::AdminResponse switch_reply(const open_nap_settings::LoadedOpenNapSettings& loaded, bool enabled);
FamilyChange switch_change(bool open_nap_settings::OpenNapSettings::*member, bool enabled);

// The save a PUT ends with: the expected revision, the changed copy and the actor; the saved
// record. Without one, save_and_apply_server_settings.
using FamilySave = std::function<std::expected<open_nap_settings::LoadedOpenNapSettings,
                                               open_nap_settings::OpenNapSettingsError>(
    const open_nap_settings::OpenNapSettingsControl&, std::uint64_t, open_nap_settings::OpenNapSettings,
    std::string_view)>;

// How a family answers a document it refuses. The older families answer their change's refusal
// 400 and a save that refuses the whole record 503; the community families answer both 422.
enum class RefusalForm : std::uint8_t { older, community };

struct FamilyIds {
  std::string_view unavailable;  // answered 503
  std::string_view invalid;      // answered 400 (422 in the community form) when the change refuses
  RefusalForm refusals = RefusalForm::older;
};

// The size in bytes of the largest payload the changed record's text sends to clients; none
// when the family measures nothing there. A size above the record's payload limit refuses the
// PUT before the save.
using FamilyMeasure = std::function<std::optional<std::uint64_t>(const open_nap_settings::OpenNapSettings&)>;

// 400 {"error":"payload_too_large","limit":L,"size":S}.
admin_http::AdminResponse payload_too_large_response(std::uint64_t limit, std::uint64_t size);

// How a GET reads the record: read-only, the decoded record reused while the stored texts are
// unchanged (read_open_nap_settings_for_reply); or the full load with its role-label upkeep, for
// a reply that shows the role labels.
enum class RecordRead : std::uint8_t { ForReply, WithUpkeep };

// GET: the record read on the blocking pool and the family's reply; 503 with the unavailable id
// when it cannot be read (or the control is missing).
rt::Awaitable<admin_http::AdminResponse> get_family(const admin_http::AdminRequest& request, FamilyIds ids,
                                                    FamilyReply reply, RecordRead read = RecordRead::ForReply);

// A GET route over get_family; with `takes_admin` a request without an administrator is answered
// 401 first, otherwise it relies on the authentication layer alone.
admin_http::AdminService family_get_service(FamilyIds ids, FamilyReply reply, bool takes_admin = false,
                                            RecordRead read = RecordRead::ForReply);

// The steps of put_family up to the save: the saved record, or the answer to send instead.
rt::Awaitable<std::expected<open_nap_settings::LoadedOpenNapSettings, admin_http::AdminResponse>> save_family(
    const admin_http::AdminRequest& request, std::string actor, FamilyIds ids, FamilyChange change,
    FamilySave save = {}, FamilyMeasure measure = {});

// PUT after the administrator was taken and the body read: 428 without a usable If-Match, then
// on the blocking pool the load (503), the change of the copy (the invalid id), the measure of
// the changed record when the family has one (400 "payload_too_large" above the limit) and the
// save with the If-Match revision and the actor (412 on a conflict; InvalidSettings answered
// with the invalid id in the community form; 503 otherwise); the reply of the saved record. The
// change may be costly (hashing): it runs on the pool too.
rt::Awaitable<admin_http::AdminResponse> put_family(const admin_http::AdminRequest& request, std::string actor,
                                                    FamilyIds ids, FamilyChange change, FamilyReply reply,
                                                    FamilySave save = {}, FamilyMeasure measure = {});

// The PUT route of a family read as `Document`: the administrator (401 without), the body (the
// reader's refusal), then put_family with the change `make_change` builds from the document.
template <json::DeclaredRecord Document, class MakeChange>
admin_http::AdminService family_put_service(FamilyIds ids, FamilyReply reply, MakeChange make_change,
                                            FamilyMeasure measure = {}) {
  return [ids, reply, make_change,
          measure](admin_http::AdminRequest request) -> rt::Awaitable<admin_http::AdminResponse> {
    const auto admin = admin_http::authenticated_admin(request);
    if (!admin) co_return admin_http::AdminResponse::empty(401);
    auto body = admin_http::read_json_body<Document>(request);
    if (!body) co_return std::move(body.error());
    co_return co_await put_family(request, admin->actor(), ids, make_change(std::move(*body)), reply, {},
                                  measure);
  };
}

}  // namespace korvane::admin_settings_families
