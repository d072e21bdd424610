#include "persistence/point_settings.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "json/value_tree.hpp"
#include <fmt/core.h>

namespace korvane::persistence {
namespace {

namespace json = boost::json;

// A record's members by key, taken from an object (every key required, no other key) or from an
// array of exactly as many values in key order.
template <std::size_t N>
std::optional<std::array<const json::value*, N>> record_members(
    const json::value& value, const std::array<std::string_view, N>& keys) {
  std::array<const json::value*, N> members{};
  if (const auto* array = value.if_array()) {
    if (array->size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) members[i] = &(*array)[i];
    return members;
  }
  const auto* object = value.if_object();
  if (object == nullptr || object->size() != N) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    members[i] = object->if_contains(keys[i]);
    if (members[i] == nullptr) return std::nullopt;
  }
  return members;
}

std::optional<bool> read_bool(const json::value* value) {
  if (const bool* b = value->if_bool()) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> read_signed(const json::value* value) {
  if (const auto* i = value->if_int64()) return *i;
  return std::nullopt;  // a uint64 here is above the signed range; a double is the wrong type
}

std::optional<std::uint64_t> read_unsigned(const json::value* value) {
  if (const auto* u = value->if_uint64()) return *u;
  if (const auto* i = value->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

std::optional<PointCountThreshold> read_count(const json::value& value) {
  static constexpr std::array<std::string_view, 2> kKeys{"enabled", "value"};
  auto m = record_members(value, kKeys);
  if (!m) return std::nullopt;
  auto enabled = read_bool((*m)[0]);
  auto count = read_unsigned((*m)[1]);
  if (!enabled || !count) return std::nullopt;
  return PointCountThreshold{*enabled, *count};
}

std::optional<PointSizeThreshold> read_size(const json::value& value) {
  static constexpr std::array<std::string_view, 3> kKeys{"enabled", "value", "unit"};
  auto m = record_members(value, kKeys);
  if (!m) return std::nullopt;
  auto enabled = read_bool((*m)[0]);
  auto size = read_unsigned((*m)[1]);
  const auto* unit = (*m)[2]->if_string();
  if (!enabled || !size || unit == nullptr) return std::nullopt;
  PointSizeThreshold threshold{*enabled, *size, PointSizeUnit::mb};
  if (*unit == "gb") {
    threshold.unit = PointSizeUnit::gb;
  } else if (*unit != "mb") {
    return std::nullopt;
  }
  return threshold;
}

std::optional<PointBlockSettings> read_block(const json::value& value) {
  static constexpr std::array<std::string_view, 3> kKeys{"shareCount", "shareSize", "combination"};
  auto m = record_members(value, kKeys);
  if (!m) return std::nullopt;
  auto count = read_count(*(*m)[0]);
  auto size = read_size(*(*m)[1]);
  const auto* combination = (*m)[2]->if_string();
  if (!count || !size || combination == nullptr) return std::nullopt;
  PointBlockSettings block{*count, *size, PointBlockCombination::or_};
  if (*combination == "and") {
    block.combination = PointBlockCombination::and_;
  } else if (*combination != "or") {
    return std::nullopt;
  }
  return block;
}

std::string write_block(const PointBlockSettings& block) {
  return fmt::format(
      R"({{"shareCount":{{"enabled":{},"value":{}}},"shareSize":{{"enabled":{},"value":{},"unit":"{}"}},"combination":"{}"}})",
      block.share_count.enabled, block.share_count.value, block.share_size.enabled,
      block.share_size.value, block.share_size.unit == PointSizeUnit::gb ? "gb" : "mb",
      block.combination == PointBlockCombination::and_ ? "and" : "or");
}

}  // namespace

std::optional<PointSettings> point_settings_from_value(const json::value& value) {
  static constexpr std::array<std::string_view, 10> kKeys{
      "enabled",         "initialGrant",          "channelMessageCredit",
      "acceptedSearchCost", "transferRequesterCost", "transferSharerReward",
      "userTransferModPlusOnly", "negativeLimit",  "searchBlock",
      "browseQueueBlock"};
  auto m = record_members(value, kKeys);
  if (!m) return std::nullopt;
  PointSettings settings;
  auto enabled = read_bool((*m)[0]);
  auto mod_plus_only = read_bool((*m)[6]);
  if (!enabled || !mod_plus_only) return std::nullopt;
  settings.enabled = *enabled;
  settings.user_transfer_mod_plus_only = *mod_plus_only;
  const std::array<std::pair<std::size_t, std::int64_t PointSettings::*>, 6> amounts{{
      {1, &PointSettings::initial_grant},
      {2, &PointSettings::channel_message_credit},
      {3, &PointSettings::accepted_search_cost},
      {4, &PointSettings::transfer_requester_cost},
      {5, &PointSettings::transfer_sharer_reward},
      {7, &PointSettings::negative_limit},
  }};
  for (auto [index, field] : amounts) {
    auto amount = read_signed((*m)[index]);
    if (!amount) return std::nullopt;
    settings.*field = *amount;
  }
  auto search = read_block(*(*m)[8]);
  auto browse = read_block(*(*m)[9]);
  if (!search || !browse) return std::nullopt;
  settings.search_block = *search;
  settings.browse_queue_block = *browse;
  return settings;
}

std::optional<PointSettings> parse_point_settings(std::string_view text) {
  const auto value = korvane::json::parse_to_value(text);
  if (!value) return std::nullopt;
  return point_settings_from_value(*value);
}

bool point_settings_are_valid(const PointSettings& s) {
  const bool amounts_ok = s.initial_grant >= 0 && s.channel_message_credit >= 0 &&
                          s.accepted_search_cost >= 0 && s.transfer_requester_cost >= 0 &&
                          s.transfer_sharer_reward >= 0 && s.negative_limit >= 0;
  const bool thresholds_ok =
      s.search_block.share_count.value >= 1 && s.search_block.share_size.value >= 1 &&
      s.browse_queue_block.share_count.value >= 1 && s.browse_queue_block.share_size.value >= 1;
  return amounts_ok && thresholds_ok;
}

std::string serialize_point_settings(const PointSettings& s) {
  return fmt::format(
      R"({{"enabled":{},"initialGrant":{},"channelMessageCredit":{},"acceptedSearchCost":{},"transferRequesterCost":{},"transferSharerReward":{},"userTransferModPlusOnly":{},"negativeLimit":{},"searchBlock":{},"browseQueueBlock":{}}})",
      s.enabled, s.initial_grant, s.channel_message_credit, s.accepted_search_cost,
      s.transfer_requester_cost, s.transfer_sharer_reward, s.user_transfer_mod_plus_only,
      s.negative_limit, write_block(s.search_block), write_block(s.browse_queue_block));
}

const PointSettings& default_point_settings() {
  static const PointSettings settings = [] {
    auto parsed = parse_point_settings(kDefaultPointSettingsJson);
    if (!parsed) {
      std::fputs("approved point settings JSON must remain valid\n", stderr);
      std::abort();
    }
    return *parsed;
  }();
  return settings;
}

std::optional<std::string> upgrade_point_settings_v60(std::string_view text) {
  auto parsed = korvane::json::parse_to_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::value& value = *parsed;
  auto& object = value.as_object();
  if (!object.contains("negativeLimit")) {
    object["negativeLimit"] = default_point_settings().negative_limit;
  }
  auto settings = point_settings_from_value(value);
  if (!settings) return std::nullopt;
  return serialize_point_settings(*settings);
}

}  // namespace korvane::persistence
