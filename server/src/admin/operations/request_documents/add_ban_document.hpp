#pragma once
// The body of the add-ban route: the two parts of the ban target, its length and its reason.
// Read by the admin ban route, which checks the target, the duration and the reason itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin {

// Keys `username`, `ipAddress`, `durationSecs`, `reason`; unknown keys refused. No key is
// required: `{}` and `[]` read as no target, no duration and an empty reason.
struct AddBanDocument {
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::optional<std::uint64_t> duration_secs;
  std::string reason;
  friend bool operator==(const AddBanDocument&, const AddBanDocument&) = default;
};
const json::RecordSpec& record_spec(const AddBanDocument*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<AddBanDocument, json::ReadError> read_add_ban_document(
    std::string_view body);

}  // namespace korvane::admin
