#pragma once
// The word enumerations of the stored runtime settings document and its sub-records, and the
// tagged common entrance password record. Each is held as one byte, numbered in word order;
// the JSON layer reads and writes them by these declarations. Any settings code may use them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/record.hpp"
#include "base/json/tagged_union.hpp"

namespace korvane::open_nap_settings {

// The language of the protocol texts: "ja-JP", "en".
enum class ProtocolLocale : std::uint8_t { ja_jp, en };
std::span<const std::string_view> variant_names(ProtocolLocale);

// "minutes", "hours", "days".
enum class TransferRequestBlockUnit : std::uint8_t { minutes, hours, days };
std::span<const std::string_view> variant_names(TransferRequestBlockUnit);

// "block", "leech", "ban".
enum class TransferRequestBlockMethod : std::uint8_t { block, leech, ban };
std::span<const std::string_view> variant_names(TransferRequestBlockMethod);

// How a minimum-share rule joins its file and byte conditions: "or", "and".
enum class MinShareCombination : std::uint8_t { either, both };
std::span<const std::string_view> variant_names(MinShareCombination);

// User levels 0 to 4 as a forced-entry rule names them; the console level has no word.
enum class ForceEnterLevel : std::uint8_t { leech, user, moderator, admin, elite };
std::span<const std::string_view> variant_names(ForceEnterLevel);

// "exact", "prefix", "contains".
enum class ClientBlockMatchMode : std::uint8_t { exact, prefix, contains };
std::span<const std::string_view> variant_names(ClientBlockMatchMode);

// The common entrance password: off ({"mode":"disabled"}; other members are ignored when read),
// or required with the Argon2id PHC hash of the password ({"mode":"required","password_hash":…}).
struct CommonPasswordDisabled {
  friend bool operator==(const CommonPasswordDisabled&, const CommonPasswordDisabled&) = default;
};

struct CommonPasswordRequired {
  std::string password_hash;
  friend bool operator==(const CommonPasswordRequired&, const CommonPasswordRequired&) = default;
};
const json::RecordSpec& record_spec(const CommonPasswordRequired*);

using CommonEntrancePasswordDocument = std::variant<CommonPasswordDisabled, CommonPasswordRequired>;
const json::TaggedUnionSpec& tagged_union_spec(const CommonEntrancePasswordDocument*);

}  // namespace korvane::open_nap_settings
