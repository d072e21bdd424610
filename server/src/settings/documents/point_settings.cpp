#include "settings/documents/point_settings.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"

namespace korvane::open_nap_settings {

using json::field;
using json::RecordSpec;
using json::UnknownKeys;

std::span<const std::string_view> variant_names(PointSizeUnit) {
  static constexpr std::array<std::string_view, 2> kWords = {"mb", "gb"};
  return kWords;
}

std::span<const std::string_view> variant_names(PointBlockCombination) {
  static constexpr std::array<std::string_view, 2> kWords = {"and", "or"};
  return kWords;
}

const RecordSpec& record_spec(const PointCountThreshold*) {
  static constexpr std::array kFields = {
      field<&PointCountThreshold::enabled>("enabled"),
      field<&PointCountThreshold::value>("value"),
  };
  static constexpr RecordSpec kSpec{"PointCountThreshold", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const PointSizeThreshold*) {
  static constexpr std::array kFields = {
      field<&PointSizeThreshold::enabled>("enabled"),
      field<&PointSizeThreshold::value>("value"),
      field<&PointSizeThreshold::unit>("unit"),
  };
  static constexpr RecordSpec kSpec{"PointSizeThreshold", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const PointBlockSettings*) {
  static constexpr std::array kFields = {
      field<&PointBlockSettings::share_count>("shareCount"),
      field<&PointBlockSettings::share_size>("shareSize"),
      field<&PointBlockSettings::combination>("combination"),
  };
  static constexpr RecordSpec kSpec{"PointBlockSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const PointSettings*) {
  static constexpr std::array kFields = {
      field<&PointSettings::enabled>("enabled"),
      field<&PointSettings::initial_grant>("initialGrant"),
      field<&PointSettings::channel_message_credit>("channelMessageCredit"),
      field<&PointSettings::accepted_search_cost>("acceptedSearchCost"),
      field<&PointSettings::transfer_requester_cost>("transferRequesterCost"),
      field<&PointSettings::transfer_sharer_reward>("transferSharerReward"),
      field<&PointSettings::user_transfer_mod_plus_only>("userTransferModPlusOnly"),
      field<&PointSettings::negative_limit>("negativeLimit"),
      field<&PointSettings::search_block>("searchBlock"),
      field<&PointSettings::browse_queue_block>("browseQueueBlock"),
  };
  static constexpr RecordSpec kSpec{"PointSettings", UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<PointSettings, json::ReadError> point_settings_from_value(
    const boost::json::value& value) {
  return json::read_from_value<PointSettings>(value);
}

std::expected<PointSettings, json::ReadError> parse_point_settings(std::string_view text) {
  return json::read_stored<PointSettings>(text);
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

std::string serialize_point_settings(const PointSettings& settings) {
  // Only numbers, booleans and words: the writer has nothing to refuse.
  return *json::write_json(settings);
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
  auto parsed = json::parse_to_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  boost::json::object& object = parsed->as_object();
  if (!object.contains("negativeLimit")) {
    object["negativeLimit"] = default_point_settings().negative_limit;
  }
  auto settings = point_settings_from_value(*parsed);
  if (!settings) return std::nullopt;
  return serialize_point_settings(*settings);
}

bool point_block_settings_equal(const PointBlockSettings& a, const PointBlockSettings& b) {
  return a.share_count.enabled == b.share_count.enabled && a.share_count.value == b.share_count.value &&
         a.share_size.enabled == b.share_size.enabled && a.share_size.value == b.share_size.value &&
         a.share_size.unit == b.share_size.unit && a.combination == b.combination;
}

}  // namespace korvane::open_nap_settings
