#include "storage/points/share_threshold.hpp"

#include <gtest/gtest.h>

namespace korvane::points {
namespace {

using open_nap_settings::default_point_settings;
using open_nap_settings::PointBlockCombination;
using open_nap_settings::PointSettings;
using open_nap_settings::PointSizeUnit;
using S = ShareGateStatus;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = kMiB << 10;

// Answers from fixed values and counts the lookups it was asked for.
class FakeSources : public ShareGateSources {
 public:
  std::optional<ShareGateRequester> who = ShareGateRequester{"alice", 1};
  bool registry_fails = false;
  std::optional<accounts::AccountId> account;
  bool account_fails = false;
  bool friendly = false;
  bool friend_fails = false;
  // none: share storage unavailable
  std::optional<ShareTotals> totals = ShareTotals{0, 0};
  int lookups = 0;

  std::expected<std::optional<ShareGateRequester>, SourceFailure> requester() override {
    ++lookups;
    if (registry_fails) return std::unexpected(SourceFailure{});
    return who;
  }
  std::expected<std::optional<accounts::AccountId>, SourceFailure> registered_account(std::string_view) override {
    ++lookups;
    if (account_fails) return std::unexpected(SourceFailure{});
    return account;
  }
  std::expected<bool, SourceFailure> is_friend_account(const accounts::AccountId&) override {
    ++lookups;
    if (friend_fails) return std::unexpected(SourceFailure{});
    return friendly;
  }
  std::expected<ShareTotals, SourceFailure> share_totals(std::string_view) override {
    ++lookups;
    if (!totals) return std::unexpected(SourceFailure{});
    return *totals;
  }
};

PointSettings gated(bool count, bool size, PointBlockCombination combination) {
  PointSettings settings = default_point_settings();
  auto& block = settings.search_block;
  block.share_count = {count, 1000};
  block.share_size = {size, 10, PointSizeUnit::gb};
  block.combination = combination;
  return settings;
}

// With the default document nothing is looked up, so a server without share storage, or with a
// registry that cannot answer, still lets every request through.
TEST(ShareThreshold, DefaultSettingsAllowBeforeAnyLookup) {
  for (const bool storage : {true, false}) {
    FakeSources sources;
    sources.registry_fails = true;
    if (!storage) sources.totals.reset();
    for (const auto restriction : {ShareRestriction::Search, ShareRestriction::BrowseQueue}) {
      const auto verdict =
          check_share_threshold(true, default_point_settings(), sources, std::string_view("bob"), restriction);
      EXPECT_EQ(verdict.status, S::Allowed);
    }
    EXPECT_EQ(sources.lookups, 0);
  }
}

// Every lookup fails and is counted.
class FailingSources : public ShareGateSources {
 public:
  int lookups = 0;
  std::expected<std::optional<ShareGateRequester>, SourceFailure> requester() override { return fail(); }
  std::expected<std::optional<accounts::AccountId>, SourceFailure> registered_account(std::string_view) override {
    return fail();
  }
  std::expected<bool, SourceFailure> is_friend_account(const accounts::AccountId&) override { return fail(); }
  std::expected<ShareTotals, SourceFailure> share_totals(std::string_view) override { return fail(); }

