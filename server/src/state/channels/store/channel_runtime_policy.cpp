#include "state/channels/store/channel_runtime_policy.hpp"

#include <array>
#include <limits>

#include "storage/db/statement.hpp"

namespace korvane::channel {
namespace {

constexpr std::string_view kSelectPolicy =
    "SELECT revision, allow_dynamic_create, max_channels_per_user, max_channels_total, "
    "max_channel_public_bytes, anonymous_leech_identity, anonymous_user_cap FROM "
    "channel_runtime_policy WHERE singleton = 1";
constexpr std::string_view kUpdatePolicy =
    "UPDATE channel_runtime_policy SET revision = ?1, allow_dynamic_create = ?2, "
    "max_channels_per_user = ?3, max_channels_total = ?4, max_channel_public_bytes = ?5 WHERE "
    "singleton = 1 AND revision = ?6";

constexpr std::uint64_t kMaxChannelsPerUser = 15;
constexpr std::uint64_t kMaxChannelsTotal = 1023;
constexpr std::uint64_t kMinAnonymousUserCap = 2;
constexpr std::uint64_t kMaxStoredRevision = std::numeric_limits<std::int64_t>::max();

ChannelStoreError invalid_policy() {
  return ChannelStoreError(ChannelStoreErrorKind::InvalidChannelPolicy);
}

bool values_in_limits(std::uint64_t per_user, std::uint64_t total, std::uint64_t public_bytes) {
  return total <= kMaxChannelsTotal && per_user <= kMaxChannelsPerUser && public_bytes != 0;
}

// The row's seven integers, compared as unsigned values so that a negative one fails.
[[nodiscard]] std::expected<ChannelRuntimePolicy, ChannelStoreError> checked_policy(
    const std::array<std::uint64_t, 7>& v) {
  const auto [revision, allow, per_user, total, public_bytes, leech_identity, user_cap] = v;
  constexpr std::uint64_t u8 = std::numeric_limits<std::uint8_t>::max();
  constexpr std::uint64_t u16 = std::numeric_limits<std::uint16_t>::max();
  if (revision > kMaxStoredRevision || allow > 1 || per_user > u8 || total > u16 ||
      public_bytes > u16 || leech_identity > 1 || user_cap > u16 ||
      !values_in_limits(per_user, total, public_bytes) || revision == 0 ||
      user_cap < kMinAnonymousUserCap) {
    return std::unexpected(invalid_policy());
  }
  return ChannelRuntimePolicy{revision,
                              allow == 1,
                              static_cast<std::uint8_t>(per_user),
                              static_cast<std::uint16_t>(total),
                              static_cast<std::uint16_t>(public_bytes),
                              leech_identity == 1,
                              static_cast<std::uint16_t>(user_cap)};
}

}  // namespace

std::expected<ChannelRuntimePolicy, ChannelStoreError> load_channel_runtime_policy(
    db::Connection& connection) {
  auto row = db::query_single_row(
      connection, kSelectPolicy, {},
      [](const db::Row& r) -> std::expected<std::array<std::uint64_t, 7>, db::SqliteError> {
        std::array<std::uint64_t, 7> values{};
        for (int column = 0; column < 7; ++column) {
          auto value = r.integer(column);
          if (!value) return std::unexpected(std::move(value.error()));
          values[static_cast<std::size_t>(column)] = static_cast<std::uint64_t>(*value);
        }
        return values;
      });
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(invalid_policy());
    }
    return std::unexpected(ChannelStoreError::storage(std::move(row.error())));
  }
  return checked_policy(*row);
}

std::expected<ChannelRuntimePolicy, ChannelStoreError> save_channel_runtime_policy(
    db::Connection& connection, std::uint64_t expected_revision, bool allow_dynamic_create,
    std::uint8_t max_channels_per_user, std::uint16_t max_channels_total,
    std::uint16_t max_channel_public_bytes) {
  if (expected_revision == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionOverflow));
  }
  if (!values_in_limits(max_channels_per_user, max_channels_total, max_channel_public_bytes)) {
    return std::unexpected(invalid_policy());
  }
  const std::uint64_t revision = expected_revision + 1;
  if (revision > kMaxStoredRevision) {
    return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionOverflow));
  }
  auto changed = db::execute_statement(
      connection, kUpdatePolicy,
      {static_cast<std::int64_t>(revision), std::int64_t{allow_dynamic_create},
       std::int64_t{max_channels_per_user}, std::int64_t{max_channels_total},
       std::int64_t{max_channel_public_bytes}, static_cast<std::int64_t>(expected_revision)});
  if (!changed) return std::unexpected(ChannelStoreError::storage(std::move(changed.error())));
  if (*changed != 1) return std::unexpected(ChannelStoreError(ChannelStoreErrorKind::RevisionConflict));
  auto stored = load_channel_runtime_policy(connection);
  if (!stored) return stored;
  if (stored->anonymous_user_cap < kMinAnonymousUserCap) return std::unexpected(invalid_policy());
  return ChannelRuntimePolicy{revision,
                              allow_dynamic_create,
                              max_channels_per_user,
                              max_channels_total,
                              max_channel_public_bytes,
                              stored->anonymous_leech_identity,
                              stored->anonymous_user_cap};
}

ChannelRuntimePolicyControl::ChannelRuntimePolicyControl(
    const ChannelRuntimePolicy& loaded, std::shared_ptr<std::atomic<bool>> anonymous_leech_identity)
    : state_(std::make_shared<State>()) {
  // A mutex made just now, which nobody else can reach yet, is never poisoned.
  (void)state_->held.with([&loaded](Held& held) {
    held = {loaded.revision, loaded.max_channel_public_bytes, loaded.anonymous_user_cap};
  });
  state_->anonymous_leech_identity = std::move(anonymous_leech_identity);
  state_->anonymous_leech_identity->store(loaded.anonymous_leech_identity);
}

std::optional<ChannelRuntimePolicyControl::Held> ChannelRuntimePolicyControl::held() const {
  auto held = state_->held.with([](Held& value) { return value; });
  if (!held) return std::nullopt;
  return *held;
}

bool apply_channel_runtime_policy(const ChannelRuntimePolicyControl& control,
                                  const ChannelRuntimePolicy& policy) {
  using Held = ChannelRuntimePolicyControl::Held;
  auto taken = control.state_->held.with([&](Held& held) {
    if (policy.revision < held.revision) return;
    held = {policy.revision, policy.max_channel_public_bytes, policy.anonymous_user_cap};
    control.state_->anonymous_leech_identity->store(policy.anonymous_leech_identity);
  });
  return taken.has_value();
}

}  // namespace korvane::channel
