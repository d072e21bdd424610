#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"

#include <utility>

#include "guild/service/guild_service.hpp"

namespace korvane::guild {

GuildLinkRelayChannel new_guild_link_relay_queue(std::size_t capacity) {
  auto [sender, receiver] = rt::mpsc::bounded<GuildLinkRelayRecord>(capacity);
  return GuildLinkRelayChannel{std::make_shared<GuildLinkRelayQueue>(GuildLinkRelayQueue{std::move(sender)}),
                               std::move(receiver)};
}

rt::Awaitable<void> queue_guild_link_record(GuildService& service, GuildLinkRelayRecord record) {
  const std::shared_ptr<GuildLinkRelayQueue> queue = service.link_relay().get();
  if (!queue) co_return;
  // A copy of its own for the wait: the slot's sender is shared by every producer.
  rt::mpsc::Sender<GuildLinkRelayRecord> sender = queue->sender;
  auto sent = co_await sender.send(std::move(record));
  (void)sent;  // a closed queue hands the record back, and it is dropped
}

rt::Awaitable<void> queue_guild_link_records(GuildService& service, std::vector<GuildLinkRelayRecord> records) {
  if (records.empty()) co_return;
  const std::shared_ptr<GuildLinkRelayQueue> queue = service.link_relay().get();
  if (!queue) co_return;
  rt::mpsc::Sender<GuildLinkRelayRecord> sender = queue->sender;
  std::size_t next = 0;
  while (next < records.size()) {
    std::optional<GuildLinkRelayRecord> refused;
    {
      rt::mpsc::DeferredWakes wakes;  // wakes the worker once, when this block ends
      for (; next < records.size(); ++next) {
        auto queued = sender.try_send_waking_later(std::move(records[next]), wakes);
        if (queued) continue;
        if (queued.error().kind == rt::mpsc::TrySendErrorKind::Closed) co_return;  // the rest is dropped too
        refused.emplace(std::move(queued.error().value));
        break;
      }
    }
    if (!refused) co_return;
    // The queue is full (or others wait ahead): this record waits for its place as a single one would.
    auto sent = co_await sender.send(std::move(*refused));
    if (!sent) co_return;
    ++next;
  }
}

rt::Awaitable<void> until_guild_link_records_handed(GuildService& service) {
  auto [reached, waiting] = rt::oneshot::channel<void>();
  GuildLinkRelayRecord mark(GuildLinkRelayMark{std::make_shared<rt::oneshot::Sender<void>>(std::move(reached))});
  co_await queue_guild_link_record(service, std::move(mark));
  // A mark dropped (no bridge, a closed queue) closes the wait as its answer would.
  (void)co_await waiting.recv();
}

namespace {

// The counts and flags of `user` (a record or an arrival) as the links are told them.
template <class User>
void take_link_counts(GuildLinkUserAppeared& appeared, const User& user) {
  appeared.login_time = user.login_time;
  appeared.shared_files = user.shared_files;
  appeared.speed = user.speed;
  appeared.level = user.level;
  appeared.cloaked = user.cloaked();
}

}  // namespace

std::optional<GuildLinkUserAppeared> guild_link_appearance_of(GuildRemoteUser user) {
  if (!user.alias) return std::nullopt;
  GuildLinkUserAppeared appeared{.alias = std::move(*user.alias), .client = std::move(user.client)};
  take_link_counts(appeared, user);
  return appeared;
}

void append_guild_link_appearance(std::vector<GuildLinkRelayRecord>& records, const GuildArrival& arrival) {
  if (!arrival.alias) return;
  auto& appeared = std::get<GuildLinkUserAppeared>(records.emplace_back(std::in_place_type<GuildLinkUserAppeared>));
  appeared.alias.assign(*arrival.alias);
  appeared.client.assign(arrival.client);
  take_link_counts(appeared, arrival);
}

rt::Awaitable<void> relay_guild_user_appeared_to_links(GuildService& service, GuildRemoteUser user) {
  auto appeared = guild_link_appearance_of(std::move(user));
  if (!appeared) co_return;
  GuildLinkRelayRecord record(std::move(*appeared));
  co_await queue_guild_link_record(service, std::move(record));
}

rt::Awaitable<void> relay_guild_users_left_to_links(GuildService& service, std::vector<GuildRemoteUser> users) {
  for (auto& user : users) {
    if (!user.alias) continue;
    GuildLinkRelayRecord record(GuildLinkUserLeft{std::move(*user.alias)});
    co_await queue_guild_link_record(service, std::move(record));
  }
}

}  // namespace korvane::guild
