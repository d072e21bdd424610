#pragma once
// The reads other parts of the server ask of the share database: server-wide visible totals,
// the newest share, one file's size, visible counts per session, blocked counts and the holders
// of a file among one owner's sessions. Each borrows one pooled reader for its one query; every
// failure that shows damaged storage is recorded in the health cell. All block: run them on the
// blocking pool.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "state/session_registry/share_count_provider.hpp"
#include "shares/repository/share_error.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/repository/share_values.hpp"

namespace korvane::shares {

struct ShareTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const ShareTotals&, const ShareTotals&) = default;
};

// Up to this many sessions are asked in one statement of read_generation_counts.
inline constexpr std::size_t kGenerationCountChunk = 256;

[[nodiscard]] std::expected<ShareTotals, ShareError> read_link_sync_totals(const ShareRepository& repository);
[[nodiscard]] std::expected<std::uint64_t, ShareError> read_share_watermark(const ShareRepository& repository);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, ShareError> lookup_share_size(
    const ShareRepository& repository, const SessionHandle& handle, std::string_view file_name);
// An empty list answers an empty map without a connection.
[[nodiscard]] std::expected<std::map<SessionHandle, std::uint64_t>, ShareError> read_generation_counts(
    const ShareRepository& repository, const std::vector<SessionHandle>& handles);
[[nodiscard]] std::expected<ShareTotals, ShareError> read_generation_totals(const ShareRepository& repository,
                                                                            const SessionHandle& handle);
[[nodiscard]] std::expected<std::map<SessionId, std::uint64_t>, ShareError> read_blocked_counts(
    const ShareRepository& repository);
// Every session of the owner with any row of that name (blocked and duplicate copies too).
[[nodiscard]] std::expected<std::vector<SessionHandle>, ShareError> read_share_holders(
    const ShareRepository& repository, std::string_view owner_key, std::string_view file_name);

// The repository as the session registry's share-count provider: a failure is one diagnostic
// line on standard error and no answer.
class ShareCountsProvider final : public session_registry::ShareCountProvider {
 public:
  explicit ShareCountsProvider(ShareRepository repository) : repository_(std::move(repository)) {}

  std::optional<std::map<SessionHandle, std::uint64_t>> read_share_counts(
      const std::vector<SessionHandle>& keys) override;
  std::optional<std::vector<SessionHandle>> read_share_holders(std::string_view owner_name_key,
                                                               std::string_view file_name) override;

 private:
  ShareRepository repository_;
};

std::shared_ptr<session_registry::ShareCountProvider> share_counts_provider(const ShareRepository& repository);

}  // namespace korvane::shares
