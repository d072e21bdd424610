#pragma once
// What the race actions on a channel's operators, voices and bans share: the checked channel's
// three lists as each server's console lists them, and the wait until every server of a linked
// part lists the same.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/loopback_admin.hpp"
#include "linked/console_channel_row.hpp"
#include "linked/races/racing_network_checker.hpp"

namespace korvane::test_helpers {

// The checked channel's lists (each sorted, in lower case) and whether it is moderated.
struct ChannelRoster {
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  std::vector<std::string> bans;
  bool moderated = false;
  friend bool operator==(const ChannelRoster&, const ChannelRoster&) = default;
};

inline bool roster_holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::ranges::find(list, entry) != list.end();
}

inline std::string roster_text(const std::optional<ChannelRoster>& roster) {
  if (!roster) return "(no answer)";
  const auto joined = [](const std::vector<std::string>& list) {
    std::string text;
    for (const auto& entry : list) text += (text.empty() ? "" : ",") + entry;
    return text;
  };
  return "operators [" + joined(roster->operators) + "] voices [" + joined(roster->voices) + "] bans [" +
         joined(roster->bans) + "]";
}

// The checked channel's row in the server's console channel list (its console signed in each
// time, its password turned on at the first); none when the console or the row is missing.
inline std::optional<ConsoleChannelRow> listed_row(RacingNetworkChecker& c, const LinkedServer& server) {
  const auto colon = server.admin_bind.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(std::stoi(server.admin_bind.substr(colon + 1)));
  std::string failure;
  std::vector<std::string> session = sign_in_admin_again(port, failure);
  if (session.empty()) session = sign_in_admin(port, failure);
  if (session.empty()) return std::nullopt;
  return console_channel_row(port, session, c.kChannel);
}

// The checked channel's rows read over one console session per server, signed in at the first
// read and again after a read fails (a restart ends the sessions): an action that reads many
// times would otherwise fill the console's sessions.
class ConsoleRows {
 public:
  explicit ConsoleRows(RacingNetworkChecker& c) : c_(c) {}

  std::optional<ConsoleChannelRow> row(std::size_t at) {
    const std::string& bind = c_.servers_[at]->admin_bind;
    const auto colon = bind.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto port = static_cast<std::uint16_t>(std::stoi(bind.substr(colon + 1)));
    std::vector<std::string>& session = sessions_[at];
    std::string failure;
    if (session.empty()) session = sign_in_admin_again(port, failure);
    if (session.empty()) session = sign_in_admin(port, failure);
    if (session.empty()) return std::nullopt;
    auto row = console_channel_row(port, session, c_.kChannel);
    if (!row) session.clear();
    return row;
  }

 private:
  RacingNetworkChecker& c_;
  std::map<std::size_t, std::vector<std::string>> sessions_;
};

// Every ban of `names` lifted from the checked channel on each server of `network` that lists it,
// by its own operator (a live removal reaches the others): an action's bans left behind would
// stand in the way of the races that compare whole lists.
inline void lift_channel_bans(RacingNetworkChecker& c, ConsoleRows& rows, const std::set<std::size_t>& network,
                              const std::vector<std::string>& names) {
  constexpr std::uint16_t kUnban = 423;
  std::set<std::pair<std::size_t, std::string>> sent;
  bool lifted = false;
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       !lifted && std::chrono::steady_clock::now() < until;) {
    lifted = true;
    for (const std::size_t at : network) {
      const auto row = rows.row(at);
      if (!row) continue;
      for (const auto& name : names) {
        if (!roster_holds(row->bans, name + "!*")) continue;
        lifted = false;
        if (sent.emplace(at, name).second) {
          ASSERT_TRUE(c.servers_[at]->observer->send(kUnban, std::string(c.kChannel) + " " + name));
        }
      }
    }
  }
  ASSERT_TRUE(lifted) << c.where() << "the bans of the action were not lifted on every server\n" << c.logs();
}

inline std::optional<ChannelRoster> listed_roster(RacingNetworkChecker& c, const LinkedServer& server) {
  auto row = listed_row(c, server);
  if (!row) return std::nullopt;
  return ChannelRoster{std::move(row->operators), std::move(row->voices), std::move(row->bans), row->moderated};
}

