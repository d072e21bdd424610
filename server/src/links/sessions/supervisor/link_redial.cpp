#include "links/sessions/supervisor/link_redial.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <variant>

#include "rt/tasks/optional_branch.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::server_link {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

nanoseconds next_reconnect_delay(nanoseconds delay, nanoseconds interval, OutboundLinkOutcome outcome,
                                 nanoseconds elapsed) {
  if (outcome == 1 || elapsed >= interval) return interval;
  const nanoseconds longest = kLongestReconnectDelay;
  if (delay >= longest / 2) return longest;
  return std::min(delay * 2, longest);
}

nanoseconds jitter_reconnect_delay(nanoseconds delay, std::optional<std::uint16_t> random) {
  const auto whole = std::chrono::duration_cast<milliseconds>(delay).count();
  if (whole < 10 || !random) return delay;
  const std::uint64_t m = static_cast<std::uint64_t>(whole);
  const std::uint64_t spread = m / 10;
  const std::uint64_t offset = *random % (2 * spread + 1);
  return milliseconds(static_cast<milliseconds::rep>(m - spread + offset));
}

std::optional<std::uint16_t> draw_reconnect_random() {
  unsigned char bytes[2];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

namespace {

milliseconds link_time_limit(const LinkRedialContext& context) {
  if (!context.link_time_limit_ms) return milliseconds(0);
  const auto limit = context.link_time_limit_ms->load();
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
  return milliseconds(static_cast<milliseconds::rep>(std::min(limit, kLargest)));
}

// One attempt, or the reason it is skipped: 0 when stopping, 1 for every other check that fails.
rt::Awaitable<OutboundLinkOutcome> attempt_link(const LinkedServerConfiguration& snapshot,
                                                rt::watch::Receiver<bool>& stop, const LinkRedialContext& context) {
  if (stop.borrow()) co_return 0;
  const auto& links = context.links;
  if (!links) co_return 1;
  if (!co_await links->may_dial_link_name(snapshot.target)) co_return 1;
  auto password = links->link_password(snapshot);
  if (!password) co_return 1;
  const auto generation = co_await links->claim_outbound_attempt(snapshot.target);
  if (!generation) co_return 1;
  // Built first: a braced temporary inside the awaited call is destroyed twice by this compiler.
  OutboundLinkAttempt attempt{snapshot, std::move(*password), *generation, context.endpoint,
                              link_time_limit(context), stop};
  auto connect = links->connect_outbound_link(std::move(attempt));
  co_return co_await std::move(connect);
}

// What ended a wait of the task.
enum class Woke : std::uint8_t { Stop, Settings, SettingsGone, Slept };

rt::Awaitable<Woke> wait_for_change(rt::watch::Receiver<LinkedServerConfiguration>& settings,
                                    rt::watch::Receiver<bool>& stop,
                                    std::optional<std::chrono::steady_clock::time_point> wake_at) {
  using Sleep = rt::OptionalBranch<rt::SleepBranch>;
  auto woke = co_await rt::select_biased(stop.changed_branch(), settings.changed_branch(),
                                         wake_at ? Sleep(rt::sleep_until_branch(*wake_at)) : Sleep());
  switch (woke.index()) {
    case 0: co_return Woke::Stop;
    case 1: co_return std::get<1>(woke) ? Woke::Settings : Woke::SettingsGone;
    default: co_return Woke::Slept;
  }
}

}  // namespace

rt::Awaitable<void> drive_server_link(rt::watch::Receiver<LinkedServerConfiguration> settings,
                                      rt::watch::Receiver<bool> stop, LinkRedialContext context) {
  nanoseconds delay = settings.borrow().target.reconnect_delay;
  for (;;) {
    if (stop.borrow()) co_return;
    auto snapshot = settings.borrow_and_update();
    nanoseconds interval = snapshot.target.reconnect_delay;
    if (context.links) co_await context.links->claim_configured_name(snapshot.target);

    bool dialling = snapshot.target.auto_reconnect;
    const auto started = std::chrono::steady_clock::now();
    OutboundLinkOutcome outcome = 1;
    if (dialling) {
      outcome = co_await attempt_link(snapshot, stop, context);
      if (outcome == 0) co_return;
      const auto fresh = settings.borrow();
      if (fresh.target.reconnect_delay != snapshot.target.reconnect_delay) {
        delay = fresh.target.reconnect_delay;
        interval = fresh.target.reconnect_delay;
      }
    }

    // The sleep before the next attempt, or the idle wait while auto-reconnect is off; a
    // settings change that turns it on starts the next cycle at once at the interval.
    std::optional<std::chrono::steady_clock::time_point> wake_at;
    if (dialling) wake_at = std::chrono::steady_clock::now() + jitter_reconnect_delay(delay, draw_reconnect_random());
    for (;;) {
      const Woke woke = co_await wait_for_change(settings, stop, wake_at);
      if (woke == Woke::Stop || woke == Woke::SettingsGone) co_return;
      if (woke == Woke::Slept) {
        delay = next_reconnect_delay(delay, interval, outcome, std::chrono::steady_clock::now() - started);
        break;
      }
      const auto changed = settings.borrow_and_update();
      if (!changed.target.auto_reconnect) {
        wake_at.reset();
        continue;
      }
      delay = changed.target.reconnect_delay;
      break;
    }
  }
}

}  // namespace korvane::server_link
