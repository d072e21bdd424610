#pragma once
// The network checker's race mode: the ordinary steps mixed with actions fired in the same
// instant, without waiting for each other's effect, as users fire them:
// - a private message sent with its sender's login, before the login is answered, or sent to a
//   name in the same instant as that name logs in;
// - one name logged in on two servers in the same instant;
// - the checked channel joined from three servers within a second, in the order the seed draws;
// - a guild user written to by its bare and by its qualified name in one go;
// - a download asked for as the uploader shares the file, then accepted under the name the
//   uploader was asked by, across links and the guild's aliases;
// - a message for a registered user who is not online, whose copy a linked server holds when
//   that server is killed: read while it is down, not read again once it is back;
// - the checked channel's topic set by the operators of two linked servers (adjacent, or two
//   hops apart) in the same instant: every linked server then lists the same one of the two;
// - one name registered by the operators of two linked servers (next to each other or further
//   apart) in the same instant, with two passwords: one operator is told it is stored and the
//   other that it was refused, and every server then takes the standing password and refuses the
//   other, by itself, without a link forming again.
// Besides the ordinary invariants, every raced private message is answered exactly once
// (delivered, or refused to its sender in words, a 404 or MsgServ's "Message stored.", never
// both and never neither), and after a race every server shows one holder per name within a few
// seconds.

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "linked/name_holders.hpp"
#include "linked/network_checker.hpp"

namespace korvane::test_helpers {

enum class NetworkRace {
  message_with_sender_login,
  message_with_recipient_login,
  twin_login,
  channel_joins,
  guild_names,
  transfer,
  offline_read_while_down,
  topics,
  twin_registration,
};

using RaceModeStep = std::variant<NetworkStep, NetworkRace>;

// The step a roll of 0..99 draws in race mode: half ordinary steps, half races.
inline RaceModeStep race_mode_step_of(int roll) {
  struct Row {
    int below;
    RaceModeStep step;
  };
  static const Row kRows[] = {
      {14, NetworkStep::log_in},
      {21, NetworkStep::log_out},
      {27, NetworkStep::message},
      {31, NetworkStep::offline_message},
      {35, NetworkStep::channel},
      {37, NetworkStep::registration},
      {41, NetworkStep::share_change},
      {44, NetworkStep::kill_and_restart},
      {46, NetworkStep::kill_and_restart_twins},
      {49, NetworkStep::link_toggle},
      {50, NetworkStep::link_toggle_twins},
      {57, NetworkRace::message_with_sender_login},
      {64, NetworkRace::message_with_recipient_login},
      {73, NetworkRace::twin_login},
      {80, NetworkRace::channel_joins},
      {87, NetworkRace::guild_names},
      {92, NetworkRace::transfer},
      {96, NetworkRace::offline_read_while_down},
      {98, NetworkRace::topics},
      {100, NetworkRace::twin_registration},
  };
  for (const Row& row : kRows) {
    if (roll < row.below) return row.step;
  }
  return NetworkStep::log_in;
}

class RacingNetworkChecker : public NetworkChecker {
 public:
  using NetworkChecker::NetworkChecker;

  static constexpr std::uint16_t kNotice = 404;
  static constexpr std::uint16_t kDownload = 203;
  static constexpr std::uint16_t kDownloadAck = 204;
  static constexpr std::uint16_t kUploadRequest = 607;
  static constexpr std::uint16_t kUploadAccepted = 608;

 protected:
  void take_step() override {
    converge_ = kConverge;
    delivered_to_.clear();
    transferred_.clear();
    const RaceModeStep step = race_mode_step_of(std::uniform_int_distribution<int>(0, 99)(random_));
    if (const auto* ordinary = std::get_if<NetworkStep>(&step)) return take(*ordinary);
    race(std::get<NetworkRace>(step));
  }

  void race(NetworkRace kind) {
    // What a race leaves, every server shows within a few seconds.
    converge_ = answer_bound(std::chrono::seconds(5));
    switch (kind) {
      case NetworkRace::message_with_sender_login: message_with_login(true); break;
      case NetworkRace::message_with_recipient_login: message_with_login(false); break;
      case NetworkRace::twin_login: twin_login(); break;
      case NetworkRace::channel_joins: channel_joins(); break;
      case NetworkRace::guild_names: guild_names(); break;
      case NetworkRace::transfer: transfer(); break;
      case NetworkRace::offline_read_while_down: offline_read_while_down(); break;
      case NetworkRace::topics: topics(); break;
      case NetworkRace::twin_registration: twin_registration(); break;
    }
  }

