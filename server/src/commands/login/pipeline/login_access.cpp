#include "commands/login/pipeline/login_access.hpp"

#include <array>
#include <atomic>
#include <optional>
#include <utility>

#include "settings/access_rules/access_rule_store.hpp"
#include "commands/login/pipeline/login_admission.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "commands/operator_notices/bans/ban_reflection.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::login_pipeline {

std::optional<access_rules::AccessVerdict> access_verdict_in_memory(const access_rules::LoginAccessRules* rules,
                                                                     access_rules::PeerAddress peer) {
  if (!rules) return access_rules::AccessVerdict{};
  // The rules' snapshot answers without a pool trip unless it is stale or bans must be written.
  const auto known = access_rules::evaluate_access_rules_in_memory(&rules->database, peer, rules->resolver);
  if (known && !known->reflect_ban) return *known;
  return std::nullopt;
}

rt::Awaitable<access_rules::AccessVerdict> consult_access_rules_at_login(
    std::shared_ptr<const access_rules::LoginAccessRules> rules, operator_notices::NoticeDeliveryContext notices,
    access_rules::PeerAddress peer, std::ostream* diagnostics) {
  if (auto known = access_verdict_in_memory(rules.get(), peer)) co_return *known;
  auto consult = [rules = std::move(rules), notices = std::move(notices), peer, diagnostics] {
    const auto verdict = access_rules::evaluate_access_rules(&rules->database, peer, rules->resolver, *diagnostics);
    if (verdict.reflect_ban) {
      const operator_notices::ReflectionContext reflection{.database = &rules->database,
                                                           .notices = notices,
                                                           .server_ban_notices = nullptr,
                                                           .links = nullptr,
                                                           .resolver = rules->resolver,
                                                           .now = unix_now()};
      operator_notices::reflect_access_rule_into_bans(reflection, peer);
    }
    return verdict;
  };
  co_return co_await rt::run_blocking(std::move(consult));
}

bool consent_clear_may_be_asked(const access_rules::LoginAccessRules* rules, const login_consent::ConsentStore* store,
                                access_rules::PeerAddress peer) {
  if (!rules || !store) return false;
  const auto known = access_rules::evaluate_access_rules_in_memory(&rules->database, peer, rules->resolver);
  return !known || known->clear_consent;
}

rt::Awaitable<void> clear_consent_when_asked(std::shared_ptr<const access_rules::LoginAccessRules> rules,
                                             std::shared_ptr<login_consent::ConsentStore> store,
                                             access_rules::PeerAddress peer, std::string user_name,
                                             std::ostream* diagnostics) {
  if (!consent_clear_may_be_asked(rules.get(), store.get(), peer)) co_return;
  auto clear = [rules = std::move(rules), store = std::move(store), peer, user_name = std::move(user_name),
                diagnostics] {
    const auto verdict = access_rules::evaluate_access_rules(&rules->database, peer, rules->resolver, *diagnostics);
    if (!verdict.clear_consent) return;
    auto revoked = login_consent::revoke_login_consent(*store, user_name);
    if (!revoked) *diagnostics << "KORVANE_ACCESS_CONSENT_CLEAR_FAILED error=" << revoked.error().message() << '\n';
  };
  co_await rt::run_blocking(std::move(clear));
}

login::Local2GlobalOutcome resolve_login_local2global(const runtime_bootstrap::SessionRuntimeContext& context,
                                                      const accounts::LoginAddress& address, std::uint8_t level) {
  const std::uint64_t word = context.local2global ? context.local2global->load(std::memory_order_relaxed) : 0;
  login::Local2GlobalSettings settings;
  settings.moderator_only = ((word >> 32) & 1U) != 0;
  const auto fixed = static_cast<std::uint32_t>(word & 0xFFFFFFFFU);
  if (fixed != 0) {
    settings.external_address = std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(fixed >> 24), static_cast<std::uint8_t>(fixed >> 16),
        static_cast<std::uint8_t>(fixed >> 8), static_cast<std::uint8_t>(fixed)};
  }
  std::optional<std::array<std::uint8_t, 4>> reported;
  const std::uint32_t upnp =
      context.upnp_external_address ? context.upnp_external_address->load(std::memory_order_relaxed) : 0;
  if (upnp != 0) {
    reported = std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(upnp >> 24), static_cast<std::uint8_t>(upnp >> 16),
                                           static_cast<std::uint8_t>(upnp >> 8), static_cast<std::uint8_t>(upnp)};
  }
  return login::resolve_local_to_global_address(settings, reported, address, level);
}

}  // namespace korvane::login_pipeline