// What `read` takes of the checked channel's row on each server of `first`'s linked part, asked
// again until all are alike and `wanted` holds for them, or the bound passes; whether they came to
// that, with what each showed (`shown`) in `listed`.
template <typename View>
bool listed_views_agree(RacingNetworkChecker& c, std::size_t first,
                        const std::function<std::optional<View>(const LinkedServer&)>& read,
                        const std::function<bool(const View&)>& wanted,
                        const std::function<std::string(const std::optional<View>&)>& shown, std::string& listed) {
  const auto part = linked_with(c.topology_, first);
  std::map<std::size_t, std::optional<View>> views;
  const auto agreed = [&] {
    const auto& seen_first = views[first];
    if (!seen_first || !wanted(*seen_first)) return false;
    return std::ranges::all_of(part, [&](std::size_t at) { return views[at] == seen_first; });
  };
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       std::chrono::steady_clock::now() < until;) {
    for (const std::size_t at : part) views[at] = read(*c.servers_[at]);
    if (agreed()) break;
  }
  listed.clear();
  for (const std::size_t at : part) listed += " " + c.servers_[at]->ip + ": " + shown(views[at]);
  return agreed();
}

// The rosters of the servers of `first`'s linked part, asked again until they are all alike and
// `wanted` holds for them, or the bound passes; whether they came to that, with what each listed.
inline bool rosters_agree(RacingNetworkChecker& c, std::size_t first,
                          const std::function<bool(const ChannelRoster&)>& wanted, std::string& listed) {
  return listed_views_agree<ChannelRoster>(
      c, first, [&](const LinkedServer& server) { return listed_roster(c, server); }, wanted, roster_text, listed);
}

// A race on the lists: `prepare` sent by the first server's operator and waited for on every
// server of its part (`prepared` holding there), then `one` from the first and `other` from the
// second in the same instant; every server of the part then lists the same, with `after` holding.
inline void race_roster(RacingNetworkChecker& c, std::size_t first, std::size_t second, std::uint16_t prepare_type,
                        const std::string& prepare, const std::function<bool(const ChannelRoster&)>& prepared,
                        std::uint16_t one_type, const std::string& one, std::uint16_t other_type,
                        const std::string& other, const std::function<bool(const ChannelRoster&)>& after) {
  const auto with_channel = [&](const std::string& arguments) {
    return arguments.empty() ? std::string(c.kChannel) : std::string(c.kChannel) + " " + arguments;
  };
  std::string listed;
  ASSERT_TRUE(c.servers_[first]->observer->send(prepare_type, with_channel(prepare)));
  ASSERT_TRUE(rosters_agree(c, first, prepared, listed))
      << c.where() << "the servers list different lists of " << c.kChannel << " after " << prepare_type << " "
      << prepare << ":" << listed << "\n" << c.logs();
  ++c.figures_.races;
  c.trace(std::to_string(one_type) + " " + one + " on " + c.servers_[first]->ip + " and " + std::to_string(other_type) +
          " " + other + " on " + c.servers_[second]->ip + " at once");
  ASSERT_TRUE(c.servers_[first]->observer->send(one_type, with_channel(one)));
  ASSERT_TRUE(c.servers_[second]->observer->send(other_type, with_channel(other)));
  ASSERT_TRUE(rosters_agree(c, first, after, listed))
      << c.where() << "the servers keep different lists of " << c.kChannel << ":" << listed << "\n" << c.logs();
  c.trace("lists kept:" + listed);
}

// The two servers of a race on the lists and what the first lists, when some server holds a
// member of the checked channel and the first server lists the channel. `for_users`: operators
// and voices, which a channel of level Moderator or above has none of, are asked for.
struct RosterRacePair {
  std::size_t first = 0;
  std::size_t second = 0;
  ChannelRoster before;
  std::string capacity;  // the channel's member limit and level as the first server listed them
  std::string level;
};

inline std::optional<RosterRacePair> roster_race_pair(RacingNetworkChecker& c, bool for_users) {
  const auto pairs = c.linked_pairs();
  const bool channel_held =
      std::ranges::any_of(c.model_.holders, [](const auto& held) { return held.second.in_channel; });
  if (pairs.empty() || !channel_held) return std::nullopt;
  const auto [first, second] = c.pick(pairs);
  auto row = listed_row(c, *c.servers_[first]);
  if (!row || (for_users && row->required_level != "leech" && row->required_level != "user")) return std::nullopt;
  return RosterRacePair{first, second,
                        ChannelRoster{std::move(row->operators), std::move(row->voices), std::move(row->bans),
                                      row->moderated},
                        std::move(row->capacity), std::move(row->required_level)};
}

}  // namespace korvane::test_helpers
