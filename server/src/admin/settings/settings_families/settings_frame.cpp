#include "admin/settings/settings_families/settings_frame.hpp"

#include <utility>

#include "admin/listener/http/error_body.hpp"
#include "admin/listener/http/request_body.hpp"
#include "admin/settings/settings_families/sent_payload.hpp"
#include "settings/store/settings_save.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "unicode_fold.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using open_nap_settings::LoadedOpenNapSettings;
using open_nap_settings::OpenNapSettingsControl;
using open_nap_settings::OpenNapSettingsErrorKind;

// What a PUT's work on the blocking pool ended in; the measured size and its limit for a text
// too large.
enum class PutFailure : std::uint8_t { Unavailable, Invalid, Conflict, TooLarge };
struct PutRefusal {
  PutFailure failure = PutFailure::Unavailable;
  std::uint64_t size = 0;
  std::uint64_t limit = 0;
};

}  // namespace

std::optional<std::uint64_t> read_revision_text(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<std::uint64_t> parse_if_match_revision(const admin_http::HeaderFields& headers) {
  const auto header = headers.find("If-Match");
  if (!header) return std::nullopt;
  return read_revision_text(*header);
}

std::optional<std::uint64_t> parse_revision_value(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return read_revision_text(encoding::trim_unicode_space(*value));
}

AdminResponse settings_error_response(int status, std::string_view error_id) {
  return admin_http::error_response(status, error_id);
}
AdminResponse settings_unavailable_response(std::string_view error_id) {
  return settings_error_response(503, error_id);
}
AdminResponse payload_too_large_response(std::uint64_t limit, std::uint64_t size) {
  json::Writer writer;
  writer.begin_object();
  writer.key("error");
  writer.string("payload_too_large");
  writer.key("limit");
  writer.unsigned_int(limit);
  writer.key("size");
  writer.unsigned_int(size);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(400, std::move(*body));
}
AdminResponse revision_conflict_response() { return settings_error_response(412, "revision_conflict"); }
AdminResponse if_match_required_response() { return settings_error_response(428, "if_match_required"); }

void begin_family_reply(json::Writer& writer, const LoadedOpenNapSettings& loaded) {
  writer.begin_object();
  writer.key("revision");
  writer.unsigned_int(static_cast<std::uint64_t>(loaded.revision));
}


AdminResponse finish_family_reply(json::Writer& writer) {
  writer.end_object();
  auto body = writer.finish();
  if (!body) return AdminResponse::empty(500);
  return AdminResponse::json(200, std::move(*body));
}

AdminResponse switch_reply(const LoadedOpenNapSettings& loaded, bool enabled) {
  json::Writer writer;
  begin_family_reply(writer, loaded);
  write_bool(writer, "enabled", enabled);
  return finish_family_reply(writer);
}

FamilyChange switch_change(bool open_nap_settings::OpenNapSettings::*member, bool enabled) {
  return [member, enabled](open_nap_settings::OpenNapSettings copy) -> std::expected<open_nap_settings::OpenNapSettings, open_nap_settings::OpenNapSettingsError> {
    copy.*member = enabled;
    return copy;
  };
}

rt::Awaitable<AdminResponse> get_family(const AdminRequest& request, FamilyIds ids, FamilyReply reply,
                                        RecordRead read) {
  const auto control = request.extension<const OpenNapSettingsControl>();
  if (!control) co_return settings_unavailable_response(ids.unavailable);
  if (read == RecordRead::WithUpkeep) {
    auto job = [control = *control] {
      return open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
    };
    auto loaded = co_await admin_http::run_store_job(std::move(job));
    if (!loaded || !*loaded) co_return settings_unavailable_response(ids.unavailable);
    co_return reply(**loaded);
  }
  auto job = [control = *control] {
    return open_nap_settings::read_open_nap_settings_for_reply(control.database(), control.decoded_records());
  };
  auto loaded = co_await admin_http::run_store_job(std::move(job));
  if (!loaded || !*loaded) co_return settings_unavailable_response(ids.unavailable);
  co_return reply(***loaded);
}

admin_http::AdminService family_get_service(FamilyIds ids, FamilyReply reply, bool takes_admin, RecordRead read) {
  return [ids, reply, takes_admin, read](AdminRequest request) -> rt::Awaitable<AdminResponse> {
    if (takes_admin && !admin_http::authenticated_admin(request)) co_return AdminResponse::empty(401);
    co_return co_await get_family(request, ids, reply, read);
  };
}

rt::Awaitable<std::expected<LoadedOpenNapSettings, AdminResponse>> save_family(const AdminRequest& request,
                                                                                 std::string actor, FamilyIds ids,
                                                                                 FamilyChange change, FamilySave save,
                                                                                 FamilyMeasure measure) {
  const auto expected = parse_if_match_revision(request.headers);
  if (!expected) co_return std::unexpected(if_match_required_response());
  const auto control = request.extension<const OpenNapSettingsControl>();
  if (!control) co_return std::unexpected(settings_unavailable_response(ids.unavailable));
  if (!save) save = open_nap_settings::save_and_apply_server_settings;
  const bool community = ids.refusals == RefusalForm::community;
  auto job = [control = *control, revision = *expected, change = std::move(change), actor = std::move(actor),
              save = std::move(save), measure = std::move(measure),
              community]() -> std::expected<LoadedOpenNapSettings, PutRefusal> {
    auto loaded = open_nap_settings::load_open_nap_settings(control.database(), &control.decoded_records());
    if (!loaded) return std::unexpected(PutRefusal{});
    auto changed = change(open_nap_settings::clone_open_nap_settings(loaded->settings));
    if (!changed) {
      return std::unexpected(PutRefusal{changed.error().kind() == OpenNapSettingsErrorKind::InvalidSettings
                                            ? PutFailure::Invalid
                                            : PutFailure::Unavailable});
    }
    if (measure) {
      const auto size = measure(*changed);
      const std::uint64_t limit = sent_payload_limit(*changed);
      if (size && *size > limit) return std::unexpected(PutRefusal{PutFailure::TooLarge, *size, limit});
    }
    auto saved = save(control, revision, std::move(*changed), actor);
    if (!saved) {
      switch (saved.error().kind()) {
        case OpenNapSettingsErrorKind::RevisionConflict:
          return std::unexpected(PutRefusal{PutFailure::Conflict});
        case OpenNapSettingsErrorKind::InvalidSettings:
          return std::unexpected(PutRefusal{community ? PutFailure::Invalid : PutFailure::Unavailable});
        default:
          return std::unexpected(PutRefusal{});
      }
    }
    return std::move(*saved);
  };
  auto done = co_await admin_http::run_store_job(std::move(job));
  if (!done) co_return std::unexpected(settings_unavailable_response(ids.unavailable));
  if (!*done) {
    const PutRefusal& refusal = done->error();
    switch (refusal.failure) {
      case PutFailure::Invalid:
        co_return std::unexpected(settings_error_response(community ? 422 : 400, ids.invalid));
      case PutFailure::Conflict:
        co_return std::unexpected(revision_conflict_response());
      case PutFailure::TooLarge:
        co_return std::unexpected(payload_too_large_response(refusal.limit, refusal.size));
      case PutFailure::Unavailable:
        break;
    }
    co_return std::unexpected(settings_unavailable_response(ids.unavailable));
  }
  co_return std::move(**done);
}

rt::Awaitable<AdminResponse> put_family(const AdminRequest& request, std::string actor, FamilyIds ids,
                                        FamilyChange change, FamilyReply reply, FamilySave save,
                                        FamilyMeasure measure) {
  auto saved = co_await save_family(request, std::move(actor), ids, std::move(change), std::move(save),
                                    std::move(measure));
  if (!saved) co_return std::move(saved.error());
  co_return reply(*saved);
}

}  // namespace korvane::admin_settings_families
