#include "storage/points/share_threshold.hpp"

#include <limits>

#include "name_key.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::points {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

ShareThresholdVerdict with_status(ShareGateStatus status) {
  ShareThresholdVerdict verdict;
  verdict.status = status;
  return verdict;
}

}  // namespace

bool names_equal_folded(std::optional<std::string_view> first, std::string_view second) {
  return first && encoding::lowercase_chars(*first) == encoding::lowercase_chars(second);
}

bool share_gate_is_off(const PointBlockSettings& block) {
  return !block.share_count.enabled && !block.share_size.enabled;
}

ShareThresholdVerdict judge_share_totals(const PointBlockSettings& block, const ShareTotals& totals) {
  ShareThresholdVerdict verdict;
  verdict.shared_files = totals.files;
  verdict.required_files = block.share_count.value;
  verdict.shared_mb = totals.bytes >> 20;
  const std::uint64_t unit_mb = block.share_size.unit == open_nap_settings::PointSizeUnit::gb ? 1024 : 1;
  verdict.required_mb = saturating_mul(block.share_size.value, unit_mb);
  const std::uint64_t required_bytes = saturating_mul(verdict.required_mb, std::uint64_t{1} << 20);

  const bool count_on = block.share_count.enabled;
  const bool size_on = block.share_size.enabled;
  const bool short_files = count_on && totals.files < block.share_count.value;
  const bool short_size = totals.bytes < required_bytes;

  ShareGateStatus status = ShareGateStatus::Allowed;
  if (!count_on && !size_on) {
    status = ShareGateStatus::Allowed;
  } else if (!size_on) {
    if (short_files) status = ShareGateStatus::Files;
  } else if (block.combination == open_nap_settings::PointBlockCombination::or_) {
    if (short_files) {
      status = ShareGateStatus::Files;
    } else if (short_size) {
      status = ShareGateStatus::Size;
    }
  } else if (count_on) {
    if (short_files && short_size) status = ShareGateStatus::Both;
  } else if (short_size) {
    status = ShareGateStatus::Size;
  }
  verdict.status = status;
  return verdict;
}

bool share_gate_passes_without_lookup(const open_nap_settings::PointSettings& settings, ShareRestriction restriction) {
  if (!settings.enabled) return true;
  return share_gate_is_off(restriction == ShareRestriction::Search ? settings.search_block
                                                                   : settings.browse_queue_block);
}

ShareThresholdVerdict check_share_threshold(bool has_database,
                                            const std::optional<open_nap_settings::PointSettings>& settings,
                                            ShareGateSources& sources, std::optional<std::string_view> target,
                                            ShareRestriction restriction) {
  if (!has_database) return with_status(ShareGateStatus::Allowed);
  if (!settings) return with_status(ShareGateStatus::Unavailable);
  if (share_gate_passes_without_lookup(*settings, restriction)) return with_status(ShareGateStatus::Allowed);
  const PointBlockSettings& block =
      restriction == ShareRestriction::Search ? settings->search_block : settings->browse_queue_block;

  auto requester = sources.requester();
  if (!requester) return with_status(ShareGateStatus::Unavailable);
  if (!requester->has_value()) return with_status(ShareGateStatus::Allowed);
  const ShareGateRequester& who = **requester;
  if (who.level >= session_registry::kLevelModerator) return with_status(ShareGateStatus::Allowed);
  if (names_equal_folded(target, who.name)) {
    return with_status(ShareGateStatus::Allowed);
  }
  auto account = sources.registered_account(who.name);
  if (!account) return with_status(ShareGateStatus::Unavailable);
  if (account->has_value()) {
    auto friendly = sources.is_friend_account(**account);
    if (!friendly) return with_status(ShareGateStatus::Unavailable);
    if (*friendly) return with_status(ShareGateStatus::Allowed);
  }
  auto totals = sources.share_totals(who.name);
  if (!totals) return with_status(ShareGateStatus::Unavailable);
  return judge_share_totals(block, *totals);
}

bool remote_searcher_short_of_files(const open_nap_settings::PointSettings& settings, const RemoteSearcher& searcher) {
  const open_nap_settings::PointCountThreshold& files = settings.search_block.share_count;
  return settings.enabled && files.enabled && searcher.shared_files < files.value &&
         searcher.level < session_registry::kLevelModerator;
}

ShareThresholdVerdict check_remote_search_points(const std::optional<open_nap_settings::PointSettings>& settings,
                                                 ShareGateSources& sources, const RemoteSearcher& searcher) {
  if (!settings || !remote_searcher_short_of_files(*settings, searcher)) return with_status(ShareGateStatus::Allowed);
  auto account = sources.registered_account(searcher.name);
  if (!account) return with_status(ShareGateStatus::Allowed);
  if (account->has_value()) {
    auto friendly = sources.is_friend_account(**account);
    if (!friendly || *friendly) return with_status(ShareGateStatus::Allowed);
  }
  ShareThresholdVerdict refused = with_status(ShareGateStatus::Files);
  refused.shared_files = searcher.shared_files;
  refused.required_files = settings->search_block.share_count.value;
  return refused;
}

}  // namespace korvane::points
