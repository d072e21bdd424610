#pragma once
// The task of one configured linked server: it dials the server, lets the link layer run the
// handshake, the initial synchronisation and the link, and dials again after a delay when the
// link ends: the reconnect interval after a link that ended without a failure of the peer,
// twice the previous delay (at most an hour) after a quick failure, each delay spread by up to
// a tenth either way. With auto-reconnect off the task waits for a settings change. It ends
// when its stop watch changes, when its entry is dropped, or when an attempt says stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "links/persistence/linked_server_repository.hpp"
#include "links/runtime/link_state.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/watch.hpp"
#include "secret.hpp"

namespace korvane::server_link {

// One enabled linked server as its task uses it: the stored row and both passwords. Two
// configurations are equal when every field is, the passwords included.
struct LinkedServerConfiguration {
  server_link_persistence::LinkTarget target;
  protocol::SecretBytes password;
  protocol::SecretBytes remote_password;

  friend bool operator==(const LinkedServerConfiguration&, const LinkedServerConfiguration&) = default;
};

// This server's own name for its links and its first client port, sent in every hello.
struct AdvertisedEndpoint {
  std::string fqdn;
  std::uint16_t port = 0;
};

// What one outbound attempt is given; the password is the attempt's and is wiped with it.
struct OutboundLinkAttempt {
  LinkedServerConfiguration configuration;
  protocol::SecretBytes password;
  LinkGeneration generation = 0;
  AdvertisedEndpoint endpoint;
  std::chrono::milliseconds handshake_timeout{0};
  rt::watch::Receiver<bool> stop;
};

// The end of an attempt: 0 no further attempt; 1 ended without a failure of the peer (retry at
// the interval); 2 failed (retry with back-off).
using OutboundLinkOutcome = std::uint8_t;
// One whole outbound attempt, to its end: the connection, the handshake, the link session.
using ConnectOutboundLink = std::function<rt::Awaitable<OutboundLinkOutcome>(OutboundLinkAttempt attempt)>;

// What the configured-link tasks reach of the link layer; each operation takes the lock it needs
// for its one step and never holds it across a wait. A link is named by its configured target
// (the link layer keys its state by the target's link name).
using ConfiguredTarget = server_link_persistence::LinkTarget;
struct ConfiguredLinkOperations {
  // Adds the link name to the configured link names when no link or server holds it.
  std::function<rt::Awaitable<void>(ConfiguredTarget target)> claim_configured_name;
  // False while the name may not be dialled (linked, or an attempt already holds it).
  std::function<rt::Awaitable<bool>(ConfiguredTarget target)> may_dial_link_name;
  // The local link password of the configured link (as its row was last read); none: no
  // attempt.
  std::function<std::optional<protocol::SecretBytes>(const LinkedServerConfiguration& configuration)> link_password;
  // Takes the next attempt generation, reserves the link name for it and records the attempt
  // for the operators; none when the name is taken.
  std::function<rt::Awaitable<std::optional<LinkGeneration>>(ConfiguredTarget target)> claim_outbound_attempt;
  // The whole attempt, to its end.
  ConnectOutboundLink connect_outbound_link;
  // Ends the link of a linked server the configuration no longer lists, asking the peer to
  // forget it; `actor` names the operator whose change ended it (empty: the console).
  std::function<rt::Awaitable<void>(ConfiguredTarget target, std::string actor)> withdraw_linked_server;
  // Told the whole list of configured links after each reconcile pass took it, so that what the
  // link layer keeps per configured host follows rows added and deleted while running. Empty:
  // nobody is told.
  std::function<void(std::vector<ConfiguredTarget> targets)> configured_links_changed;
  // Under the topology lock: 0 no link or server held the name (it is forgotten now), 1 still
  // held, 2 reachable through another link (left as it is).
  std::function<rt::Awaitable<std::uint8_t>(ConfiguredTarget target)> forget_unused_link_name;
};

// What every configured-link task shares. No operations: the link layer is not running, and
// every attempt is skipped as if it had ended without a failure.
struct LinkRedialContext {
  std::shared_ptr<const ConfiguredLinkOperations> links;
  AdvertisedEndpoint endpoint;
  std::shared_ptr<std::atomic<std::uint64_t>> link_time_limit_ms;  // the client login timeout
};

inline constexpr std::chrono::seconds kLongestReconnectDelay{3600};

// The delay after the last attempt: the interval R after an attempt that ended without a
// failure or that lasted (with the sleep) at least R; otherwise twice D, at most an hour.
std::chrono::nanoseconds next_reconnect_delay(std::chrono::nanoseconds delay, std::chrono::nanoseconds interval,
                                              OutboundLinkOutcome outcome, std::chrono::nanoseconds elapsed);

// The sleep for a delay of m milliseconds: below 10 ms the delay itself; otherwise
// (m - m/10) + r mod (2 (m/10) + 1) milliseconds for 16 random bits r; the delay itself when
// the random source fails.
std::chrono::nanoseconds jitter_reconnect_delay(std::chrono::nanoseconds delay, std::optional<std::uint16_t> random);
// Sixteen bits of the operating system's random source; none when it fails.
std::optional<std::uint16_t> draw_reconnect_random();

// The task body of one configured link.
rt::Awaitable<void> drive_server_link(rt::watch::Receiver<LinkedServerConfiguration> settings,
                                      rt::watch::Receiver<bool> stop, LinkRedialContext context);

}  // namespace korvane::server_link