  // A refusal or a second acknowledgement that comes after the race's own answer.
  void late_frame(const std::string& nick, const LoopbackFrame& frame) override {
    if (frame.type == kNotice) {
      for (const auto& typed : delivered_to_[nick]) {
        if (names_word(frame.payload, typed)) {
          ADD_FAILURE() << where() << nick << " was told \"" << frame.payload << "\" after its message to " << typed
                        << " was read\n" << logs();
        }
      }
    }
    if (frame.type == kDownloadAck && transferred_.contains(nick)) {
      ADD_FAILURE() << where() << nick << " was told twice where to download: " << frame.payload << "\n" << logs();
    }
  }

 private:
  struct RacedMessage {
    std::string from;   // the sender's name, and the receiver's
    std::string to;
    std::string typed;  // the receiver as the sender wrote it
    std::string shown;  // the sender as the receiver's server shows it
    std::string token;
    bool must_arrive = false;
    bool delivered = false;
    bool refused = false;
  };

  static bool names_word(const std::string& text, const std::string& word) {
    std::size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
      const bool starts = at == 0 || text[at - 1] == ' ';
      const bool ends = at + word.size() == text.size() || text[at + word.size()] == ' ';
      if (starts && ends) return true;
      at += word.size();
    }
    return false;
  }

  static bool msgserv_stored(const LoopbackFrame& frame) {
    return frame.type == kPrivateMessage && frame.payload.starts_with("MsgServ ");
  }

