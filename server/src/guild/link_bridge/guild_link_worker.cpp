#include "guild/link_bridge/guild_link_worker.hpp"

#include <utility>

#include "rt/tasks/task.hpp"

namespace korvane::guild {
namespace {

constexpr std::string_view kLinkRelayDegraded = "KORVANE_GUILD_DEGRADED error_id=link-relay";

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

// One record handed to the links; true when they were given it.
rt::Awaitable<bool> hand_to_links(link_services::GuildLinkBridge& links, GuildLinkRelayRecord record) {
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
  auto& text = std::get<GuildLinkChannelText>(record);
  // Sent to every linked server; one without members in the channel has nobody to show it to.
  auto relayed = co_await links.relay_guild_text_message(text.code, std::move(text.alias), std::move(text.payload));
  co_return relayed.has_value();
}

}  // namespace

rt::Awaitable<void> run_guild_link_relay(rt::mpsc::Receiver<GuildLinkRelayRecord> records,
                                         std::weak_ptr<link_services::GuildLinkBridge> provider,
                                         GuildLineWriter write_line) {
  while (true) {
    std::optional<GuildLinkRelayRecord> record = co_await records.recv();
    if (!record) co_return;
    std::shared_ptr<link_services::GuildLinkBridge> links = provider.lock();
    if (!links) {
      records.close();
      co_return;
    }
    const bool given = co_await hand_to_links(*links, std::move(*record));
    if (!given && write_line) write_line(kLinkRelayDegraded);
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

rt::Awaitable<void> start_guild_link_bridge(std::shared_ptr<GuildService> service,
                                            std::weak_ptr<link_services::GuildLinkBridge> provider,
                                            rt::IoContextRef where) {
  auto offered = std::make_shared<const std::weak_ptr<link_services::GuildLinkBridge>>(provider);
  if (service->link_provider().fill(std::move(offered))) co_return;
  GuildLinkRelayChannel queue = new_guild_link_relay_queue();
  if (!service->link_relay().fill(std::move(queue.sending))) {
    (void)rt::spawn(where, run_guild_link_relay(std::move(queue.receiving), std::move(provider),
                                                [weak = std::weak_ptr(service)](std::string_view line) {
                                                  if (const auto held = weak.lock()) held->write_line(line);
                                                }));
  }
  co_await refresh_guild_cluster(service);
}

}  // namespace korvane::guild
