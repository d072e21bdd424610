#include "guild/link_bridge/guild_link_worker.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::guild {
namespace {

constexpr std::string_view kLinkRelayDegraded = "KORVANE_GUILD_DEGRADED error_id=link-relay";
constexpr std::string_view kLinkTextDestinationsDegraded = "KORVANE_GUILD_DEGRADED error_id=link-text-destinations";

link_services::GuildUserRecord link_user_record_of(const GuildLinkUserAppeared& user) {
  link_services::GuildUserRecord record;
  server_link_transport::LinkUserFields& fields = record.user;
  fields.name = user.alias;
  fields.third_text = user.client;
  fields.level = user.level;
  fields.value12 = user.speed;
  fields.value13 = user.shared_files;
  fields.flag_byte = user.cloaked ? 1 : 0;
  fields.state_word = static_cast<std::uint64_t>(user.login_time < 0 ? 0 : user.login_time);
  return record;
}

// The servers holding a member of the channel known through the links, each once, in the order
// the directory lists its members; none when the directory cannot be read.
std::optional<std::vector<link_services::LinkRecipient>> link_text_destinations(
    const remote_user_directory::RemoteUserDirectory* directory, std::string_view channel) {
  std::vector<link_services::LinkRecipient> destinations;
  if (directory == nullptr) return destinations;
  auto members = directory->collect_remote_channel_members(channel);
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    const link_services::LinkRecipient destination{member.server_id, 0};
    if (std::ranges::find(destinations, destination) == destinations.end()) destinations.push_back(destination);
  }
  return destinations;
}

// One record handed to the links: true when they were given it, none when it was dropped
// before the links were asked.
rt::Awaitable<std::optional<bool>> hand_to_links(link_services::GuildLinkBridge& links, GuildLinkRelayRecord record,
                                                 const remote_user_directory::RemoteUserDirectory* directory,
                                                 const GuildLineWriter& write_line) {
  if (auto* appeared = std::get_if<GuildLinkUserAppeared>(&record)) {
    link_services::GuildUserRecord user = link_user_record_of(*appeared);
    co_return co_await links.announce_guild_user(std::move(user));
  }
  if (auto* left = std::get_if<GuildLinkUserLeft>(&record)) {
    co_return co_await links.withdraw_guild_user(std::move(left->alias));
  }
  if (auto* membership = std::get_if<GuildLinkChannelMembership>(&record)) {
    auto flooded = co_await links.relay_channel_membership(membership->joined, std::move(membership->alias),
                                                           std::move(membership->channel));
    co_return flooded.has_value();
  }
  if (auto* mark = std::get_if<GuildLinkRelayMark>(&record)) {
    if (mark->reached) (void)std::move(*mark->reached).send();
    co_return std::nullopt;
  }
  auto& text = std::get<GuildLinkChannelText>(record);
  // The channel name only selects the destinations; the payload carries it for the links.
  auto destinations = link_text_destinations(directory, text.channel);
  if (!destinations) {
    if (write_line) write_line(kLinkTextDestinationsDegraded);
    co_return std::nullopt;
  }
  auto relayed = co_await links.relay_guild_text_message(text.code, std::move(text.alias), std::move(text.payload),
                                                         std::move(*destinations));
  co_return relayed.has_value();
}

}  // namespace

rt::Awaitable<void> run_guild_link_relay(rt::mpsc::Receiver<GuildLinkRelayRecord> records,
                                         std::weak_ptr<link_services::GuildLinkBridge> provider,
                                         std::shared_ptr<const remote_user_directory::RemoteUserDirectory> directory,
                                         GuildLineWriter write_line) {
  while (true) {
    std::optional<GuildLinkRelayRecord> record = co_await records.recv();
    if (!record) co_return;
    std::shared_ptr<link_services::GuildLinkBridge> links = provider.lock();
    if (!links) {
      records.close();
      co_return;
    }
    const std::optional<bool> given = co_await hand_to_links(*links, std::move(*record), directory.get(), write_line);
    if (given && !*given && write_line) write_line(kLinkRelayDegraded);
  }
}

std::vector<GuildClusterServer> guild_cluster_servers_of(const std::vector<link_services::LinkedServerRow>& rows) {
  std::vector<GuildClusterServer> servers;
  servers.reserve(rows.size());
  for (const auto& row : rows) servers.push_back(GuildClusterServer{row.server.host, row.server.software});
  return servers;
}

rt::Awaitable<void> refresh_guild_cluster(std::shared_ptr<GuildService> service) {
  const auto slot = service->link_provider().get();
  if (!slot) co_return;
  std::vector<link_services::LinkedServerRow> rows;
  {
    std::shared_ptr<link_services::GuildLinkBridge> links = slot->lock();
    if (!links) co_return;
    rows = co_await links->linked_server_rows();
  }
  auto [cluster, ineligible] = classify_cluster_servers(guild_cluster_servers_of(rows));
  evaluate_guild_cluster_eligibility(*service, std::move(cluster), std::move(ineligible));
}

rt::Awaitable<void> run_guild_cluster_watch(rt::watch::Receiver<bool> stop, std::weak_ptr<GuildService> service,
                                            rt::watch::Receiver<void> cluster_changes) {
  while (true) {
    auto woke = co_await rt::select_random(stop.changed_branch(), cluster_changes.changed_branch());
    if (woke.index() == 0 || !std::get<1>(woke)) co_return;
    std::shared_ptr<GuildService> held = service.lock();
    if (!held) co_return;
    co_await refresh_guild_cluster(std::move(held));
  }
}

rt::Awaitable<void> start_guild_link_bridge(std::shared_ptr<GuildService> service,
                                            std::weak_ptr<link_services::GuildLinkBridge> provider,
                                            std::shared_ptr<const remote_user_directory::RemoteUserDirectory> directory,
                                            rt::watch::Receiver<void> cluster_changes, rt::IoContextRef where) {
  auto offered = std::make_shared<const std::weak_ptr<link_services::GuildLinkBridge>>(provider);
  if (service->link_provider().fill(std::move(offered))) co_return;
  GuildLinkRelayChannel queue = new_guild_link_relay_queue();
  if (!service->link_relay().fill(std::move(queue.sending))) {
    (void)rt::spawn(where, run_guild_link_relay(std::move(queue.receiving), std::move(provider), std::move(directory),
                                                [weak = std::weak_ptr(service)](std::string_view line) {
                                                  if (const auto held = weak.lock()) held->write_line(line);
                                                }));
  }
  co_await refresh_guild_cluster(service);
  // Subscribed before the read above, so that no change after it is missed.
  (void)rt::spawn(where, run_guild_cluster_watch(service->subscribe_stop(), std::weak_ptr(service),
                                                 std::move(cluster_changes)));
}

}  // namespace korvane::guild
