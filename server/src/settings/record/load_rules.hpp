#pragma once
// How the settings decoder takes a stored value that the record keeps as it is stored (the
// KEPT rows of runtime_settings_fields.def): each row names a load rule, and one loop applies
// them all. Values with a rule of their own (constructor arguments, validated setters,
// fallbacks) are marked so and left to the decoder's own steps. Called by the settings
// decoder only.

#include <cstdint>
#include <expected>
#include <limits>

#include "settings/record/open_nap_settings.hpp"
#include "settings/documents/runtime_document.hpp"

namespace korvane::open_nap_settings {

enum class LoadKind : std::uint8_t {
  copied,                 // copied when the number (or the present optional) is in range
  zero_reads_as_default,  // a stored 0 becomes the record's default
  own_step,               // left to a step of the decoder
};

// The four chat flood limits are checked after the fallbacks, so that a load refused for them
// still writes the fallbacks' diagnostic lines first.
enum class LoadStage : std::uint8_t { before_fallbacks, after_fallbacks };

struct LoadRule {
  LoadKind kind = LoadKind::copied;
  std::uint64_t low = 0;
  std::uint64_t high = std::numeric_limits<std::uint64_t>::max();
  LoadStage stage = LoadStage::before_fallbacks;

  constexpr bool bounded() const {
    return low != 0 || high != std::numeric_limits<std::uint64_t>::max();
  }
};

inline constexpr LoadRule kCopied{};
inline constexpr LoadRule kNotZero{LoadKind::copied, 1};
inline constexpr LoadRule kNotZeroAfterFallbacks{
    LoadKind::copied, 1, std::numeric_limits<std::uint64_t>::max(), LoadStage::after_fallbacks};
inline constexpr LoadRule kZeroReadsAsDefault{LoadKind::zero_reads_as_default};
constexpr LoadRule at_most(std::uint64_t high) { return {LoadKind::copied, 0, high}; }
constexpr LoadRule between(std::uint64_t low, std::uint64_t high) {
  return {LoadKind::copied, low, high};
}

// Values the decoder reads by hand, named for where: the constructor's arguments, a validated
// setter, a fallback with a diagnostic line, or a step of its own (a derived value, a checked
// password hash).
inline constexpr LoadRule kConstructed{LoadKind::own_step};
inline constexpr LoadRule kThroughSetter{LoadKind::own_step};
inline constexpr LoadRule kWithFallback{LoadKind::own_step};
inline constexpr LoadRule kOwnStep{LoadKind::own_step};

// Applies the rules of `stage` to every kept value, in key order; InvalidSettings when a value
// is out of its range (the record is then dropped).
[[nodiscard]] std::expected<OpenNapSettings, OpenNapSettingsError> load_kept_values(
    OpenNapSettings settings, const RuntimeDocument& document, LoadStage stage);

}  // namespace korvane::open_nap_settings
