#include "settings/documents/runtime_document.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::open_nap_settings {

namespace {

using json::also_read_as;
using json::field;
using json::field_unless_default;
using json::Presence;
using json::skipped_field;
using json::WriteRule;
using D = RuntimeDocument;

// How each `stored` token of the table reads and writes its key.
#define RUNTIME_FIELD_required(member, key) field<&D::member>(key)
#define RUNTIME_FIELD_required_usize(member, key) field<&D::member, json::UsizeCodec>(key)
#define RUNTIME_FIELD_defaulted(member, key) field<&D::member>(key, Presence::defaulted)
#define RUNTIME_FIELD_written_when_present(member, key) \
  field<&D::member>(key, Presence::defaulted, WriteRule::omit_when_absent)
#define RUNTIME_FIELD_read_only(member, key) \
  field<&D::member>(key, Presence::defaulted, WriteRule::never)
#define RUNTIME_FIELD_written_unless_default(member, key) field_unless_default<&D::member>(key)
#define RUNTIME_FIELD_defaulted_also_read_as_extended_report_alias(member, key) \
  also_read_as(field<&D::member>(key, Presence::defaulted), "extendedReportAlias")

// The table order is the written order and the order of the array form.
constexpr std::array kFields = {
#define RUNTIME_KEPT(key, member, Type, init, stored, load) RUNTIME_FIELD_##stored(member, key),
#define RUNTIME_KEPT_STORED_DEFAULT(key, member, Type, init, stored, load) \
  RUNTIME_FIELD_##stored(member, key),
#define RUNTIME_RESHAPED(key, member, Type, init, stored, record_member, RecordType, record_init) \
  RUNTIME_FIELD_##stored(member, key),
#define RUNTIME_STORED(key, member, Type, init, stored) RUNTIME_FIELD_##stored(member, key),
#define RUNTIME_SKIPPED(key) skipped_field(key),
#include "settings/documents/runtime_settings_fields.def"
};
#undef RUNTIME_FIELD_required
#undef RUNTIME_FIELD_required_usize
#undef RUNTIME_FIELD_defaulted
#undef RUNTIME_FIELD_written_when_present
#undef RUNTIME_FIELD_read_only
#undef RUNTIME_FIELD_written_unless_default
#undef RUNTIME_FIELD_defaulted_also_read_as_extended_report_alias
static_assert(kFields.size() == 128);

constexpr json::RecordSpec kSpec{"RuntimeDocument", json::UnknownKeys::refuse, kFields};

}  // namespace

const json::RecordSpec& record_spec(const RuntimeDocument*) { return kSpec; }

std::expected<RuntimeDocument, json::ReadError> parse_runtime_document(std::string_view text) {
  return json::read_stored<RuntimeDocument>(text);
}

std::expected<RuntimeDocument, json::ReadError> runtime_document_from_value(
    const boost::json::value& value) {
  return json::read_from_value<RuntimeDocument>(value);
}

std::expected<std::string, json::WriteError> serialize_runtime_document(
    const RuntimeDocument& document) {
  return json::write_json(document);
}

}  // namespace korvane::open_nap_settings
