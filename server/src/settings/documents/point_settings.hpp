#pragma once
// The stored point settings document (section "points" of app_settings), declared for the JSON
// layer: reading it strictly (every key required, no other key, null nowhere, exact JSON types
// and integer ranges), its validity rules, and writing it back compactly in its fixed key
// order. Used by migration step 60, the verification of level 60 and the point stores.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::open_nap_settings {

// 1 unit = 1,048,576 bytes ("mb") or 1024 of them ("gb").
enum class PointSizeUnit : std::uint8_t { mb, gb };
std::span<const std::string_view> variant_names(PointSizeUnit);
// "and": held back only when short on both minimums; "or": when short on either.
enum class PointBlockCombination : std::uint8_t { and_, or_ };
std::span<const std::string_view> variant_names(PointBlockCombination);

struct PointCountThreshold {
  bool enabled = false;
  std::uint64_t value = 0;
  friend bool operator==(const PointCountThreshold&, const PointCountThreshold&) = default;
};
const json::RecordSpec& record_spec(const PointCountThreshold*);

struct PointSizeThreshold {
  bool enabled = false;
  std::uint64_t value = 0;
  PointSizeUnit unit = PointSizeUnit::gb;
  friend bool operator==(const PointSizeThreshold&, const PointSizeThreshold&) = default;
};
const json::RecordSpec& record_spec(const PointSizeThreshold*);

struct PointBlockSettings {
  PointCountThreshold share_count;
  PointSizeThreshold share_size;
  PointBlockCombination combination = PointBlockCombination::or_;
  friend bool operator==(const PointBlockSettings&, const PointBlockSettings&) = default;
};
const json::RecordSpec& record_spec(const PointBlockSettings*);

// Both thresholds (switch, value and unit) and the combination equal: how an import tells
// whether it changes a blocking rule.
bool point_block_settings_equal(const PointBlockSettings& a, const PointBlockSettings& b);

struct PointSettings {
  bool enabled = false;
  std::int64_t initial_grant = 0;
  std::int64_t channel_message_credit = 0;
  std::int64_t accepted_search_cost = 0;
  std::int64_t transfer_requester_cost = 0;
  std::int64_t transfer_sharer_reward = 0;
  bool user_transfer_mod_plus_only = false;
  std::int64_t negative_limit = 0;
  PointBlockSettings search_block;
  PointBlockSettings browse_queue_block;
  friend bool operator==(const PointSettings&, const PointSettings&) = default;
};
const json::RecordSpec& record_spec(const PointSettings*);

// The built-in default document, exactly as the schema step stores it (454 bytes).
inline constexpr std::string_view kDefaultPointSettingsJson =
    R"json({"enabled":true,"initialGrant":10,"channelMessageCredit":7,"acceptedSearchCost":1,"transferRequesterCost":10,"transferSharerReward":10,"userTransferModPlusOnly":false,"negativeLimit":0,"searchBlock":{"shareCount":{"enabled":false,"value":1000},"shareSize":{"enabled":false,"value":10,"unit":"gb"},"combination":"or"},"browseQueueBlock":{"shareCount":{"enabled":false,"value":1000},"shareSize":{"enabled":false,"value":20,"unit":"gb"},"combination":"or"}})json";

// Reads a document (object, or array of the values in key order; only whitespace around it);
// refusals carry the reader's message (and, from text, its position).
[[nodiscard]] std::expected<PointSettings, json::ReadError> parse_point_settings(std::string_view text);
[[nodiscard]] std::expected<PointSettings, json::ReadError> point_settings_from_value(
    const boost::json::value& value);

// The six amounts are 0 or more and the four threshold values 1 or more.
bool point_settings_are_valid(const PointSettings& settings);

// Compact JSON with the keys in their fixed order; it cannot fail (no free text inside).
std::string serialize_point_settings(const PointSettings& settings);

// The default document read; a default that does not read is a defect and stops the program.
const PointSettings& default_point_settings();

// Step 60's rewrite of the stored document: a missing "negativeLimit" takes the default's value,
// the result is read as PointSettings and written back; none when the text is not JSON, not an
// object, or not a PointSettings document.
std::optional<std::string> upgrade_point_settings_v60(std::string_view text);

}  // namespace korvane::open_nap_settings
