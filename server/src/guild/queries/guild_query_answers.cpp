#include "guild/queries/guild_query_answers.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "links/queries/guild_share_answers.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

using link_queries::GuildShareAnswer;
using link_queries::GuildShareQueryHandler;

// The provider's calls as tasks of their own, which keep the provider while they run.
rt::Awaitable<link_queries::GuildSearchAnswer> call_guild_search(std::shared_ptr<GuildShareQueryHandler> provider,
                                                                 link_queries::GuildSearchRequest request) {
  co_return co_await provider->answer_guild_search(std::move(request));
}
rt::Awaitable<link_queries::GuildBrowseAnswer> call_guild_browse(std::shared_ptr<GuildShareQueryHandler> provider,
                                                                 link_queries::GuildBrowseRequest request) {
  co_return co_await provider->answer_guild_browse(std::move(request));
}

std::shared_ptr<GuildShareQueryHandler> guild_share_provider(GuildService& service) {
  const auto slot = service.share_query().get();
  return slot ? slot->provider.lock() : nullptr;
}

// A flag set by the teardown or a RequestCancel, or whose sender is gone.
bool guild_query_cancelled(const rt::watch::Receiver<bool>& cancel) {
  const auto changed = cancel.has_changed();
  return !changed || *changed || cancel.borrow();
}

// The first outcome of a provider call; none when the query was cancelled meanwhile (the call
// runs on to its end and its answer is dropped unread). At the deadline, `expired` is set.
template <class T>
rt::Awaitable<std::optional<T>> first_provider_outcome(rt::JoinHandle<T>& call, rt::watch::Receiver<bool>& cancel,
                                                       rt::Clock::time_point deadline, bool& expired) {
  auto waiting = rt::select_biased(cancel.changed_branch(), call.join_branch(), rt::sleep_until_branch(deadline));
  auto woke = co_await std::move(waiting);
  if (woke.index() == 0) co_return std::nullopt;
  if (woke.index() == 2) {
    expired = true;
    co_return std::nullopt;
  }
  auto joined = std::move(std::get<1>(woke));
  if (!joined) {
    expired = true;  // a provider that failed answers nothing, as one that is late
    co_return std::nullopt;
  }
  co_return std::move(*joined);
}

struct StreamOutcome {
  bool cancelled = false;
  std::uint32_t sent = 0;
};

// The most bytes of result frames queued as one item.
constexpr std::size_t kGuildAnswerBatchBytes = 60 * 1024;

