#include "commands/login/auth_service/registration_orders.hpp"

#include <utility>

#include <fmt/format.h>

#include "name_key.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::login_auth {
namespace {

std::string key_of(std::string_view name) { return encoding::lowercase_chars(name); }

constexpr std::string_view kLostEnglish =
    "The registration of \"{target}\" made on this server was refused: {server} registered that name first, and its "
    "account stands.";
constexpr std::string_view kLostJapanese =
    "このサーバーでの\"{target}\"の登録は取り消されました。: {server}が先にその名前を登録したため、そちらのアカウントが"
    "有効です。";

}  // namespace

std::string render_registration_lost(protocol_text::ProtocolLocale locale, std::string_view target,
                                     std::string_view server) {
  return fmt::format(fmt::runtime(locale == protocol_text::ProtocolLocale::En ? kLostEnglish : kLostJapanese),
                     fmt::arg("target", target), fmt::arg("server", server));
}

void RegistrationOrders::forget_old_locked(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.noted > kRegistrationOrderKept; });
}

void RegistrationOrders::claim_own(std::string_view name, RegistrationOrder order) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  forget_old_locked(now);
  entries_.insert_or_assign(key_of(name), Entry{std::move(order), true, now});
}

RegistrationWeight RegistrationOrders::weigh(std::string_view name, const RegistrationOrder& incoming) {
  std::lock_guard lock(mutex_);
  forget_old_locked(std::chrono::steady_clock::now());
  const auto found = entries_.find(key_of(name));
  if (found == entries_.end()) return RegistrationWeight::Unknown;
  if (found->second.order == incoming) return RegistrationWeight::Same;
  return server_link_transport::precedes(incoming, found->second.order) ? RegistrationWeight::Prevails
                                                                        : RegistrationWeight::Loses;
}

std::optional<RegistrationOrder> RegistrationOrders::take(std::string_view name, RegistrationOrder incoming) {
  std::optional<RegistrationOrder> displaced;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    forget_old_locked(now);
    auto& entry = entries_[key_of(name)];
    if (entry.own && entry.order != incoming) displaced = entry.order;
    entry = Entry{std::move(incoming), false, now};
  }
  if (displaced) displaced_.notify_waiters();
  return displaced;
}

std::optional<RegistrationOrder> RegistrationOrders::known(std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key_of(name));
  if (found == entries_.end()) return std::nullopt;
  return found->second.order;
}

bool RegistrationOrders::stands(const std::string& key, const RegistrationOrder& order) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() || found->second.own || found->second.order == order;
}

rt::Awaitable<bool> RegistrationOrders::settle(std::string name, RegistrationOrder order,
                                               std::chrono::milliseconds window) {
  const std::string key = key_of(name);
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (true) {
    // Registered before the check, so that a displacement between the two is not missed.
    auto displaced = displaced_.notified();
    if (!stands(key, order)) co_return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return true;
    auto waited = co_await rt::timeout(deadline - now, rt::wait(std::move(displaced)));
    if (!waited) co_return stands(key, order);
  }
}

}  // namespace korvane::login_auth