 private:
  std::unexpected<SourceFailure> fail() {
    ++lookups;
    return std::unexpected(SourceFailure{});
  }
};

// With the point feature on and neither threshold checked, the verdict comes before any lookup,
// so stores that fail every read still let the request through; one checked threshold reads
// them and the failure makes the verdict undecided.
TEST(ShareThreshold, NoThresholdCheckedReadsNothingEvenFromFailingStores) {
  for (const auto restriction : {ShareRestriction::Search, ShareRestriction::BrowseQueue}) {
    PointSettings settings = default_point_settings();
    ASSERT_TRUE(settings.enabled);
    FailingSources sources;
    EXPECT_EQ(check_share_threshold(true, settings, sources, std::nullopt, restriction).status, S::Allowed);
    EXPECT_EQ(sources.lookups, 0);
    auto& block = restriction == ShareRestriction::Search ? settings.search_block : settings.browse_queue_block;
    block.share_size.enabled = true;
    EXPECT_EQ(check_share_threshold(true, settings, sources, std::nullopt, restriction).status, S::Unavailable);
    EXPECT_GT(sources.lookups, 0);
  }
}

// The size threshold counts whole megabytes of 2^20 bytes, a GB as 1024 of them; exactly the
// required size passes. An unregistered requester is never asked about the friend mark.
TEST(ShareThreshold, SizeBoundaryAndTheUnregisteredRequester) {
  PointSettings settings = default_point_settings();
  settings.search_block.share_size = {true, 2, PointSizeUnit::gb};
  const struct {
    std::uint64_t bytes;
    S expected;
  } cases[] = {{2 * kGiB, S::Allowed}, {2 * kGiB - 1, S::Size}, {2 * kGiB + 1, S::Allowed}};
  for (const auto& c : cases) {
    FakeSources sources;  // unregistered: no account
    sources.totals = ShareTotals{0, c.bytes};
    const auto verdict = check_share_threshold(true, settings, sources, std::nullopt, ShareRestriction::Search);
    EXPECT_EQ(verdict.status, c.expected) << c.bytes;
    EXPECT_EQ(verdict.required_mb, 2048u) << c.bytes;
    // requester, account, totals: the friend question is left out
    EXPECT_EQ(sources.lookups, 3) << c.bytes;
  }
}

TEST(ShareThreshold, GateDecisions) {
  const auto or_both = gated(true, true, PointBlockCombination::or_);
  const auto and_both = gated(true, true, PointBlockCombination::and_);
  const auto size_only_and = gated(false, true, PointBlockCombination::and_);
  const auto count_only = gated(true, false, PointBlockCombination::or_);
  auto disabled = or_both;
  disabled.enabled = false;
  struct Case {
    const char* name;
    bool has_database;
    std::optional<PointSettings> settings;
    ShareTotals totals;
    bool storage = true;
    S expected;
    std::optional<ShareGateRequester> who = ShareGateRequester{"alice", 1};
    bool friendly = false;
    std::optional<std::string_view> target = std::nullopt;
  };
  const accounts::AccountId account{};
  const Case cases[] = {
      {"no database", false, std::nullopt, {}, true, S::Allowed},
      {"settings unreadable", true, std::nullopt, {}, true, S::Unavailable},
      {"feature off", true, disabled, {}, true, S::Allowed},
      {"or: short on files first", true, or_both, {10, 20 * kGiB}, true, S::Files},
      {"or: then short on size", true, or_both, {2000, 5 * kGiB}, true, S::Size},
      {"or: enough of both", true, or_both, {2000, 10 * kGiB}, true, S::Allowed},
      {"and: short on both", true, and_both, {10, 5 * kGiB}, true, S::Both},
      {"and: short on files only", true, and_both, {10, 20 * kGiB}, true, S::Allowed},
      {"and with size only", true, size_only_and, {0, 5 * kGiB}, true, S::Size},
      {"count only", true, count_only, {999, 0}, true, S::Files},
      {"storage absent while the gate is on", true, or_both, {}, false, S::Unavailable},
      {"session gone", true, or_both, {}, false, S::Allowed, std::nullopt},
      {"moderator", true, or_both, {}, false, S::Allowed, ShareGateRequester{"mod", 2}},
      {"friend", true, or_both, {}, false, S::Allowed, ShareGateRequester{"alice", 1}, true},
      {"own list, any case", true, or_both, {}, false, S::Allowed, ShareGateRequester{"alice", 1}, false,
       std::string_view("ALICE")},
  };
  for (const auto& c : cases) {
    FakeSources sources;
    sources.who = c.who;
    sources.account = account;
    sources.friendly = c.friendly;
    sources.totals = c.storage ? std::optional<ShareTotals>(c.totals) : std::nullopt;
    const auto verdict = check_share_threshold(c.has_database, c.settings, sources, c.target, ShareRestriction::Search);
    EXPECT_EQ(verdict.status, c.expected) << c.name;
  }
}

TEST(ShareThreshold, VerdictCarriesTheFiguresInMegabytes) {
  auto block = gated(true, true, PointBlockCombination::or_).search_block;
  EXPECT_EQ(judge_share_totals(block, {2000, 5 * kGiB}), (ShareThresholdVerdict{2000, 1000, 5120, 10240, S::Size}));
  // One byte short of a megabyte shows 0 MB and is refused; a whole megabyte passes.
  block.share_count.enabled = false;
  block.share_size = {true, 1, PointSizeUnit::mb};
  EXPECT_EQ(judge_share_totals(block, {0, kMiB - 1}).status, S::Size);
  EXPECT_EQ(judge_share_totals(block, {0, kMiB - 1}).shared_mb, 0u);
  EXPECT_EQ(judge_share_totals(block, {0, kMiB}).status, S::Allowed);
  // A threshold too large for bytes saturates instead of wrapping to a small requirement.
  block.share_size = {true, std::numeric_limits<std::uint64_t>::max(), PointSizeUnit::gb};
  const auto huge = judge_share_totals(block, {0, kGiB * 1024});
  EXPECT_EQ(huge.status, S::Size);
  EXPECT_EQ(huge.required_mb, std::numeric_limits<std::uint64_t>::max());
}

// A searcher of a linked server is judged by the file count its server reported, against the
// search restriction's file count alone; its account here and the account's friend mark decide
// for a searcher short of files, and a lookup that cannot answer lets the search through.
TEST(ShareThreshold, RemoteSearchPointRule) {
  PointSettings fifty = default_point_settings();
  fifty.search_block.share_count = {true, 50};
  PointSettings off = fifty;
  off.enabled = false;
  PointSettings size_only = default_point_settings();
  size_only.search_block.share_size = {true, 1, PointSizeUnit::mb};
  PointSettings size_and_files = fifty;
  size_and_files.search_block.share_size = {true, 1, PointSizeUnit::gb};
  size_and_files.search_block.combination = PointBlockCombination::and_;
  enum class Account { None, Plain, Friend, LookupFails, FriendLookupFails };
  struct Case {
    const char* name;
    std::optional<PointSettings> settings;
    std::uint64_t shared_files;
    std::uint64_t level;
    Account account;
    S expected;
    int lookups;
  };
  const Case cases[] = {
      {"settings unreadable", std::nullopt, 0, 1, Account::None, S::Allowed, 0},
      {"point feature off", off, 0, 1, Account::None, S::Allowed, 0},
      {"no file count required (the size is not judged)", size_only, 0, 1, Account::None, S::Allowed, 0},
      {"below the count, no account", fifty, 10, 1, Account::None, S::Files, 1},
      {"one below the count", fifty, 49, 1, Account::None, S::Files, 1},
      {"exactly the count", fifty, 50, 1, Account::None, S::Allowed, 0},
      {"above the count", fifty, 51, 1, Account::None, S::Allowed, 0},
      {"a Moderator below the count", fifty, 0, 2, Account::None, S::Allowed, 0},
      {"below the count, account without the friend mark", fifty, 10, 1, Account::Plain, S::Files, 2},
      {"below the count, friend account", fifty, 10, 1, Account::Friend, S::Allowed, 2},
      {"account lookup fails", fifty, 10, 1, Account::LookupFails, S::Allowed, 1},
      {"friend mark lookup fails", fifty, 10, 1, Account::FriendLookupFails, S::Allowed, 2},
      {"the combination is not used", size_and_files, 10, 1, Account::None, S::Files, 1},
  };
  for (const auto& c : cases) {
    FakeSources sources;
    sources.registry_fails = true;  // never asked: the searcher is no session here
    sources.totals.reset();         // nor are share totals
    if (c.account != Account::None) sources.account = accounts::AccountId{};
    sources.account_fails = c.account == Account::LookupFails;
    sources.friendly = c.account == Account::Friend;
    sources.friend_fails = c.account == Account::FriendLookupFails;
    const RemoteSearcher searcher{"carol", c.level, c.shared_files};
    const ShareThresholdVerdict verdict = check_remote_search_points(c.settings, sources, searcher);
    EXPECT_EQ(verdict.status, c.expected) << c.name;
    EXPECT_EQ(sources.lookups, c.lookups) << c.name;
    if (c.expected == S::Files) {
      EXPECT_EQ(verdict.shared_files, c.shared_files) << c.name;
      EXPECT_EQ(verdict.required_files, 50u) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::points
