#pragma once
// The small records of a FaceNap import that other code writes as they stand: which part of an
// installation an import covers (ImportTarget) and a channel the import will create
// (ChannelToCreate), both read and written through the JSON record tables so that a value
// written into a plan, a reply or the staged request document has one text everywhere; and the
// bodies of the import routes (scan, preview, apply), which refuse keys they do not know.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::admin {

// In this order: "settings", "users", "bans", "channels", "links".
enum class ImportTarget : std::uint8_t { Settings, Users, Bans, Channels, Links };
std::span<const std::string_view> variant_names(ImportTarget);

// A channel the import creates. Written as an object of exactly its four keys in ascending byte
// order (`level`, `memberLimit`, `name`, `topic`); the topic is always written, empty or not.
struct ChannelToCreate {
  std::string name;
  std::string topic;
  std::uint16_t member_limit = 0;
  std::uint8_t level = 0;
  friend bool operator==(const ChannelToCreate&, const ChannelToCreate&) = default;
};
const json::RecordSpec& record_spec(const ChannelToCreate*);

// The list as a JSON array in list order ("[]" when empty).
[[nodiscard]] std::expected<std::string, json::WriteError> write_channels_to_create(
    const std::vector<ChannelToCreate>& channels);

// POST .../scan: the installation folder to look at.
struct ScanRequest {
  std::string folder;
  friend bool operator==(const ScanRequest&, const ScanRequest&) = default;
};
const json::RecordSpec& record_spec(const ScanRequest*);

// POST .../preview. A repeated target or channel counts once; the channels, absent or null, are
// no selection at all, which is not the same as an empty one.
struct PreviewRequest {
  std::string folder;
  std::set<ImportTarget> targets;
  std::optional<std::set<std::string>> channels;
  friend bool operator==(const PreviewRequest&, const PreviewRequest&) = default;
};
const json::RecordSpec& record_spec(const PreviewRequest*);

// POST .../apply: the folder and the number of the preview it confirms.
struct ApplyRequest {
  std::string folder;
  std::uint64_t preview_id = 0;
  friend bool operator==(const ApplyRequest&, const ApplyRequest&) = default;
};
const json::RecordSpec& record_spec(const ApplyRequest*);

}  // namespace korvane::admin
