// Link speed and data port changes of one session, the lifecycle-ordered requests for them, and
// the session records that a speed change answers.
#include <algorithm>

#include "name_key.hpp"
#include "rt/fatal.hpp"
#include "base/security/credential_form.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

constexpr std::uint8_t kLevelAdmin = 3;
constexpr std::string_view kConsoleCredential = "console_user";

std::int64_t signed_or_minus_one(const std::optional<std::int64_t>& value) {
  return value && *value >= 0 ? *value : -1;
}

}  // namespace

SessionLinkRecord link_record_of(const SessionEntry& entry) {
  const auto& session = *entry.committed;
  const auto& identity = session.identity;
  std::string credential;
  if (identity.level == kLevelConsole) {
    credential = kConsoleCredential;
  } else if (!identity.user_id && entry.login_password) {
    const auto encoded = security::slavanap_encode_password(*entry.login_password);
    credential = std::string(encoded.expose().view());
  }
  return SessionLinkRecord{.level = identity.level,
                           .display_name = identity.display_name,
                           .secondary_text = identity.secondary_text,
                           .ipv4_field = identity.ipv4_field,
                           .link_credential = std::move(credential),
                           .uploads_in_progress = identity.uploads_in_progress,
                           .downloads_in_progress = identity.downloads_in_progress,
                           .uploads_total = identity.uploads_total,
                           .downloads_total = identity.downloads_total,
                           .reported_limit_a = signed_or_minus_one(identity.reported_limit_a),
                           .reported_limit_b = signed_or_minus_one(identity.reported_limit_b),
                           .share_count = identity.stored_share_count,
                           .login_time = session.login_time,
                           .data_port = identity.data_port,
                           .user_id = identity.user_id,
                           .cloaked = identity.cloaked,
                           .link_speed = identity.link_speed};
}

namespace {

// The target when the actor (if any) is a live session of at least `minimum` that outranks it.
template <class State>
SessionEntry* permitted_target(State& state, const SessionHandle* actor, const SessionHandle& target,
                               std::uint8_t minimum) {
  auto* entry = live_session(state, target);
  if (!entry || !actor) return entry;
  const auto* acting = live_session(state, *actor);
  if (!acting || acting->committed->identity.level < minimum) return nullptr;
  return entry->committed->identity.level < acting->committed->identity.level ? entry : nullptr;
}

}  // namespace

SpeedChangeResult SessionRegistry::set_speed_checked(const SessionHandle* actor, const SessionHandle& target,
                                                     std::uint8_t speed) {
  auto changed = with_state_mut([&](RegistryState& state) -> SpeedChangeResult {
    auto* entry = permitted_target(state, actor, target, kLevelModerator);
    if (!entry) {
      if (actor) return std::unexpected(SessionRegistryError::ReservationNotFound);
      return SpeedChange{SpeedChange::Kind::NotFound, std::nullopt};
    }
    auto& identity = entry->committed->identity;
    if (identity.link_speed == speed) return SpeedChange{SpeedChange::Kind::Unchanged, std::nullopt};
    identity.link_speed = speed;
    state.revision += 1;
    return SpeedChange{SpeedChange::Kind::Changed, link_record_of(*entry)};
  });
  if (!changed) return std::unexpected(changed.error());
  if (!*changed || !(*changed)->record) return *changed;
  auto filled = fill_snapshot_share_counts({std::move(*(*changed)->record)});
  if (filled.size() != 1) rt::fatal("one snapshot in, one out");
  return SpeedChange{SpeedChange::Kind::Changed, std::move(filled.front())};
}

SpeedChangeResult SessionRegistry::set_session_speed(const SessionHandle& handle, std::uint8_t speed) {
  return set_speed_checked(nullptr, handle, speed);
}

SpeedChangeResult SessionRegistry::set_speed_if_outranked(const SessionHandle& actor, const SessionHandle& target,
                                                          std::uint8_t speed) {
  return set_speed_checked(&actor, target, speed);
}

DataPortChangeResult SessionRegistry::set_data_port_checked(const SessionHandle* actor, const SessionHandle& target,
                                                            std::uint16_t port) {
  auto changed = with_state_mut([&](RegistryState& state) -> DataPortChangeResult {
    auto* entry = permitted_target(state, actor, target, kLevelAdmin);
    if (!entry) return std::unexpected(SessionRegistryError::ReservationNotFound);
    auto& identity = entry->committed->identity;
    if (identity.data_port == port) return std::optional<std::string>();
    identity.data_port = port;
    state.revision += 1;
    return std::optional<std::string>(identity.display_name);
  });
  if (!changed) return std::unexpected(changed.error());
  return *changed;
}