  // The frames of the clients of `messages` until each is answered, or the bound passes: read by
  // its receiver, or refused to its sender (a 404 naming the receiver as written, or MsgServ's
  // notice that it was stored); a second answer fails the step.
  void await_answers(std::vector<RacedMessage>& messages) {
    const auto answered = [&] {
      return std::ranges::all_of(messages, [](const RacedMessage& m) { return m.delivered || m.refused; });
    };
    std::set<std::string> clients;
    for (const auto& m : messages) clients.insert({m.from, m.to});
    const auto deadline = std::chrono::steady_clock::now() + kConverge;
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
      for (const auto& nick : clients) {
        const auto held = model_.holders.find(nick);
        if (held == model_.holders.end()) continue;
        while (auto frame = held->second.client->next(std::chrono::milliseconds(20))) answer_with(messages, nick, *frame);
      }
    }
    for (auto& m : messages) {
      if (m.refused) {
        model_.refused.insert(m.token);
      } else if (m.delivered) {
        model_.sent[m.to].insert(m.token);
        delivered_to_[m.from].insert(m.typed);
      }
      if (!m.delivered && !m.refused) {
        ADD_FAILURE() << where() << "the message " << m.token << " from " << m.from << " to " << m.typed
                      << " got no answer\n" << logs();
      } else if (m.must_arrive && m.refused) {
        ADD_FAILURE() << where() << "the message " << m.token << " from " << m.from << " to " << m.typed
                      << " was refused, while " << m.to << " is online\n" << logs();
      }
      ++figures_.messages;
    }
  }

  // A frame one of the race's clients read: a message's delivery (as sent, or handed out from
  // the mailbox at a login after its refusal stored it) or its refusal. MsgServ's "Message
  // stored." stands beside a refusal's 404 and names nobody: it answers nothing by itself.
  void answer_with(std::vector<RacedMessage>& messages, const std::string& nick, const LoopbackFrame& frame) {
    if (msgserv_stored(frame)) return;
    for (auto& m : messages) {
      if (frame.type == kPrivateMessage && nick == m.to && token_of(frame) == m.token) {
        // The mailbox names the sender as the server that stored it knew it: across the guild,
        // possibly by its qualified name.
        const std::string named = frame.payload.substr(0, frame.payload.find(' '));
        const bool from_mailbox = frame.payload.starts_with(named + " [msg] ") &&
                                  (named == m.shown || named.starts_with(m.from + "("));
        EXPECT_TRUE(from_mailbox || frame.payload == m.shown + " " + m.token)
            << where() << m.token << " read as \"" << frame.payload << "\", not from " << m.shown << "\n" << logs();
        EXPECT_FALSE(m.delivered || (m.refused && !from_mailbox))
            << where() << m.token << " answered twice: read as \"" << frame.payload << "\"\n" << logs();
        m.delivered = true;
        if (from_mailbox) model_.delivered_tokens[m.to].insert(m.token);
        return;
      }
      if (nick == m.from && frame.type == kNotice && names_word(frame.payload, m.typed)) {
        EXPECT_FALSE(m.refused || (m.delivered && !model_.delivered_tokens[m.to].contains(m.token)))
            << where() << m.token << " answered twice: \"" << frame.payload << "\"\n" << logs();
        m.refused = true;
        return;
      }
    }
  }

  RacedMessage raced(const std::string& from, const std::string& to, const std::string& typed, char kind) {
    const std::size_t from_at = model_.holders[from].server;
    const std::size_t to_at = model_.holders.contains(to) ? model_.holders[to].server : from_at;
    return RacedMessage{.from = from, .to = to, .typed = typed, .shown = seen(from, from_at, to_at), .token = token(kind)};
  }

  std::vector<std::string> unregistered_offline() const {
    std::vector<std::string> names;
    for (const auto& nick : model_.offline()) {
      if (!model_.is_account(nick)) names.push_back(nick);
    }
    return names;
  }

  std::unique_ptr<LoopbackFrameConnection> login_request(const std::string& nick, std::size_t at) {
    auto client = std::make_unique<LoopbackFrameConnection>(servers_[at]->ip, servers_[at]->port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, kUserPassword))) << where() << nick;
    return client;
  }

  // A private message with its sender's login (sent behind the login request, before it is
  // answered: it must arrive), or to a name in the instant that name logs in (read, or refused).
  void message_with_login(bool sender_logs_in) {
    const auto names = model_.online();
    const auto free = unregistered_offline();
    if (names.empty() || free.empty()) return;
    const std::string online = pick(names);
    const std::string joining = pick(free);
    const std::size_t at = pick_index(servers_.size());
    const std::size_t online_at = model_.holders[online].server;
    ++figures_.races;
    const std::string sent = token('p');
    if (sender_logs_in) {
      const std::string typed = seen(online, online_at, at);
      trace("login " + joining + " on " + servers_[at]->ip + " with message " + sent + " to " + typed);
      auto client = std::make_unique<LoopbackFrameConnection>(servers_[at]->ip, servers_[at]->port());
      ASSERT_TRUE(client->send_together({{kLogin, client_login_payload(joining, kUserPassword)},
                                         {kPrivateMessage, typed + " " + sent}}));
      ASSERT_NO_FATAL_FAILURE(finish_login(joining, at, std::move(client)));
      RacedMessage m{.from = joining, .to = online, .typed = typed, .shown = seen(joining, at, online_at), .token = sent,
                     .must_arrive = true};
      std::vector<RacedMessage> messages{m};
      await_answers(messages);
      return;
    }
    const std::string typed = seen(joining, at, online_at);
    const bool message_first = pick_index(2) == 0;
    trace("login " + joining + " on " + servers_[at]->ip + (message_first ? " after" : " before") + " message " + sent +
          " from " + online + " to " + typed);
    std::unique_ptr<LoopbackFrameConnection> client;
    if (!message_first) client = login_request(joining, at);
    ASSERT_TRUE(model_.holders[online].client->send(kPrivateMessage, typed + " " + sent));
    if (message_first) client = login_request(joining, at);
    ASSERT_NO_FATAL_FAILURE(finish_login(joining, at, std::move(client)));
    RacedMessage m{.from = online, .to = joining, .typed = typed, .shown = seen(online, online_at, at), .token = sent};
    std::vector<RacedMessage> messages{m};
    await_answers(messages);
  }

  NetworkRace message_with_a_login() {
    return pick_index(2) == 0 ? NetworkRace::message_with_sender_login : NetworkRace::message_with_recipient_login;
  }

  // One unregistered name logged in on two servers joined by server links in the same instant:
  // whichever sessions the servers keep, at most one holds the name once the collision is
  // settled. (Guild peers each keep a user of a name; across the guild this is no collision.)
  void twin_login() {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      for (const std::size_t j : linked_with(topology_, i)) {
        if (j != i) pairs.emplace_back(i, j);
      }
    }
    const auto free = unregistered_offline();
    if (free.empty() || pairs.empty()) return race(message_with_a_login());
    const std::string nick = pick(free);
    const auto [first, second] = pick(pairs);
    ++figures_.races;
    trace("login " + nick + " on " + servers_[first]->ip + " and " + servers_[second]->ip + " at once");
    auto one = login_request(nick, first);
    auto other = login_request(nick, second);
    const auto admitted = [&](LoopbackFrameConnection& client) {
      return client.next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck || f.type == 0; }, kConverge);
    };
    // An acceptance, a refusal or an end; then the linked servers' answers for the name settle
    // on the one session still logged in, or on nobody once both have ended.
    (void)admitted(*one);
    (void)admitted(*other);
    std::vector<LoopbackFrameConnection*> observers;
    const auto part = linked_with(topology_, first);
    for (const std::size_t at : part) observers.push_back(servers_[at]->observer.get());
    const auto place = [&](std::size_t at) { return static_cast<std::size_t>(std::distance(part.begin(), part.find(at))); };
    std::vector<NameClient> twins{{one.get(), place(first)}, {other.get(), place(second)}};
    const auto settled = settled_name_view(observers, twins, nick, answer_bound(std::chrono::seconds(10)));
    ASSERT_TRUE(settled) << where() << "a whois of " << nick << " went unanswered\n" << logs();
    ASSERT_TRUE(settled->agreed(twins)) << where() << nick << " not settled: " << settled->describe() << "\n" << logs();
    trace(std::string("kept on ") + (settled->logged_in[0] ? servers_[first]->ip : "") +
          (settled->logged_in[1] ? servers_[second]->ip : ""));
    if (settled->logged_in[0]) model_.holders[nick] = NetworkHolder{first, std::move(one), false, {}};
    if (settled->logged_in[1]) model_.holders[nick] = NetworkHolder{second, std::move(other), false, {}};
  }

  // A user on every server that has none outside the checked channel, then their joins within a
  // second in the order the seed draws.
  void channel_joins() {
    std::vector<std::string> joining;
    for (std::size_t at = 0; at < servers_.size(); ++at) {
      const auto outside = std::ranges::find_if(model_.holders, [&](const auto& held) {
        return held.second.server == at && !held.second.in_channel;
      });
      if (outside != model_.holders.end()) {
        joining.push_back(outside->first);
        continue;
      }
      const auto free = unregistered_offline();
      if (free.empty()) return;
      const std::string nick = pick(free);
      ASSERT_NO_FATAL_FAILURE(log_in(nick, at));
      joining.push_back(nick);
    }
    std::shuffle(joining.begin(), joining.end(), random_);
    std::vector<int> gaps;
    for (std::size_t i = 0; i < joining.size(); ++i) gaps.push_back(std::uniform_int_distribution<int>(0, 300)(random_));
    ++figures_.races;
    std::string order;
    for (std::size_t i = 0; i < joining.size(); ++i) order += " " + joining[i] + " +" + std::to_string(gaps[i]) + "ms";
    trace("joins of " + std::string(kChannel) + ":" + order);
    for (std::size_t i = 0; i < joining.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
      ASSERT_TRUE(model_.holders[joining[i]].client->send(kJoin, std::string(kChannel)));
    }
    for (const auto& nick : joining) {
      NetworkHolder& holder = model_.holders[nick];
      const auto joined = holder.client->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAck; }, kConverge);
      ASSERT_TRUE(joined) << where() << nick << " could not join " << kChannel << "\n" << logs();
      holder.in_channel = true;
    }
  }

  // Two messages in one go from a user to a user across the guild: one by the name the sender's
  // server shows, which must arrive, and one by the other form of it (the bare name, or the
  // name qualified with the peer that announces the user), read or refused once.
  void guild_names() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [from, sender] : model_.holders) {
      for (const auto& [to, receiver] : model_.holders) {
        if (from != to && guild_route(topology_, receiver.server, sender.server)) pairs.emplace_back(from, to);
      }
    }
    if (pairs.empty()) return race(message_with_a_login());
    const auto [from, to] = pick(pairs);
    const std::size_t from_at = model_.holders[from].server;
    const std::size_t to_at = model_.holders[to].server;
    const auto route = guild_route(topology_, to_at, from_at);
    const std::string shown = seen(to, to_at, from_at);
    const std::string qualified = to + "(" + topology_.abbreviations[route->first] + ")";
    const std::string other = shown == to ? qualified : to;
    ++figures_.races;
    std::vector<RacedMessage> messages{raced(from, to, shown, 'g'), raced(from, to, other, 'h')};
    messages[0].must_arrive = true;
    trace("messages " + messages[0].token + " to " + shown + " and " + messages[1].token + " to " + other + " from " + from);
    ASSERT_TRUE(model_.holders[from].client->send_together({{kPrivateMessage, shown + " " + messages[0].token},
                                                           {kPrivateMessage, other + " " + messages[1].token}}));
    await_answers(messages);
  }

  // A file shared by one user and, in the same instant, asked for by another (again until the
  // uploader is asked, as the share travels); the uploader accepts under the name it was asked
  // by, and the downloader is told once where to fetch it, under the uploader's name as its own
  // server shows it.
  void transfer() {
    const auto names = model_.online();
    if (names.size() < 2) return;
    const std::string uploader = pick(names);
    const std::string downloader = pick(names);
    if (uploader == downloader) return;
    NetworkHolder& up = model_.holders[uploader];
    NetworkHolder& down = model_.holders[downloader];
    const std::string typed = seen(uploader, up.server, down.server);
    const std::string asker = seen(downloader, down.server, up.server);
    const std::string path = "C:\\shared\\" + token('t') + ".mp3";
    ++figures_.races;
    trace(uploader + " shares " + path + " as " + downloader + " asks " + typed + " for it");
    const std::string request = typed + " \"" + path + "\"";
    ASSERT_TRUE(up.client->send(kAddFile, "\"" + path + "\" 0123456789abcdef 5000000 128 44100 200"));
    up.files.push_back(path);
    std::optional<LoopbackFrame> asked;
    for (const auto deadline = std::chrono::steady_clock::now() + kConverge;
         !asked && std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(down.client->send(kDownload, request));
      asked = up.client->next_matching([](const LoopbackFrame& f) { return f.type == kUploadRequest; },
                                       std::chrono::seconds(2));
    }
    ASSERT_TRUE(asked) << where() << uploader << " was never asked for " << path << "\n" << logs();
    const std::string asked_by = asked->payload.substr(0, asked->payload.find(' '));
    EXPECT_TRUE(asked_by == asker || asked_by == downloader) << where() << "asked by " << asked_by << "\n" << logs();
    EXPECT_TRUE(asked->payload.starts_with(asked_by + " \"" + path + "\"")) << where() << asked->payload;
    ASSERT_TRUE(up.client->send(kUploadAccepted, asked_by + " \"" + path + "\""));
    const auto told = down.client->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kDownloadAck && f.payload.find(path) != std::string::npos; },
        kConverge);
    ASSERT_TRUE(told) << where() << downloader << " was never told where to fetch " << path << "\n" << logs();
    EXPECT_TRUE(told->payload.starts_with(typed + " ")) << where() << told->payload;
    transferred_.insert(downloader);
    ++figures_.share_changes;
  }

  // A message for a registered user who is not online, written on a server whose links copy it
  // to another; that one is killed once its copy is there (a message of the writer's behind the
  // copy has reached it), the reader logs in meanwhile and reads it, and once the server is back
  // and the network whole, a login there does not hand it out again.
  void offline_read_while_down() {
    std::vector<std::pair<std::string, std::size_t>> cases;  // a reader and the server its message is written on
    for (const auto& nick : model_.pool) {
      if (!model_.is_account(nick) || model_.holders.contains(nick)) continue;
      for (std::size_t at = 0; at < servers_.size(); ++at) {
        if (model_.knows_account(nick, at) && linked_with(topology_, at).size() > 1) cases.emplace_back(nick, at);
      }
    }
    const auto free = unregistered_offline();
    if (cases.empty() || free.empty()) return;
    const auto [reader, at] = pick(cases);
    std::vector<std::size_t> copies;
    for (const std::size_t other : linked_with(topology_, at)) {
      if (other != at) copies.push_back(other);
    }
    const std::size_t copy = pick(copies);
    const auto writer = std::ranges::find_if(model_.holders, [&](const auto& held) { return held.second.server == at; });
    std::string from = writer == model_.holders.end() ? "" : writer->first;
    if (from.empty()) {
      from = pick(free);
      ASSERT_NO_FATAL_FAILURE(log_in(from, at));
    }
    ++figures_.races;
    const std::string kept = token('o');
    trace("offline message " + kept + " from " + from + " to " + reader + ", its copy's server " + servers_[copy]->ip +
          " then killed");
    NetworkHolder& sender = model_.holders[from];
    ASSERT_TRUE(sender.client->send(kPrivateMessage, reader + " " + kept));
    ASSERT_TRUE(sender.client->next_matching(msgserv_stored, kConverge))
        << where() << from << " was not told " << kept << " was stored\n" << logs();
    model_.kept_for[reader].push_back(kept);
    model_.kept_on[kept] = {at};
    std::set<std::size_t> handed_out = linked_with(topology_, at);
    std::erase_if(handed_out, [&](std::size_t server) { return !model_.knows_account(reader, server); });
    model_.handed_out_on[kept] = std::move(handed_out);
    ++figures_.offline_messages;
    const LinkedServer& holding = *servers_[copy];
    const std::string marker = token('k');
    ASSERT_TRUE(sender.client->send(kPrivateMessage, seen(holding.observer_name, copy, at) + " " + marker));
    ASSERT_TRUE(holding.observer->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && token_of(f) == marker; }, kConverge))
        << where() << holding.ip << " never heard " << marker << "\n" << logs();
    ASSERT_NO_FATAL_FAILURE(kill_server(copy, false));
    ASSERT_NO_FATAL_FAILURE(log_in(reader, at));
    ASSERT_NO_FATAL_FAILURE(topology_.restart(copy));
    // The restarted server hears of the login with the links' syncs, which may still be on their
    // way once the links are listed: until it shows the reader online, its "not online" below
    // could be from before that and the login there would meet the name.
    ASSERT_TRUE(whois_until(*holding.observer, seen(reader, at, copy), 604, kConverge))
        << where() << holding.ip << " never showed " << reader << " online\n" << logs();
    trace("logout " + reader + ", login again on " + holding.ip);
    model_.holders.erase(reader);
    ASSERT_TRUE(whois_until(*holding.observer, reader, 605, kConverge))
        << where() << holding.ip << " still shows " << reader << " online\n" << logs();
    ASSERT_NO_FATAL_FAILURE(log_in(reader, copy));
    // Handed out again, it would come with the login: the next check's drain reads it twice.
  }

  static constexpr std::uint16_t kTopic = 410;
  static constexpr std::uint16_t kChannelList = 617;
  static constexpr std::uint16_t kChannelListEntry = 618;

  // The checked channel's topic as the server's channel list shows it (empty: no such channel);
  // none when the list went unanswered.
  std::optional<std::string> listed_topic(const LinkedServer& server) {
    if (!server.observer->send(kChannelList, "")) return std::nullopt;
    const auto frames = server.observer->frames_until(kChannelList, std::chrono::seconds(10));
    if (!frames) return std::nullopt;
    const std::string prefix = std::string(kChannel) + " ";
    for (const auto& frame : *frames) {
      if (frame.type != kChannelListEntry || !frame.payload.starts_with(prefix)) continue;
      const auto count_end = frame.payload.find(' ', prefix.size());
      return count_end == std::string::npos ? std::string() : frame.payload.substr(count_end + 1);
    }
    return std::string();
  }

  // The checked channel's topic set by the operators of two servers of one linked part in the
  // same instant (they need not be in the channel); every server of that part then lists the
  // same one of the two within the bound.
  void topics() {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      for (const std::size_t j : linked_with(topology_, i)) {
        if (j != i) pairs.emplace_back(i, j);
      }
    }
    const bool channel_held = std::ranges::any_of(model_.holders, [](const auto& held) { return held.second.in_channel; });
    if (pairs.empty() || !channel_held) return race(NetworkRace::channel_joins);
    const auto [first, second] = pick(pairs);
    const std::string one = token('q');
    const std::string other = token('r');
    ++figures_.races;
    trace("topics " + one + " on " + servers_[first]->ip + " and " + other + " on " + servers_[second]->ip + " at once");
    ASSERT_TRUE(servers_[first]->observer->send(kTopic, std::string(kChannel) + " " + one));
    ASSERT_TRUE(servers_[second]->observer->send(kTopic, std::string(kChannel) + " " + other));
    const auto part = linked_with(topology_, first);
    std::map<std::size_t, std::optional<std::string>> listed;
    const auto agreed = [&] {
      const auto& seen_first = listed[first];
      if (!seen_first || (*seen_first != one && *seen_first != other)) return false;
      return std::ranges::all_of(part, [&](std::size_t at) { return listed[at] == seen_first; });
    };
    for (const auto until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
         std::chrono::steady_clock::now() < until;) {
      for (const std::size_t at : part) listed[at] = listed_topic(*servers_[at]);
      if (agreed()) break;
    }
    std::string shown;
    for (const std::size_t at : part) shown += " " + servers_[at]->ip + ": " + listed[at].value_or("(no answer)");
    ASSERT_TRUE(agreed()) << where() << "the servers keep different topics of " << kChannel << ":" << shown << "\n"
                          << logs();
    trace("topic kept:" + shown);
  }

  // Whether a login of `nick` with the password is answered `wanted` (an acknowledgement or a
  // refusal) within the bound, tried again while answered otherwise.
  bool login_answered(std::size_t at, const std::string& nick, std::string_view password, std::uint16_t wanted) {
    for (const auto deadline = std::chrono::steady_clock::now() + kConverge; std::chrono::steady_clock::now() < deadline;) {
      LoopbackFrameConnection client(servers_[at]->ip, servers_[at]->port());
      if (!client.send(kLogin, client_login_payload(nick, password))) continue;
      const auto answer = client.next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck || f.type == 0; },
                                               std::chrono::seconds(10));
      if (answer && answer->type == wanted) return true;
    }
    return false;
  }

  // A fresh name registered in the same instant on two servers of one link network with two
  // passwords: one registering operator is told the account is stored, the other that its
  // registration was refused; every server of the network then takes the standing password
  // and refuses the other. The name joins the pool when the pool's password stands.
  void twin_registration() {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      for (const std::size_t j : linked_with(topology_, i)) {
        if (j != i) pairs.emplace_back(i, j);
      }
    }
    if (pairs.empty()) return race(message_with_a_login());
    const auto [first, second] = pick(pairs);
    const std::string nick = token('z');
    constexpr std::string_view kRivalPassword = "rival-pass";
    ++figures_.races;
    trace("registration of " + nick + " on " + servers_[first]->ip + " and " + servers_[second]->ip + " at once");
    ASSERT_TRUE(servers_[first]->observer->send(kRegister, nick + " " + std::string(kUserPassword) + " nomail 1"));
    ASSERT_TRUE(servers_[second]->observer->send(kRegister, nick + " " + std::string(kRivalPassword) + " nomail 1"));
    const std::string stored = "registered an account for \"" + nick + "\"";
    const std::string refused = "The registration of \"" + nick + "\" made on this server was refused";
    const auto told = [&](std::size_t at) -> std::optional<bool> {
      const auto frame = servers_[at]->observer->next_matching(
          [&](const LoopbackFrame& f) {
            return f.type == kNotice &&
                   (f.payload.find(stored) != std::string::npos || f.payload.find(refused) != std::string::npos);
          },
          kConverge);
      if (!frame) return std::nullopt;
      return frame->payload.find(stored) != std::string::npos;
    };
    const auto first_stored = told(first);
    const auto second_stored = told(second);
    ASSERT_TRUE(first_stored && second_stored) << where() << "a registration of " << nick << " went unanswered\n" << logs();
    ASSERT_NE(*first_stored, *second_stored) << where() << "both operators of " << nick << " were told "
                                             << (*first_stored ? "it is stored" : "it was refused") << "\n" << logs();
    const std::string_view standing = *first_stored ? kUserPassword : kRivalPassword;
    const std::string_view other = *first_stored ? kRivalPassword : kUserPassword;
    trace(std::string("kept on ") + servers_[*first_stored ? first : second]->ip);
    for (const std::size_t at : linked_with(topology_, first)) {
      EXPECT_TRUE(login_answered(at, nick, standing, kLoginAck))
          << where() << servers_[at]->ip << " refuses " << nick << "'s standing password\n" << logs();
      EXPECT_TRUE(login_answered(at, nick, other, 0))
          << where() << servers_[at]->ip << " takes " << nick << "'s refused password\n" << logs();
    }
    ++figures_.registrations;
    if (!*first_stored) return;
    model_.accounts[nick] = linked_with(topology_, first);
    model_.pool.push_back(nick);
  }

  std::map<std::string, std::set<std::string>> delivered_to_;  // by sender: names whose raced message was read
  std::set<std::string> transferred_;  // downloaders told where to fetch in this step
};

}  // namespace korvane::test_helpers
