#pragma once
// A guild service with this server's side filled in: a session registry whose users the test
// logs in (each with the receiving end of its queue), a remote-user directory over the same
// ownership lock, and accounts written straight into the database. The peer ab.example (shown as
// AB) is attached to the presence directory at generation 1; cd.example is stored beside it.

#include "../connection/guild_connection_fixture.hpp"

#include <map>

#include "../../state/session_registry/registry_test_support.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "name_key.hpp"
#include "storage/accounts/account_records.hpp"
#include "storage/db/statement.hpp"

namespace korvane::guild {

class GuildRelayFixture : public GuildConnectionFixture {
 protected:
  void SetUp() override {
    service = make({stored_peer("ab.example"), stored_peer("cd.example")});
    auto local = std::make_shared<GuildLocalServer>();
    local->registry = registry;
    local->remote_users = remote_users;
    local->delivery = session_registry::DeliveryContext{registry, 8192, nullptr};
    local->lookup.registry = registry;
    local->lookup.directory = remote_users;
    local->lookup.max_payload = 8192;
    ASSERT_FALSE(service->local_server().fill(local));
    ASSERT_TRUE(service->presence().attach_peer("ab.example", "ab.example", std::string("AB"), 1));
  }

  GuildPeerOrigin origin() const { return GuildPeerOrigin{"ab.example", "ab.example", std::string("AB"), 1}; }

  static UserOnline online(std::string nick, std::int64_t login_time = 100, std::uint32_t flags = 0) {
    return UserOnline{"ab.example", std::move(nick), login_time, GuildUserLevel::User, 7, 3, "client", flags};
  }

  void announce(UserOnline record) { rt::block_on(runtime, apply_guild_user_online(*service, origin(), record)); }

  std::optional<GuildRemoteUser> user(std::string_view name) {
    auto found = service->presence().find_guild_user(name);
    return found ? *found : std::nullopt;
  }

  // A local user logged in; its queue is kept under its name.
  session_registry::SessionHandle log_in(const std::string& name, std::uint8_t level = 1) {
    auto session = session_registry::testing::commit_online_session(*registry, name, ++sessions, level);
    queues.emplace(name, std::move(session.receiver));
    return session.handle;
  }

  // A local user logged in with the identity given, from 192.0.2.<session number>; its queue is
  // kept under its name.
  void log_in_as(const std::string& name, const session_registry::CommittedIdentity& identity) {
    auto handle = registry->reserve_session(name, session_registry::testing::session_id(++sessions)).value();
    auto channel = session_registry::create_client_egress(64000);
    ASSERT_TRUE(registry->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                                 .identity = identity,
                                                                                 .login_password = std::nullopt,
                                                                                 .peer_address = session_registry::testing::ipv4(192, 0, 2, sessions)}));
    queues.emplace(name, std::move(channel.receiver));
  }

  // "<type> <payload>" of every frame queued for the local user, taken out.
  std::vector<std::string> received(const std::string& name) {
    std::vector<std::string> lines;
    auto& queue = queues.at(name);
    while (auto message = queue.try_take()) {
      for (const auto& frame : message->frames) {
        const std::string_view bytes = frame.view();
        const unsigned type = static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8);
        lines.push_back(std::to_string(type) + " " + std::string(bytes.substr(4)));
      }
    }
    return lines;
  }

  // A present account of the name.
  void register_account(std::string_view name) {
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    const auto id = session_registry::testing::account(++accounts);
    const std::string key = encoding::lowercase_chars(name);
    ASSERT_TRUE(db::execute_statement(*writer,
                                      "INSERT INTO users (id, username, username_key, username_key_version, "
                                      "password_hash, password_kind, level, enabled, created_at, updated_at, "
                                      "created_by) VALUES (?1, ?2, ?3, 1, 'x', 'normal', 1, 1, 0, 0, 'test')",
                                      {accounts::account_id_blob(id), name, key}));
    ASSERT_TRUE(db::execute_statement(*writer, "INSERT INTO registration_presence (user_id, present) VALUES (?1, 1)",
                                      {accounts::account_id_blob(id)}));
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<GuildService> service;
  std::map<std::string, session_registry::EgressReceiver> queues;
  std::uint8_t sessions = 0;
  std::uint8_t accounts = 0;
};

}  // namespace korvane::guild
