#pragma once
// A guild service over a temporary database whose stored peers the test gives, reloaded into its
// table, and helpers that read what a connection's queue holds.

#include <gtest/gtest.h>

#include "../guild_test_support.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "../../storage/db/temp_database.hpp"
#include "guild/queue/guild_peer_sender.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "links/persistence/guild_peer_rows.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::guild {

inline server_link_persistence::GuildPeerTarget stored_peer(std::string host, bool enabled = true,
                                                            bool auto_reconnect = true) {
  return server_link_persistence::GuildPeerTarget{std::move(host), 8888, std::nullopt, enabled, auto_reconnect, "",
                                                  protocol::SecretBytes(std::string_view("0123456789abcdef"))};
}

// The messages waiting in a queue, decoded, in order (taken out of it). An item is bytes for the
// writer and may hold several whole frames.
inline std::vector<GuildMessage> drain(rt::mpsc::Receiver<GuildFrame>& receiver) {
  std::vector<GuildMessage> out;
  while (auto frame = receiver.try_recv()) {
    std::string_view bytes = frame->view();
    while (!bytes.empty()) {
      const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[i])); };
      const bool whole = bytes.size() >= 4 && bytes.size() - 4 >= (byte(0) | (byte(1) << 8));
      EXPECT_TRUE(whole) << "a queue item ends inside a frame";
      if (!whole) break;
      const std::size_t length = byte(0) | (byte(1) << 8);
      const auto type = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
      auto decoded = decode_guild_frame(type, bytes.substr(4, length));
      EXPECT_TRUE(decoded) << type;
      if (decoded) out.push_back(std::move(*decoded));
      bytes.remove_prefix(4 + length);
    }
  }
  return out;
}

class GuildConnectionFixture : public ::testing::Test {
 protected:
  std::shared_ptr<GuildService> make(std::vector<server_link_persistence::GuildPeerTarget> peers,
                                     GuildLocalIdentity identity = {"beta", "Bt"}) {
    GuildServiceInputs inputs{database};
    inputs.identity = std::move(identity);
    inputs.write_line = [this](std::string_view line) {
      std::lock_guard lock{lines_mutex};
      lines.emplace_back(line);
    };
    inputs.load_peers = [peers](const db::MainDatabase&)
        -> std::expected<std::vector<server_link_persistence::GuildPeerTarget>, GuildPeerError> { return peers; };
    auto service = new_guild_service(std::move(inputs));
    EXPECT_TRUE(service);
    EXPECT_TRUE(rt::block_on(runtime, reload_guild_peers(service)));
    return service;
  }

  template <class F>
  auto with_entry(GuildService& service, std::string_view key, F read) {
    return with_peer_entry(service, key, std::move(read));
  }

  std::vector<std::string> written() {
    std::lock_guard lock{lines_mutex};
    return lines;
  }

  db::testing::TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

}  // namespace korvane::guild
