#pragma once
// Race action: the linked servers split (a server link disabled over its dialler's admin API, or
// a server between two others killed -9), both sides change the checked channel's topic, one of
// its mode letters and its bans, one account's level and one user ban, and the network heals (the link enabled
// again, the killed server started again on its data root; with the `join` check, a user of the
// restarted server joins the channel before its links are back). Every server of the healed
// network must then show, for each kind heal_checks.hpp checks, the value of the newest change.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "linked/races/ban_and_unban.hpp"
#include "linked/races/channel_joins.hpp"
#include "linked/races/channel_modes.hpp"
#include "linked/races/channel_rosters.hpp"
#include "linked/races/heal_checks.hpp"
#include "linked/races/racing_network_checker.hpp"
#include "linked/races/topics.hpp"
#include "linked/races/twin_level_change.hpp"

namespace korvane::test_helpers {

// Within this bound after the network is whole again every server shows the newest value: well
// above the servers' own periods (the 30 s between a link's dials, the once-a-minute figures
// report between linked servers), since a heal's merge is part of the link's initial exchange.
inline std::chrono::steady_clock::duration heal_bound() { return answer_bound(std::chrono::seconds(90)); }

// What a server shows of the states a split-and-heal changed.
struct HealView {
  std::optional<std::string> topic;
  std::optional<bool> moderated;
  std::optional<std::vector<std::string>> bans;
  std::string level;
  std::optional<bool> user_banned;
};

// The newest change of each state: what every server must end with.
struct HealExpected {
  std::string topic;
  bool moderated = false;
  std::vector<std::string> bans;  // each as the ban list keeps it
  std::string level;
  std::string user_ban;  // the name banned on one side and unbanned on the other
  bool user_banned = false;
};

inline HealView heal_view(RacingNetworkChecker& c, ConsoleRows& rows, std::size_t at, const std::string& account,
                          const std::string& user_ban) {
  HealView view;
  const LinkedServer& server = *c.servers_[at];
  view.topic = listed_topic(c, server);
  if (const auto modes = shown_modes(c, server)) view.moderated = shows_mode(*modes, "MODERATED");
  if (auto row = rows.row(at)) view.bans = std::move(row->bans);
  view.level = raced_level(c, at, account);
  view.user_banned = lists_ban_of(server, user_ban);
  return view;
}

inline bool heal_holds(HealCheck kind, const HealView& view, const HealExpected& want) {
  switch (kind) {
    case HealCheck::topic: return view.topic == want.topic;
    case HealCheck::mode: return view.moderated == want.moderated;
    case HealCheck::ban:
      return view.bans && std::ranges::all_of(want.bans, [&](const auto& ban) { return roster_holds(*view.bans, ban); });
    case HealCheck::level: return view.level == want.level;
    case HealCheck::user_ban: return view.user_banned == want.user_banned;
    default: return true;
  }
}

inline std::string heal_shown(HealCheck kind, const HealView& view) {
  switch (kind) {
    case HealCheck::topic: return view.topic.value_or("(no answer)");
    case HealCheck::mode: return view.moderated ? (*view.moderated ? "+MODERATED" : "-MODERATED") : "(no answer)";
    case HealCheck::ban: {
      if (!view.bans) return "(no answer)";
      std::string text;
      for (const auto& ban : *view.bans) text += (text.empty() ? "" : ",") + ban;
      return "[" + text + "]";
    }
    case HealCheck::level: return view.level.empty() ? "(none)" : view.level;
    case HealCheck::user_ban:
      return view.user_banned ? (*view.user_banned ? "banned" : "free") : "(no answer)";
    default: return {};
  }
}

// Every server of `network` asked until each checked kind shows the newest change on all of them
// (and, for the trace, until every kind does or a few seconds more have passed), or the bound
// passes; each kind's outcome is traced, a checked one that did not agree fails the seed.
inline void check_heal(RacingNetworkChecker& c, ConsoleRows& rows, const std::set<std::size_t>& network,
                       const std::string& account, const HealExpected& want, bool joined) {
  constexpr HealCheck kKinds[] = {HealCheck::topic, HealCheck::mode, HealCheck::ban, HealCheck::level,
                                  HealCheck::user_ban};
  const auto checked = [&](HealCheck kind) {
    const bool after_join = joined && heal_checked(HealCheck::join) && (kind == HealCheck::topic || kind == HealCheck::mode);
    return heal_checked(kind) || after_join;
  };
  std::map<std::size_t, HealView> views;
  const auto agrees = [&](HealCheck kind) {
    return std::ranges::all_of(network, [&](std::size_t at) { return heal_holds(kind, views[at], want); });
  };
  const auto start = std::chrono::steady_clock::now();
  const auto waited = [&] { return std::chrono::steady_clock::now() - start; };
  while (waited() < heal_bound()) {
    for (const std::size_t at : network) views[at] = heal_view(c, rows, at, account, want.user_ban);
    const bool checked_agree = std::ranges::all_of(kKinds, [&](HealCheck kind) { return !checked(kind) || agrees(kind); });
    if (std::ranges::all_of(kKinds, agrees) || (checked_agree && waited() >= std::chrono::seconds(5))) break;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(waited()).count() / 1000.0;
  for (const HealCheck kind : kKinds) {
    std::string shown;
    for (const std::size_t at : network) shown += " " + c.servers_[at]->ip + ": " + heal_shown(kind, views[at]);
    const std::string name(heal_check_name(kind));
    if (agrees(kind)) {
      c.trace("heal: " + name + " agreed within " + std::to_string(seconds) + " s:" + shown);
    } else if (checked(kind)) {
      ADD_FAILURE() << c.where() << "after the heal the servers do not all show the newest " << name << " ("
                    << heal_shown(kind, HealView{want.topic, want.moderated, want.bans, want.level,
                                                 want.user_banned})
                    << ") within " << seconds << " s:" << shown << "\n" << c.logs();
    } else {
      c.trace("heal: " + name + " left apart, not checked:" + shown);
    }
  }
}

// The checked channel's MODERATED put back to `moderated` on every server of `network` by live
// changes (sent where a server shows the other): the checker's channel lines come from plain
// members.
inline void settle_moderated(RacingNetworkChecker& c, const std::set<std::size_t>& network, bool moderated) {
  constexpr std::uint16_t kMode = 10209;
  std::set<std::size_t> sent;
  bool settled = false;
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       !settled && std::chrono::steady_clock::now() < until;) {
    settled = true;
    for (const std::size_t at : network) {
      // A server that does not answer for the channel has no letter to put back.
      const auto modes = shown_modes(c, *c.servers_[at]);
      if (!modes || shows_mode(*modes, "MODERATED") == moderated) continue;
      settled = false;
      if (sent.insert(at).second) {
        ASSERT_TRUE(c.servers_[at]->observer->send(kMode, std::string(c.kChannel) + (moderated ? " +m" : " -m")));
      }
    }
  }
  ASSERT_TRUE(settled) << c.where() << "MODERATED of " << c.kChannel << " was not put back on every server\n"
                       << c.logs();
}

// A member of the checked channel on server `at`: one there already, a user of it outside the
// channel joining, or a free name logged in there and joining; false when no name is free.
inline bool hold_channel_member(RacingNetworkChecker& c, std::size_t at) {
  const auto on_server = [&](bool in_channel) {
    return std::ranges::find_if(c.model_.holders, [&](const auto& held) {
      return held.second.server == at && held.second.in_channel == in_channel;
    });
  };
  if (on_server(true) != c.model_.holders.end()) return true;
  std::string nick;
  if (const auto outside = on_server(false); outside != c.model_.holders.end()) {
    nick = outside->first;
  } else {
    const auto free = c.model_.unregistered_free_to_log_in();
    if (free.empty()) return false;
    nick = c.pick(free);
    c.log_in(nick, at);
    if (::testing::Test::HasFatalFailure()) return false;
  }
  NetworkHolder& holder = c.model_.holders[nick];
  c.trace("join " + nick + " on " + c.servers_[at]->ip);
  EXPECT_TRUE(holder.client->send(c.kJoin, std::string(c.kChannel))) << c.where() << nick;
  const auto joined = holder.client->next_matching(
      [](const LoopbackFrame& f) { return f.type == RacingNetworkChecker::kJoinAck; }, RacingNetworkChecker::kConverge);
  EXPECT_TRUE(joined) << c.where() << nick << " could not join " << c.kChannel << "\n" << c.logs();
  holder.in_channel = joined.has_value();
  return holder.in_channel;
}

// One side's changes, made by the operator of `at`, then waited for there: a live change on one
// server shows on it at once.
struct SideChanges {
  std::vector<std::string> modes;  // mode words, sent in turn
  std::string ban;
  std::string level;  // as sent ("leech"), then as whois shows it ("Leech")
  std::string level_shown;
  std::string topic;
  std::string user_ban;  // a name banned (612), or unbanned (614) when `user_unban`
  bool user_unban = false;
};

inline void change_side(RacingNetworkChecker& c, std::size_t at, const std::string& account, const SideChanges& side) {
  constexpr std::uint16_t kMode = 10209;
  constexpr std::uint16_t kBan = 422;
  constexpr std::uint16_t kSetLevel = 606;
  LinkedServer& server = *c.servers_[at];
  std::string modes;
  for (const auto& word : side.modes) modes += " " + word;
  c.trace("on " + server.ip + ":" + modes + ", ban " + side.ban + ", " + account + " " + side.level + ", topic " +
          side.topic);
  for (const auto& word : side.modes) ASSERT_TRUE(server.observer->send(kMode, std::string(c.kChannel) + " " + word));
  ASSERT_TRUE(server.observer->send(kBan, std::string(c.kChannel) + " " + side.ban));
  ASSERT_TRUE(server.observer->send(kSetLevel, account + " " + side.level));
  constexpr std::uint16_t kUserBan = 612;
  constexpr std::uint16_t kUserUnban = 614;
  c.trace("on " + server.ip + ": " + (side.user_unban ? "unban " : "ban ") + side.user_ban);
  ASSERT_TRUE(server.observer->send(side.user_unban ? kUserUnban : kUserBan, side.user_ban));
  ASSERT_TRUE(server.observer->send(c.kTopic, std::string(c.kChannel) + " " + side.topic));
  bool shown = false;
  for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
       !shown && std::chrono::steady_clock::now() < until;) {
    shown = listed_topic(c, server) == side.topic && raced_level(c, at, account) == side.level_shown;
  }
  ASSERT_TRUE(shown) << c.where() << server.ip << " does not show its own topic " << side.topic << " and level "
                     << side.level_shown << "\n" << c.logs();
}

