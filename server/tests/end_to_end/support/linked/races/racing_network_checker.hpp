#pragma once
// The network checker in race mode: it draws its steps from the ordinary steps and from the race
// actions (network_race_checker.hpp holds the draw), and holds what the actions share: the raced
// private messages and their answers, and the checker's tools, open to the actions.
// A race action is a function of the checker (`c`) in a file of its own under races/, and one
// row of its kind's table (message_races.hpp, user_races.hpp, channel_races.hpp): its name, its
// weight in the draw and the function. The action counts itself in `figures_.races`; every
// server then shows what it left within `converge_` (a few seconds), or the action checks its
// own outcome before it returns.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "linked/network_checker.hpp"

namespace korvane::test_helpers {

class RacingNetworkChecker;

// One race action: its name (traced as it is drawn), its weight among the race mode's steps (the
// ordinary steps weigh 50 together), and the action.
struct RaceAction {
  const char* name;
  int weight;
  void (*run)(RacingNetworkChecker& c);
};

class RacingNetworkChecker : public NetworkChecker {
 public:
  using NetworkChecker::NetworkChecker;

  static constexpr std::uint16_t kNotice = 404;
  static constexpr std::uint16_t kDownload = 203;
  static constexpr std::uint16_t kDownloadAck = 204;
  static constexpr std::uint16_t kUploadRequest = 607;
  static constexpr std::uint16_t kUploadAccepted = 608;
  static constexpr std::uint16_t kTopic = 410;
  static constexpr std::uint16_t kChannelList = 617;
  static constexpr std::uint16_t kChannelListEntry = 618;

  // What the race actions use of the checker.
  using NetworkChecker::figures_;
  using NetworkChecker::finish_login;
  using NetworkChecker::kill_server;
  using NetworkChecker::kNone;
  using NetworkChecker::log_in;
  using NetworkChecker::logs;
  using NetworkChecker::model_;
  using NetworkChecker::pick;
  using NetworkChecker::pick_index;
  using NetworkChecker::random_;
  using NetworkChecker::seen;
  using NetworkChecker::servers_;
  using NetworkChecker::split;
  using NetworkChecker::token;
  using NetworkChecker::topology_;
  using NetworkChecker::trace;
  using NetworkChecker::wait_for_copies;
  using NetworkChecker::where;

  // A private message fired in a race and how it was answered.
  struct RacedMessage {
    std::string from;  // the sender's name, and the receiver's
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
        while (auto frame = held->second.client->next(std::chrono::milliseconds(20))) {
          if (frame->type != kPrivateMessage || !model_.read_late(nick, token_of(*frame))) answer_with(messages, nick, *frame);
        }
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
                      << " got no answer\n"
                      << logs();
      } else if (m.must_arrive && m.refused) {
        ADD_FAILURE() << where() << "the message " << m.token << " from " << m.from << " to " << m.typed
                      << " was refused, while " << m.to << " is online\n"
                      << logs();
      }
      ++figures_.messages;
    }
  }

  RacedMessage raced(const std::string& from, const std::string& to, const std::string& typed, char kind) {
    const std::size_t from_at = model_.holders[from].server;
    const std::size_t to_at = model_.holders.contains(to) ? model_.holders[to].server : from_at;
    return RacedMessage{
        .from = from, .to = to, .typed = typed, .shown = seen(from, from_at, to_at), .token = token(kind)};
  }

  // Every ordered pair of two servers joined by server links (directly or through others).
  std::vector<std::pair<std::size_t, std::size_t>> linked_pairs() const {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      for (const std::size_t j : linked_with(topology_, i)) {
        if (j != i) pairs.emplace_back(i, j);
      }
    }
    return pairs;
  }

  std::unique_ptr<LoopbackFrameConnection> login_request(const std::string& nick, std::size_t at) {
    auto client = std::make_unique<LoopbackFrameConnection>(servers_[at]->ip, servers_[at]->port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, kUserPassword))) << where() << nick;
    return client;
  }

  std::map<std::string, std::set<std::string>> delivered_to_;  // by sender: names whose raced message was read
  std::set<std::string> transferred_;                          // downloaders told where to fetch in this step

 protected:
  void take_step() override;  // network_race_checker.hpp, beside the draw

  void race(const RaceAction& action) {
    // What a race leaves, every server shows within a few seconds.
    converge_ = answer_bound(std::chrono::seconds(5));
    trace(std::string("race: ") + action.name);
    action.run(*this);
  }

  // A refusal or a second acknowledgement that comes after the race's own answer, or the end of
  // a user the schedule keeps online (a kill's notice: a removal left over from an earlier race
  // of the name ending its new login).
  void late_frame(const std::string& nick, const LoopbackFrame& frame) override {
    if (frame.type == 0) {
      ADD_FAILURE() << where() << nick << ", online, was told \"" << frame.payload << "\"\n" << logs();
    }
    if (frame.type == kNotice) {
      for (const auto& typed : delivered_to_[nick]) {
        if (names_word(frame.payload, typed)) {
          ADD_FAILURE() << where() << nick << " was told \"" << frame.payload << "\" after its message to " << typed
                        << " was read\n"
                        << logs();
        }
      }
    }
    if (frame.type == kDownloadAck && transferred_.contains(nick)) {
      ADD_FAILURE() << where() << nick << " was told twice where to download: " << frame.payload << "\n" << logs();
    }
  }

 private:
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
        const bool from_mailbox =
            frame.payload.starts_with(named + " [msg] ") && (named == m.shown || named.starts_with(m.from + "("));
        EXPECT_TRUE(from_mailbox || frame.payload == m.shown + " " + m.token)
            << where() << m.token << " read as \"" << frame.payload << "\", not from " << m.shown << "\n"
            << logs();
        EXPECT_FALSE(m.delivered || (m.refused && !from_mailbox))
            << where() << m.token << " answered twice: read as \"" << frame.payload << "\"\n"
            << logs();
        m.delivered = true;
        if (from_mailbox) model_.delivered_tokens[m.to].insert(m.token);
        return;
      }
      if (nick == m.from && frame.type == kNotice && names_word(frame.payload, m.typed)) {
        EXPECT_FALSE(m.refused || (m.delivered && !model_.delivered_tokens[m.to].contains(m.token)))
            << where() << m.token << " answered twice: \"" << frame.payload << "\"\n"
            << logs();
        m.refused = true;
        return;
      }
    }
  }
};

}  // namespace korvane::test_helpers
