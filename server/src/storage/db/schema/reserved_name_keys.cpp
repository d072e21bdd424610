#include "storage/db/schema/reserved_name_keys.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/json/value_tree.hpp"
#include "name_key.hpp"
#include "settings/documents/role_reserved_keys.hpp"

namespace korvane::db::schema {
namespace {

namespace bjson = boost::json;

// Computes the member to set from the parsed document, or none when there is nothing to add.
using MemberFromDocument = std::optional<std::pair<std::string_view, bjson::value>> (*)(
    const bjson::value& document);

std::optional<std::pair<std::string_view, bjson::value>> announcement_sender_key(
    const bjson::value& document) {
  const auto* object = document.if_object();
  const bjson::value* sender = object ? object->if_contains("announcementSender") : nullptr;
  if (sender == nullptr || !sender->is_string()) return std::nullopt;
  const bjson::string& name = sender->get_string();
  return std::pair{std::string_view("announcementSenderKey"),
                   bjson::value(encoding::lowercase_chars(std::string_view(name)))};
}

std::optional<std::pair<std::string_view, bjson::value>> role_reserved_keys(
    const bjson::value& document) {
  std::vector<std::string> display_names;
  const auto* object = document.if_object();
  const bjson::value* configured = object ? object->if_contains("roleDisplayNames") : nullptr;
  if (configured != nullptr && configured->is_array()) {
    for (const bjson::value& element : configured->get_array()) {
      if (element.is_string()) display_names.emplace_back(std::string_view(element.get_string()));
    }
  }
  bjson::array keys;
  for (std::string& key : open_nap_settings::derive_role_reserved_keys(display_names)) {
    keys.emplace_back(std::move(key));
  }
  return std::pair{std::string_view("roleReservedKeys"), bjson::value(std::move(keys))};
}

[[nodiscard]] std::expected<void, StoreError> move_runtime_member(Connection& connection,
                                                    MemberFromDocument member_from) {
  auto stored = absent_when_no_row(read_runtime_settings_json(connection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return {};  // no section, or a NULL document

  auto parsed = korvane::json::parse_to_value(***stored);
  if (!parsed) return std::unexpected(invalid_schema());
  bjson::value& document = *parsed;
  auto member = member_from(document);
  if (!member) return {};
  if (!document.is_object()) return std::unexpected(invalid_schema());
  document.as_object()[member->first] = std::move(member->second);

  auto text = korvane::json::write_sorted(document);
  if (!text) return std::unexpected(invalid_schema());
  auto written = write_runtime_settings_json(connection, *text);
  if (!written) return std::unexpected(StoreError(std::move(written.error())));
  return {};
}

}  // namespace

std::expected<void, StoreError> record_announcement_sender_key(Connection& connection) {
  return move_runtime_member(connection, announcement_sender_key);
}

std::expected<void, StoreError> record_role_reserved_keys(Connection& connection) {
  return move_runtime_member(connection, role_reserved_keys);
}

}  // namespace korvane::db::schema
