#include "persistence/reserved_name_keys.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "name_key.hpp"
#include "persistence/single_row_queries.hpp"
#include "json/value_tree.hpp"

namespace korvane::persistence {
namespace {

namespace json = boost::json;

constexpr std::array<std::string_view, 6> kBuiltInLevelNames{"Leech", "User",  "Moderator",
                                                             "Admin", "Elite", "Console"};

// Computes the member to set from the parsed document, or none when there is nothing to add.
using MemberFromDocument = std::optional<std::pair<std::string_view, json::value>> (*)(
    const json::value& document);

std::optional<std::pair<std::string_view, json::value>> announcement_sender_key(
    const json::value& document) {
  const auto* object = document.if_object();
  const json::value* sender = object ? object->if_contains("announcementSender") : nullptr;
  if (sender == nullptr || !sender->is_string()) return std::nullopt;
  const json::string& name = sender->get_string();
  return std::pair{std::string_view("announcementSenderKey"),
                   json::value(encoding::lowercase_chars(std::string_view(name)))};
}

std::optional<std::pair<std::string_view, json::value>> role_reserved_keys(
    const json::value& document) {
  json::array keys;
  auto add = [&keys](std::string_view name) {
    json::value key(encoding::lowercase_chars(name));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  };
  for (std::string_view name : kBuiltInLevelNames) add(name);
  const auto* object = document.if_object();
  const json::value* configured = object ? object->if_contains("roleDisplayNames") : nullptr;
  if (configured != nullptr && configured->is_array()) {
    for (const json::value& element : configured->get_array()) {
      if (element.is_string()) add(std::string_view(element.get_string()));
    }
  }
  return std::pair{std::string_view("roleReservedKeys"), json::value(std::move(keys))};
}

std::expected<void, StoreError> move_runtime_member(Connection& connection,
                                                    MemberFromDocument member_from) {
  auto stored = absent_when_no_row(read_runtime_settings_json(connection));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored || !**stored) return {};  // no section, or a NULL document

  auto parsed = korvane::json::parse_to_value(***stored);
  if (!parsed) return std::unexpected(invalid_schema());
  json::value& document = *parsed;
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

}  // namespace korvane::persistence
