#include "commands/login/auth_service/registration_orders.hpp"

#include <utility>

#include <fmt/format.h>

#include "rt/tasks/time.hpp"

namespace korvane::login_auth {
namespace {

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

namespace {

using Clock = std::chrono::steady_clock;

replicated::IncomingValue<NameRegistered> heard(RegistrationOrder order) {
  return {{NameRegistered{}, std::move(order)}, false};
}

}  // namespace

void RegistrationOrders::claim_own(std::string_view name, RegistrationOrder order) {
  const auto now = Clock::now();
  // Claimed outright: the caller found no account of the name, in the name's turn.
  entries_.with([&](Cells& cells) {
    cells.assign(name, {{NameRegistered{}, order}, replicated::OwnChange{order, now}}, now);
  });
}

RegistrationWeight RegistrationOrders::weigh(std::string_view name, const RegistrationOrder& incoming) {
  const auto now = Clock::now();
  const auto weight = entries_.with([&](Cells& cells) { return cells.weigh(name, heard(incoming), now).weight; });
  switch (weight) {
    case replicated::MergeWeight::Fresh: return RegistrationWeight::Unknown;
    case replicated::MergeWeight::Same: return RegistrationWeight::Same;
    case replicated::MergeWeight::Passes: return RegistrationWeight::Prevails;
    case replicated::MergeWeight::Loses: break;
  }
  return RegistrationWeight::Loses;
}

std::optional<RegistrationOrder> RegistrationOrders::take(std::string_view name, RegistrationOrder incoming) {
  const auto now = Clock::now();
  const std::optional<RegistrationOrder> displaced = entries_.with([&](Cells& cells) {
    auto merged = cells.merge(name, heard(incoming), now);
    // The caller weighed it in the name's turn and stored it: it is the name's now, as heard,
    // also when it was this server's own coming back.
    if (!merged.changed) cells.assign(name, {{NameRegistered{}, std::move(incoming)}, std::nullopt}, now);
    return merged.displaced_own;
  });
  if (displaced) displaced_.notify_waiters();
  return displaced;
}

std::optional<RegistrationOrder> RegistrationOrders::known(std::string_view name) {
  return entries_.with([&](Cells& cells) -> std::optional<RegistrationOrder> {
    auto held = cells.held(name);
    if (!held) return std::nullopt;
    return std::move(held->current.order);
  });
}

bool RegistrationOrders::stands(std::string_view name, const RegistrationOrder& order) {
  return entries_.with([&](Cells& cells) {
    const auto held = cells.held(name);
    return !held || held->own || held->current.order == order;
  });
}

rt::Awaitable<bool> RegistrationOrders::settle(std::string name, RegistrationOrder order,
                                               std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (true) {
    // Registered before the check, so that a displacement between the two is not missed.
    auto displaced = displaced_.notified();
    if (!stands(name, order)) co_return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return true;
    auto waited = co_await rt::timeout(deadline - now, rt::wait(std::move(displaced)));
    if (!waited) co_return stands(name, order);
  }
}

}  // namespace korvane::login_auth