// The result frames of one pass over the lines already waiting, queued as one item so that the
// peer's writer takes them in one wake-up and one write. The bytes on the wire are the same
// frames in the same order. When the whole does not fit the queue's budget, the frames go one
// by one, each accepted or refused as it would have been alone.
class GuildAnswerFrames {
 public:
  void add(const GuildFrame& frame) {
    bytes_.append(frame.view());
    ends_.push_back(bytes_.size());
  }
  // A frame that `write` appends to the batch's bytes itself; false when it appended none.
  template <class Write>
  bool add_written(Write write) {
    if (!write(bytes_)) return false;
    ends_.push_back(bytes_.size());
    return true;
  }
  std::size_t count() const { return ends_.size(); }
  std::size_t bytes() const { return bytes_.size(); }
  // The frames queued; the batch is empty afterwards.
  std::uint32_t queue(const GuildPeerSender& sender) {
    std::uint32_t queued = 0;
    if (ends_.size() == 1 || (!ends_.empty() && !queue_guild_frame(sender, GuildFrame::copy_of(bytes_)))) {
      std::size_t start = 0;
      for (const std::size_t end : ends_) {
        if (queue_guild_frame(sender, GuildFrame::copy_of(std::string_view(bytes_).substr(start, end - start)))) {
          ++queued;
        }
        start = end;
      }
    } else {
      queued = static_cast<std::uint32_t>(ends_.size());
    }
    bytes_.clear();
    ends_.clear();
    return queued;
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// The lines of the queue items taken and not yet used: a browse's queue holds a line an item, a
// search's a batch of them.
class PendingGuildLines {
 public:
  void hold(GuildShareAnswer line) {
    lines_.clear();
    lines_.push_back(std::move(line));
    next_ = 0;
  }
  void hold(link_queries::GuildSearchLines lines) {
    lines_ = std::move(lines);
    next_ = 0;
  }
  std::optional<GuildShareAnswer> take() {
    if (next_ >= lines_.size()) return std::nullopt;
    return std::move(lines_[next_++]);
  }

 private:
  std::vector<GuildShareAnswer> lines_;
  std::size_t next_ = 0;
};

// The provider's lines as result messages until the maximum, the deadline or the stream's end.
// `add_line` adds a line's frame to the batch (false: the line is not one of the answer's, or
// its message cannot be encoded, and it is not counted).
template <class Item, class AddLine>
rt::Awaitable<StreamOutcome> stream_guild_lines(const GuildQueryAnswerInput& input, rt::watch::Receiver<bool>& cancel,
                                                rt::mpsc::Receiver<Item>& lines, rt::Clock::time_point deadline,
                                                AddLine add_line) {
  StreamOutcome outcome;
  GuildAnswerFrames batch;
  PendingGuildLines pending;
  // The next line already taken, else the next item already waiting.
  const auto next_waiting = [&]() -> std::optional<GuildShareAnswer> {
    if (auto line = pending.take()) return line;
    auto more = lines.try_recv();
    if (!more) return std::nullopt;
    pending.hold(std::move(*more));
    return pending.take();
  };
  while (outcome.sent < input.max_count) {
    std::optional<GuildShareAnswer> line = pending.take();
    bool ended = false;
    if (!line) {
      auto waiting = rt::select_biased(cancel.changed_branch(), lines.recv_branch(), rt::sleep_until_branch(deadline));
      auto woke = co_await std::move(waiting);
      if (woke.index() == 0) {
        outcome.cancelled = true;
        break;
      }
      if (woke.index() == 2) break;
      std::optional<Item> item = std::move(std::get<1>(woke));
      ended = !item;
      if (item) {
        pending.hold(std::move(*item));
        line = pending.take();
      }
    }
    // The lines already waiting go out with it, without another wait.
    while (line && outcome.sent + batch.count() < input.max_count) {
      if (line->kind == GuildShareAnswer::Kind::SearchEnd || line->kind == GuildShareAnswer::Kind::BrowseEnd) {
        ended = true;
        break;
      }
      // The line is used up here: its texts may move into the message.
      if (add_line(std::move(*line), batch) && batch.bytes() >= kGuildAnswerBatchBytes) {
        outcome.sent += batch.queue(input.sender);
      }
      line = next_waiting();
    }
    outcome.sent += batch.queue(input.sender);
    if (ended) break;
  }
  lines.close();
  co_return outcome;
}

// The end message, only while the query still holds its place (a teardown that emptied the
// table has answered for it); one that cannot be queued closes the connection.
void deliver_guild_query_end(const GuildQueryAnswerInput& input, const GuildMessage& end) {
  bool held = false;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    auto finished = input.queries->with([&](GuildQueryMaps& maps) { return finish_guild_query(maps, input.request_id); });
    if (!finished) return;
    held = *finished;
  }
  if (!held) return;
  if (!queue_guild_message(input.sender, end)) drop_guild_peer_on_queue_overflow(*input.service, input.peer_key);
}

struct QueryClock {
  rt::Clock::time_point deadline;
  rt::Clock::duration provider_window;
};
QueryClock guild_query_clock(GuildService& service) {
  const GuildQueryTimeLimits limits = guild_query_time_limits(service);
  const auto now = rt::Clock::now();
  const auto provider = limits.margin > limits.window ? std::chrono::milliseconds(0) : limits.window - limits.margin;
  return QueryClock{now + limits.window, provider};
}

rt::Awaitable<void> answer_guild_search_query(GuildQueryAnswerInput& input, const std::string& server,
                                              const std::string& requester) {
  const QueryClock clock = guild_query_clock(*input.service);
  const auto provider = guild_share_provider(*input.service);
  if (!provider) {
    deliver_guild_query_end(input, SearchEnd{server, input.request_id, kGuildQueryNoProvider, 0});
    co_return;
  }
  link_queries::GuildSearchRequest request{.requester = requester,
                                           .query = input.text,
                                           .max_results = input.max_count,
                                           .presented_name = input.requester.alias};
  const rt::IoContextRef where = co_await rt::current_executor;
  auto call = rt::spawn(where, call_guild_search(provider, std::move(request)));
  bool expired = false;
  auto outcome = co_await first_provider_outcome(call, input.cancel, clock.deadline, expired);
  if (!outcome) {
    if (expired) deliver_guild_query_end(input, SearchEnd{server, input.request_id, kGuildQueryAnswered, 0});
    co_return;
  }
  if (const auto* refusal = std::get_if<link_queries::GuildShareRefusal>(&*outcome)) {
    deliver_guild_query_end(input, SearchEnd{server, input.request_id, *refusal, 0});
    co_return;
  }
  auto& lines = std::get<rt::mpsc::Receiver<link_queries::GuildSearchLines>>(*outcome);
  // Each result is written into the batch straight from the line's texts.
  const auto add = [&](GuildShareAnswer&& line, GuildAnswerFrames& batch) {
    if (line.kind != GuildShareAnswer::Kind::SearchResult) return false;
    const auto& r = line.result;
    const SearchResultView fields{r.filename, r.info, r.nick, r.address, r.tail};
    return batch.add_written([&](std::string& out) {
      return append_guild_search_result_frame(out, server, input.request_id, fields);
    });
  };
  const StreamOutcome streamed = co_await stream_guild_lines(input, input.cancel, lines, clock.deadline, add);
  if (streamed.cancelled) co_return;
  deliver_guild_query_end(input, SearchEnd{server, input.request_id, kGuildQueryAnswered, streamed.sent});
}

rt::Awaitable<void> answer_guild_browse_query(GuildQueryAnswerInput& input, const std::string& server,
                                              const std::string& requester) {
  const QueryClock clock = guild_query_clock(*input.service);
  const auto provider = guild_share_provider(*input.service);
  if (!provider) {
    deliver_guild_query_end(input, BrowseEnd{server, input.request_id, kGuildQueryNoProvider, input.text, 0});
    co_return;
  }
  link_queries::GuildBrowseRequest request{
      .requester = requester,
      .browsed = input.text,
      .presented_name = input.requester.alias,
      .deadline = std::chrono::system_clock::now() +
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.provider_window)};
  const rt::IoContextRef where = co_await rt::current_executor;
  auto call = rt::spawn(where, call_guild_browse(provider, std::move(request)));
  bool expired = false;
  auto outcome = co_await first_provider_outcome(call, input.cancel, clock.deadline, expired);
  if (!outcome) {
    if (expired) deliver_guild_query_end(input, BrowseEnd{server, input.request_id, kGuildQueryAnswered, input.text, 0});
    co_return;
  }
  if (const auto* refusal = std::get_if<link_queries::GuildShareRefusal>(&*outcome)) {
    deliver_guild_query_end(input, BrowseEnd{server, input.request_id, *refusal, input.text, 0});
    co_return;
  }
  auto& queues = std::get<link_queries::GuildBrowseQueues>(*outcome);
  const auto add = [&](GuildShareAnswer&& line, GuildAnswerFrames& batch) {
    if (line.kind != GuildShareAnswer::Kind::BrowseEntry) return false;
    auto& e = line.entry;
    const GuildMessage message =
        BrowseEntry{server, input.request_id, BrowseEntryRecord{std::move(e.nick), std::move(e.filename), std::move(e.info)}};
    auto frame = frame_guild_message(message);
    if (!frame) return false;
    batch.add(*frame);
    return true;
  };
  const StreamOutcome streamed = co_await stream_guild_lines(input, input.cancel, queues.entries, clock.deadline, add);
  if (streamed.cancelled) co_return;
  // The report names the user as found; the count is what reached the peer.
  std::string nick = input.text;
  auto waiting = rt::select_biased(input.cancel.changed_branch(), queues.end.recv_branch(),
                                   rt::sleep_until_branch(clock.deadline));
  auto woke = co_await std::move(waiting);
  if (woke.index() == 0) co_return;
  if (woke.index() == 1) {
    auto report = std::move(std::get<1>(woke));
    if (report && !report->nick.empty()) nick = std::move(report->nick);
  }
  deliver_guild_query_end(input, BrowseEnd{server, input.request_id, kGuildQueryAnswered, std::move(nick), streamed.sent});
}

}  // namespace

GuildQueryTimeLimits guild_query_time_limits(GuildService& service) {
  auto copied = service.query_time_limits().with([](const GuildQueryTimeLimits& limits) { return limits; });
  return copied ? *copied : GuildQueryTimeLimits{};
}

bool install_guild_share_query_provider(GuildService& service,
                                        const std::shared_ptr<link_queries::GuildShareQueryHandler>& provider) {
  auto offer = std::make_shared<const GuildShareQuerySlot>(GuildShareQuerySlot{provider});
  return service.share_query().fill(std::move(offer)) == nullptr;
}

rt::Awaitable<void> answer_guild_query(GuildQueryAnswerInput input) {
  if (!input.service || !input.queries) co_return;
  if (guild_query_cancelled(input.cancel)) co_return;
  const std::string server = read_guild_local_identity(*input.service).server_name;
  const std::string requester = input.requester.display_name.value_or(input.requester.nick);
  if (input.kind == GuildQueryKind::Browse) {
    co_await answer_guild_browse_query(input, server, requester);
  } else {
    co_await answer_guild_search_query(input, server, requester);
  }
}

}  // namespace korvane::guild
