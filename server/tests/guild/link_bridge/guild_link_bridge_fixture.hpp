#pragma once
// The guild link bridge tests' fixture: a link runtime double that records what each operation
// was asked and can stall, over the fixture of a connected guild peer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../connection/guild_connected_fixture.hpp"
#include "guild/link_bridge/guild_link_channel_relay.hpp"
#include "guild/link_bridge/guild_link_hooks.hpp"
#include "guild/link_bridge/guild_link_presentations.hpp"
#include "guild/link_bridge/guild_link_worker.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild::link_bridge_test {

using namespace std::chrono_literals;

// The link runtime as the guild sees it: what each operation was asked, in order, as one line;
// while `stalled` holds, every operation waits for it to be lowered.
class RecordingLinks final : public link_services::GuildLinkBridge {
 public:
  RecordingLinks() : stall_(rt::watch::channel<bool>(false)) {}

  rt::Awaitable<std::vector<link_services::LinkedServerRow>> linked_server_rows() override {
    co_return rows;
  }
  rt::Awaitable<bool> announce_guild_user(link_services::GuildUserRecord user) override {
    const auto& f = user.user;
    co_return co_await answer("announce " + f.name + " " + f.third_text + " speed=" + std::to_string(f.value12) +
                              " files=" + std::to_string(f.value13) + " cloak=" + std::to_string(f.flag_byte) +
                              " login=" + std::to_string(f.state_word));
  }
  rt::Awaitable<bool> withdraw_guild_user(std::string alias) override { co_return co_await answer("withdraw " + alias); }
  rt::Awaitable<bool> flood_ban_text(std::string text) override { co_return co_await answer("ban " + text); }
  rt::Awaitable<link_services::LinkFloodResult> relay_channel_membership(bool join, std::string nickname,
                                                                         std::string channel) override {
    const bool given = co_await answer((join ? "join " : "part ") + nickname + " " + channel);
    if (!given) co_return std::unexpected(link_services::LinkFloodFailure::Encoding);
    co_return link_services::LinkFloodResult(1);
  }
  rt::Awaitable<link_services::LinkRelayResult> relay_guild_text_message(
      std::uint16_t type, std::string first, std::string second,
      std::vector<link_services::LinkRecipient> destinations) override {
    std::string to;
    for (const auto& destination : destinations) to += (to.empty() ? "" : ",") + std::to_string(destination.link_id);
    const bool given = co_await answer(std::to_string(type) + " " + first + " " + second + " to=" + to);
    if (!given) co_return std::unexpected(link_services::LinkRelayFailure::Encoding);
    co_return link_services::LinkRelayHandled{};
  }

  rt::Awaitable<rt::watch::Receiver<void>> watch_cluster_changes() override { co_return cluster_.subscribe(); }

  // A server linked or lost: the watch reads the rows again.
  void change_cluster() { cluster_.send(); }
  void stall() { stall_.first.send(true); }
  void release() { stall_.first.send(false); }
  std::vector<std::string> asked() {
    std::lock_guard lock{mutex_};
    return asked_;
  }
  std::size_t asked_count() {
    std::lock_guard lock{mutex_};
    return asked_.size();
  }

  std::vector<link_services::LinkedServerRow> rows;
  std::atomic<bool> refuse{false};

 private:
  rt::Awaitable<bool> answer(std::string line) {
    {
      std::lock_guard lock{mutex_};
      asked_.push_back(std::move(line));
    }
    auto stalled = stall_.second;
    while (stalled.borrow_and_update()) {
      if (!co_await stalled.changed()) break;
    }
    co_return !refuse.load();
  }

  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stall_;
  rt::watch::Sender<void> cluster_ = rt::watch::channel().first;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class GuildLinkBridgeTest : public GuildConnectedFixture {
 protected:
  void start_bridge() {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      const auto where = co_await rt::current_executor;
      auto changes = co_await links->watch_cluster_changes();
      co_await start_guild_link_bridge(service, links, remote_users, std::move(changes), where);
    }());
  }

  // Until the condition holds, looked at every few milliseconds, within the bound.
  template <class Condition>
  bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      rt::block_on(runtime, rt::sleep(2ms));
    }
    return true;
  }

  std::size_t queued() { return service->link_relay().get()->sender.occupied_slots(); }

  // Opens the guild's channel gate on a channel runtime that keeps #Lobby (key #lobby).
  void open_shared_lobby() {
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        database, 8192, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    auto channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    ASSERT_TRUE(channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      state.channels.emplace("#lobby", channel_membership::new_dynamic_channel("#Lobby", state.next_serial++));
    }));
    ASSERT_FALSE(service->channels().fill(
        std::make_shared<const GuildChannelRuntime>(GuildChannelRuntime{channels, registry, remote_users})));
  }

  std::vector<std::string> drive_while_the_links_stall(std::size_t count,
                                                       const std::function<GuildMessage(std::size_t)>& frame,
                                                       std::size_t asked_before);

  std::shared_ptr<RecordingLinks> links = std::make_shared<RecordingLinks>();
};

}  // namespace korvane::guild::link_bridge_test