inline void race_split_and_heal(RacingNetworkChecker& c) {
  const NetworkTopology& topology = c.topology_;
  std::vector<std::size_t> server_links;
  for (std::size_t link = 0; link < topology.links.size(); ++link) {
    if (topology.links[link].join == NetworkJoin::link) server_links.push_back(link);
  }
  if (server_links.empty()) return race_channel_joins(c);
  // A server between two others by server links, which a test can start again in two halves.
  std::optional<std::size_t> middle;
  std::vector<std::size_t> neighbours;
  for (std::size_t at = 0; at < c.servers_.size() && !middle; ++at) {
    neighbours.clear();
    for (const std::size_t link : server_links) {
      const NetworkLink& l = topology.links[link];
      if (l.dialer == at) neighbours.push_back(l.dialed);
      if (l.dialed == at) neighbours.push_back(l.dialer);
    }
    if (neighbours.size() >= 2) middle = at;
  }
  const bool kill = middle && topology.start_again && topology.until_whole && c.pick_index(2) == 0;
  const std::size_t link = kill ? c.kNone : c.pick(server_links);
  std::set<std::size_t> parts[2];
  if (kill) {
    parts[0] = linked_part(topology, neighbours[0], *middle, c.kNone);
    parts[1] = linked_part(topology, neighbours[1], *middle, c.kNone);
  } else {
    parts[0] = linked_part(topology, topology.links[link].dialer, c.kNone, link);
    parts[1] = linked_part(topology, topology.links[link].dialed, c.kNone, link);
  }
  std::size_t changers[2];
  for (int side = 0; side < 2; ++side) {
    changers[side] = c.pick(std::vector<std::size_t>(parts[side].begin(), parts[side].end()));
  }
  for (const std::size_t at : changers) {
    const bool member = hold_channel_member(c, at);
    if (::testing::Test::HasFailure()) return;
    if (!member) return race_channel_joins(c);
  }
  const auto before = shown_modes(c, *c.servers_[changers[0]]);
  if (!before) return race_channel_joins(c);
  const bool moderated = shows_mode(*before, "MODERATED");
  const auto network = linked_with(topology, changers[0]);
  const auto account = register_raced_account(c, changers[0], 'h');
  ASSERT_TRUE(account) << c.where() << "the account of the split was not registered\n" << c.logs();

  // The side that changes first, and what each side does: the later one flips the mode letter and
  // flips it back, so the newest value of the letter is the one the channel had.
  const std::size_t early = c.pick_index(2);
  const std::string flip = moderated ? "-m" : "+m";
  const std::string back = moderated ? "+m" : "-m";
  const bool early_leech = c.pick_index(2) == 0;
  // The user ban: the early side bans and the later one lifts it, or the early side lifts a ban
  // held nowhere and the later one bans.
  const bool later_unbans = c.pick_index(2) == 0;
  const std::string user_ban = c.token('v');
  const SideChanges first{.modes = {flip},
                          .ban = c.token('y'),
                          .level = early_leech ? "leech" : "moderator",
                          .level_shown = early_leech ? "Leech" : "Moderator",
                          .topic = c.token('s'),
                          .user_ban = user_ban,
                          .user_unban = !later_unbans};
  const SideChanges later{.modes = {flip, back},
                          .ban = c.token('z'),
                          .level = early_leech ? "moderator" : "leech",
                          .level_shown = early_leech ? "Moderator" : "Leech",
                          .topic = c.token('u'),
                          .user_ban = user_ban,
                          .user_unban = later_unbans};
  const HealExpected want{.topic = later.topic,
                          .moderated = moderated,
                          .bans = {first.ban + "!*", later.ban + "!*"},
                          .level = later.level_shown,
                          .user_ban = user_ban,
                          .user_banned = !later_unbans};

  ++c.figures_.races;
  ++c.figures_.faults;
  if (kill) {
    ASSERT_NO_FATAL_FAILURE(c.kill_server(*middle, false));
  } else {
    ++c.figures_.link_toggles;
    c.trace("link " + c.servers_[topology.links[link].dialer]->ip + " to " + c.servers_[topology.links[link].dialed]->ip +
            " disabled for changes on both sides");
    ASSERT_NO_FATAL_FAILURE(c.topology_.set_link_enabled(link, false));
    ASSERT_NO_FATAL_FAILURE(c.split(network_parts(topology, c.kNone, link), false));
  }
  ASSERT_NO_FATAL_FAILURE(change_side(c, changers[early], *account, first));
  ASSERT_NO_FATAL_FAILURE(change_side(c, changers[1 - early], *account, later));

  bool joined = false;
  if (!kill) {
    c.trace("link enabled again");
    ASSERT_NO_FATAL_FAILURE(c.topology_.set_link_enabled(link, true));
  } else if (!heal_checked(HealCheck::join) || c.model_.unregistered_free_to_log_in().empty()) {
    c.trace("restart of " + c.servers_[*middle]->ip);
    ASSERT_NO_FATAL_FAILURE(c.topology_.restart(*middle));
  } else {
    c.trace("restart of " + c.servers_[*middle]->ip + ", a join there before its links are back");
    ASSERT_NO_FATAL_FAILURE(c.topology_.start_again(*middle));
    joined = hold_channel_member(c, *middle);
    if (::testing::Test::HasFailure()) return;
    ASSERT_NO_FATAL_FAILURE(c.topology_.until_whole());
  }
  ConsoleRows rows(c);
  check_heal(c, rows, network, *account, want, joined);
  ASSERT_NO_FATAL_FAILURE(settle_moderated(c, network, moderated));
  ASSERT_NO_FATAL_FAILURE(lift_channel_bans(c, rows, network, {first.ban, later.ban}));
}

}  // namespace korvane::test_helpers
