#pragma once
// The presence directory's test fixture: two attached peers, announcements built from a nick,
// and name tests over fixed sets of taken keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <vector>

#include "guild/presence/guild_presence_directory.hpp"
#include "name_key.hpp"

namespace korvane::guild {

// Readable failures for the records compared whole.
inline void PrintTo(const GuildRemoteUser& user, std::ostream* out) {
  *out << "{" << user.peer << " " << user.nick << " client=" << user.client
       << " display=" << user.display_name.value_or("-") << " alias=" << user.alias.value_or("-")
       << " login=" << user.login_time << " channels=" << user.channels.size() << " shared=" << user.shared_files
       << " flags=" << user.flags << " level=" << int{user.level} << " speed=" << int{user.speed} << "}";
}

namespace {

UserOnline online(std::string nick, std::int64_t login_time = 100, std::string srv = "ab.example") {
  return UserOnline{std::move(srv), std::move(nick), login_time, GuildUserLevel::User, 3, 4, "client", 0};
}

// A name test over a fixed set of taken keys.
NameTakenTest taken(std::set<std::string> keys) {
  return [keys = std::move(keys)](std::string_view key) { return keys.contains(std::string(key)); };
}

class GuildPresenceDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory.attach_peer("ab.example", "ab.example", std::string("AB"), 1));
    ASSERT_TRUE(directory.attach_peer("srv1", "srv1", std::nullopt, 2));
  }

  GuildRemoteUser add(const std::string& peer, std::uint64_t generation, const UserOnline& record,
                      const NameTakenTest& test = taken({}), bool force = false) {
    auto outcome = directory.upsert_remote_user(peer, generation, record, force, test);
    EXPECT_TRUE(outcome);
    EXPECT_TRUE(outcome->new_record);
    return outcome->new_record.value_or(GuildRemoteUser{});
  }

  std::optional<std::string> display_of(std::string_view name) {
    auto found = directory.find_guild_user(name);
    if (!found || !*found) return std::nullopt;
    return (*found)->display_name;
  }

  GuildPresenceDirectory directory;
};

}  // namespace
}  // namespace korvane::guild