DataPortChangeResult SessionRegistry::set_session_data_port(const SessionHandle& handle, std::uint16_t port) {
  return set_data_port_checked(nullptr, handle, port);
}

DataPortChangeResult SessionRegistry::set_data_port_if_outranked(const SessionHandle& actor,
                                                                 const SessionHandle& target, std::uint16_t port) {
  return set_data_port_checked(&actor, target, port);
}

std::expected<rt::oneshot::Receiver<SpeedChangeResult>, SessionRegistryError>
SessionRegistry::change_speed_with_lifecycle(std::optional<SessionHandle> actor, const SessionHandle& target,
                                             std::uint8_t speed) {
  auto order = lifecycle_order_lock_.lock();
  if (!order) return std::unexpected(order.error());
  auto slot = acquire_lifecycle_slot();
  if (!slot) return std::unexpected(slot.error());
  auto [completion, answer] = rt::oneshot::channel<SpeedChangeResult>();
  if (*slot) {
    queue_lifecycle_delivery([slot = std::move(*slot), request = SpeedChangeRequest{actor, target, speed, std::move(completion)}]() mutable {
      slot->request_speed_change(std::move(request));
    });
    order->unlock();
    if (auto delivered = deliver_lifecycle_queue(); !delivered) return std::unexpected(delivered.error());
  } else {
    [[maybe_unused]] auto sent = std::move(completion).send(set_speed_checked(actor ? &*actor : nullptr, target, speed));
  }
  return std::move(answer);
}

std::expected<rt::oneshot::Receiver<DataPortChangeResult>, SessionRegistryError>
SessionRegistry::change_data_port_with_lifecycle(std::optional<SessionHandle> actor, const SessionHandle& target,
                                                 std::uint16_t port, std::string target_name) {
  auto order = lifecycle_order_lock_.lock();
  if (!order) return std::unexpected(order.error());
  auto slot = acquire_lifecycle_slot();
  if (!slot) return std::unexpected(slot.error());
  auto [completion, answer] = rt::oneshot::channel<DataPortChangeResult>();
  if (*slot) {
    queue_lifecycle_delivery([slot = std::move(*slot), request = DataPortChangeRequest{actor, target, port, std::move(target_name),
                                                                                        std::move(completion)}]() mutable {
      slot->request_data_port_change(std::move(request));
    });
    order->unlock();
    if (auto delivered = deliver_lifecycle_queue(); !delivered) return std::unexpected(delivered.error());
  } else {
    [[maybe_unused]] auto sent =
        std::move(completion).send(set_data_port_checked(actor ? &*actor : nullptr, target, port));
  }
  return std::move(answer);
}

std::vector<SessionLinkRecord> SessionRegistry::fill_snapshot_share_counts(
    std::vector<SessionLinkRecord> records) const {
  if (!provider_set_.load(std::memory_order_acquire) || records.empty()) return records;
  std::vector<std::string> keys;
  keys.reserve(records.size());
  for (const auto& record : records) keys.push_back(encoding::lowercase_chars(record.display_name));
  auto noted = with_state([&](const RegistryState& state) {
    std::vector<std::optional<SessionHandle>> handles;
    handles.reserve(keys.size());
    for (const auto& key : keys) {
      const auto* primary = state.find_primary_entry(key);
      handles.push_back(primary && primary->committed ? std::optional(primary->committed->share_key) : std::nullopt);
    }
    return handles;
  });
  if (!noted) return records;
  std::vector<SessionHandle> asked;
  for (const auto& handle : *noted) {
    if (handle) asked.push_back(*handle);
  }
  auto counts = share_counts_for_handles(asked);
  if (!counts) return records;
  std::vector<SessionLinkRecord> with_key;
  std::vector<SessionLinkRecord> without_key;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!(*noted)[i]) {
      without_key.push_back(std::move(records[i]));
      continue;
    }
    const auto count = counts->find(*(*noted)[i]);
    records[i].share_count = count == counts->end() ? 0 : count->second;
    with_key.push_back(std::move(records[i]));
  }
  std::ranges::move(without_key, std::back_inserter(with_key));
  return with_key;
}

}  // namespace korvane::session_registry
