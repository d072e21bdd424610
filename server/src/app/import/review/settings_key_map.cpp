#include "app/import/review/settings_key_map.hpp"

#include <system_error>

#include <boost/json/parse.hpp>

#include "settings/record/settings_encoding.hpp"

namespace korvane::facenap_review {
namespace {

using open_nap_settings::OpenNapSettingsError;
using open_nap_settings::OpenNapSettingsErrorKind;

// Every member of the document's object into `keys`, a later one replacing an earlier one.
bool add_document_keys(std::string_view text, boost::json::object& keys) {
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(text, error);
  if (error || !document.is_object()) return false;
  for (auto& member : document.as_object()) keys.insert_or_assign(member.key(), std::move(member.value()));
  return true;
}

}  // namespace

std::expected<boost::json::object, OpenNapSettingsError> flatten_settings_documents(
    const open_nap_settings::OpenNapSettings& settings) {
  auto sections = open_nap_settings::encode_open_nap_settings_sections(settings);
  if (!sections) return std::unexpected(std::move(sections.error()));
  boost::json::object keys;
  if (!add_document_keys(sections->listeners, keys) || !add_document_keys(sections->runtime, keys)) {
    return std::unexpected(OpenNapSettingsError(OpenNapSettingsErrorKind::InvalidSettings));
  }
  return keys;
}

bool settings_values_equal(const boost::json::value& a, const boost::json::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case boost::json::kind::null: return true;
    case boost::json::kind::bool_: return a.get_bool() == b.get_bool();
    case boost::json::kind::int64: return a.get_int64() == b.get_int64();
    case boost::json::kind::uint64: return a.get_uint64() == b.get_uint64();
    case boost::json::kind::double_: return a.get_double() == b.get_double();  // NaN is never equal
    case boost::json::kind::string: return a.get_string() == b.get_string();
    case boost::json::kind::array: {
      const boost::json::array& left = a.get_array();
      const boost::json::array& right = b.get_array();
      if (left.size() != right.size()) return false;
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!settings_values_equal(left[i], right[i])) return false;
      }
      return true;
    }
    case boost::json::kind::object: {
      const boost::json::object& left = a.get_object();
      const boost::json::object& right = b.get_object();
      if (left.size() != right.size()) return false;
      for (const auto& member : left) {
        const boost::json::value* other = right.if_contains(member.key());
        if (other == nullptr || !settings_values_equal(member.value(), *other)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace korvane::facenap_review
