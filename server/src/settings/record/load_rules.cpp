#include "settings/record/load_rules.hpp"

#include <optional>
#include <type_traits>

namespace korvane::open_nap_settings {
namespace {

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// An absent optional is in any range.
template <class V>
bool within(const V& value, std::uint64_t low, std::uint64_t high) {
  if constexpr (IsOptional<V>::value) {
    return !value || within(*value, low, high);
  } else {
    static_assert(std::is_unsigned_v<V> && !std::is_same_v<V, bool>,
                  "a range applies to unsigned numbers only");
    return value >= low && value <= high;
  }
}

template <LoadRule Rule, class V>
[[nodiscard]] bool load_kept(V& into, const V& stored, const V& record_default, LoadStage stage) {
  if constexpr (Rule.kind == LoadKind::own_step) {
    return true;
  } else {
    if (Rule.stage != stage) return true;
    if constexpr (Rule.kind == LoadKind::zero_reads_as_default) {
      into = stored == 0 ? record_default : stored;
    } else {
      if constexpr (Rule.bounded()) {
        if (!within(stored, Rule.low, Rule.high)) return false;
      }
      into = stored;
    }
    return true;
  }
}

}  // namespace

std::expected<OpenNapSettings, OpenNapSettingsError> load_kept_values(
    OpenNapSettings settings, const RuntimeDocument& document, LoadStage stage) {
  static const OpenNapSettings kDefaults;
#define RUNTIME_KEPT(key, member, Type, init, stored, load)                                    \
  if (!load_kept<load>(settings.member, document.member, kDefaults.member, stage)) {           \
    return std::unexpected(invalid_settings());                                                \
  }
#define RUNTIME_KEPT_STORED_DEFAULT(key, member, Type, init, stored, load) \
  RUNTIME_KEPT(key, member, Type, init, stored, load)
#include "settings/documents/runtime_settings_fields.def"
  return settings;
}

}  // namespace korvane::open_nap_settings
