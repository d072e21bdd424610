// The search and browse worker (one task per accepted 200 or 211); its browse path is in
// share_browse_worker.cpp.
#include "shares/query/share_query_worker.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "hex_text.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "state/session_registry/session_registry.hpp"
#include "rt/runtime/blocking.hpp"
#include "shares/query/kept_search_answers.hpp"
#include "shares/query/share_read_task.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/search/search_reader.hpp"
#include "shares/search/search_word_variants.hpp"
#include "shares/search/share_command_replies.hpp"

namespace korvane::shares {
namespace {

// Every line-speed term of the search holds for the holder's link speed.
bool line_speed_terms_hold(std::span<const protocol::SearchClause> terms, std::uint8_t speed) {
  for (const auto& term : terms) {
    if (term.kind != protocol::SearchClauseKind::LineSpeed) continue;
    switch (term.op) {
      case protocol::SearchOperator::AtLeast:
        if (speed < term.number) return false;
        break;
      case protocol::SearchOperator::Equal:
        if (speed != term.number) return false;
        break;
      case protocol::SearchOperator::Best:
        if (speed > term.number) return false;
        break;
      case protocol::SearchOperator::None: break;
    }
  }
  return true;
}

// A search's end: its completion told first, then its end frame.
rt::Awaitable<void> deliver_end_frame(ShareWorkerState& state,
                                      std::expected<protocol::Bytes, protocol::FrameError> frame,
                                      std::string_view code) {
  state.complete();
  if (!frame) {
    state.line(fmt::format("{} error={}", code, frame.error().message()));
    co_return;
  }
  protocol::Bytes bytes = std::move(*frame);
  co_await deliver_to_requester(state, std::move(bytes));
}

// A row as a page's reading keeps it for the worker: the file's part of its result line, written
// from the statement's columns while the row was on the statement, in the page's text, and the
// root the row carries.
struct ReadSearchRow {
  session_registry::SessionHandle session;
  std::size_t text_offset = 0;
  std::size_t text_size = 0;
  std::size_t name_size = 0;  // the file name, from the second byte of the text
  std::optional<ShareRoot> root;
};

// A page as read for the worker. Its buffers go to the next page's reading and come back with
// it, so that a search allocates nothing per row.
struct ReadSearchPage {
  std::vector<ReadSearchRow> rows;
  std::string text;
  SearchPageExtent extent;

  std::string_view file_text(const ReadSearchRow& row) const {
    return std::string_view(text).substr(row.text_offset, row.text_size);
  }
  std::string_view file_name(const ReadSearchRow& row) const { return file_text(row).substr(1, row.name_size); }
};

// Reads one page into `page` (emptied first). Blocks.
std::expected<void, ShareError> read_search_page_into(ReadSearchPage& page, const ShareRepository& repository,
                                                      std::string_view owner_key,
                                                      std::span<const protocol::SearchClause> terms,
                                                      std::uint64_t cursor, std::uint64_t watermark,
                                                      std::uint64_t wanted) {
  page.rows.clear();
  page.text.clear();
  auto visited = visit_search_shares(repository, owner_key, terms, cursor, watermark, wanted,
                                     [&page](const SearchRowView& row) {
                                       ReadSearchRow kept{.session = row.session,
                                                          .text_offset = page.text.size(),
                                                          .name_size = row.filename.size(),
                                                          .root = row.root};
                                       append_share_result_file_text(page.text, kShareResultZeroHash, row);
                                       kept.text_size = page.text.size() - kept.text_offset;
                                       page.rows.push_back(kept);
                                     });
  if (!visited) return std::unexpected(std::move(visited.error()));
  page.extent = *visited;
  return {};
}

// A page of the search on the blocking pool, read into the buffers of `reuse`; none (and a line)
// on any failure.
rt::Awaitable<std::optional<ReadSearchPage>> read_search_page(ShareWorkerState& state,
                                                              std::shared_ptr<const protocol::ShareMessage> search,
                                                              ReadSearchPage reuse, std::uint64_t cursor,
                                                              std::uint64_t watermark, std::uint64_t wanted) {
  auto read = [repository = state.repository, owner = state.requester.owner_key, search, page = std::move(reuse),
               cursor, watermark, wanted]() mutable -> std::expected<ReadSearchPage, ShareError> {
    const auto& terms = std::get<protocol::SearchRequest>(*search).clauses;
    if (auto done = read_search_page_into(page, repository, owner, terms, cursor, watermark, wanted); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return std::move(page);
  };
  co_return co_await run_share_read<ReadSearchPage>(state, std::move(read), "KORVANE_SHARE_SEARCH_DEGRADED",
                                                    "KORVANE_SHARE_SEARCH_WORKER_DEGRADED");
}

// Where a search starts: the watermark and, when a page is wanted, the first page, read in one
// job on the blocking pool. The watermark is 0 after a failure (with its line).
struct SearchStart {
  std::uint64_t watermark = 0;
  std::optional<std::expected<ReadSearchPage, ShareError>> first;
};

rt::Awaitable<SearchStart> read_search_start(ShareWorkerState& state,
                                             std::shared_ptr<const protocol::ShareMessage> search,
                                             std::uint64_t wanted) {
  auto read = [repository = state.repository, owner = state.requester.owner_key, search,
               wanted]() -> std::expected<SearchStart, ShareError> {
    auto watermark = read_share_watermark(repository);
    if (!watermark) return std::unexpected(watermark.error());
    SearchStart start{.watermark = *watermark, .first = std::nullopt};
    if (wanted == 0 || *watermark == 0) return start;
    const auto& terms = std::get<protocol::SearchRequest>(*search).clauses;
    ReadSearchPage page;
    if (auto done = read_search_page_into(page, repository, owner, terms, 0, *watermark, wanted); !done) {
      start.first = std::unexpected(std::move(done.error()));
    } else {
      start.first = std::move(page);
    }
    return start;
  };
  auto start = co_await run_share_read<SearchStart>(state, std::move(read), "KORVANE_SHARE_SEARCH_DEGRADED",
                                                    "KORVANE_SHARE_SEARCH_WORKER_DEGRADED");
  SearchStart begun;
  if (start) begun = std::move(*start);
  co_return begun;
}

// The root a result line shows: the row's own, else (for an owner with several live sessions)
// the one the owner recorded for that name in another session.
rt::Awaitable<std::optional<ShareRoot>> search_row_root(ShareWorkerState& state, const std::optional<ShareRoot>& own,
                                                        std::string_view file_name, const ShareHolder& holder) {
  if (own) co_return own;
  const auto owner = state.owners.find(holder.name_key);
  if (owner == state.owners.end() || owner->second.size() <= 1) co_return std::nullopt;
  auto read = [repository = state.repository, key = holder.name_key, name = std::string(file_name)] {
    return read_holder_root(repository, key, name);
  };
  auto root = co_await run_share_read<std::optional<ShareRoot>>(
      state, std::move(read), "KORVANE_SEARCH_DEGRADED error_id=share-holder-root",
      "KORVANE_SEARCH_DEGRADED error_id=share-holder-root-task");
  co_return root ? *root : std::nullopt;
}

rt::Awaitable<void> run_search_path(ShareWorkerState& state, std::shared_ptr<const protocol::ShareMessage> search) {
  const auto& terms = std::get<protocol::SearchRequest>(*search).clauses;
  const SearchTerms split = split_search_terms(terms);
  const std::uint64_t maximum = search_result_maximum(split, state.limits);
  const bool reading = maximum > 0 && !state.sink.frames.is_closed();
  if (reading && search_matches_nothing(state.repository, terms)) {
    co_await deliver_end_frame(state, build_search_end_frame(state.requester.frame_limit),
                               "KORVANE_SHARE_SEARCH_TERMINAL_DEGRADED");
    co_return;
  }
  SearchStart start = co_await read_search_start(state, search, reading ? maximum : 0);
  const std::uint64_t watermark = start.watermark;
  const ShareResultRequest shown{.show_addresses = state.limits.show_addresses,
                                 .requester_level = state.requester.level,
                                 .utf8 = state.requester.utf8,
                                 .show_queue = split.show_queue,
                                 .show_software = split.show_software,
                                 .frame_limit = state.requester.frame_limit};
  const bool local = state.sink.session.has_value();
  const auto end_frame = build_search_end_frame(state.requester.frame_limit);
  bool ended = false;
  PendingShareRows batch;
  // The buffers of the last page, for the next page's reading; the sessions of a page's rows.
  ReadSearchPage spare;
  std::vector<session_registry::SessionHandle> page_sessions;
  std::uint64_t cursor = 0;
  bool more = reading && watermark > 0;
  while (more) {
    const std::uint64_t wanted = maximum - state.sent;
    std::optional<ReadSearchPage> page;
    if (start.first) {
      auto first = std::move(*start.first);
      start.first.reset();
      if (first) {
        page = std::move(*first);
      } else {
        state.line(fmt::format("KORVANE_SHARE_SEARCH_DEGRADED error={}", first.error().display()));
      }
    } else {
      page = co_await read_search_page(state, search, std::move(spare), cursor, watermark, wanted);
    }
    if (!page) break;
    page_sessions.clear();
    for (const auto& row : page->rows) page_sessions.push_back(row.session);
    prefetch_share_holders(state, page_sessions);
    for (const auto& row : page->rows) {
      if (state.sent >= maximum || state.sink.frames.is_closed()) {
        more = false;
        break;
      }
      // Only an owner with several live sessions needs a read to tell which one holds the file.
      const ShareHolder* holder = nullptr;
      if (auto quick = share_holder_without_read(state, row.session)) {
        holder = *quick;
      } else {
        holder = co_await resolve_share_holder(state, row.session, std::string(page->file_name(row)));
      }
      if (!holder) continue;
      std::optional<ShareRoot> root;
      if (state.requester.takes_hash_lines) {
        root = co_await search_row_root(state, row.root, page->file_name(row), *holder);
      }
      if (!share_row_allowed(state, *holder) || !line_speed_terms_hold(terms, holder->owner.link_speed)) continue;
      if (local && batch.bytes.empty()) batch.bytes.reserve(kSearchBatchBytes);
      const std::size_t offset = batch.bytes.size();
      auto appended = append_share_result_frame_of_file_text(batch.bytes, protocol::kSearchResultType,
                                                             page->file_text(row), holder->owner, shown);
      if (!appended) {
        state.line(fmt::format("KORVANE_SHARE_SEARCH_ROW_SKIPPED error={}", share_frame_error_text(appended.error())));
        continue;
      }
      if (root) {
        auto hash_line = protocol::append_frame(batch.bytes, protocol::kNcpHashResultType,
                                                "hash " + encoding::encode_hex_lower(*root), state.requester.frame_limit);
        if (!hash_line) {
          batch.bytes.resize(offset);
          state.line(fmt::format("KORVANE_SHARE_SEARCH_ROW_SKIPPED error={}", hash_line.error().message()));
          continue;
        }
      }
      PendingShareRows::Row pending;
      pending.holder = holder;
      pending.offset = offset;
      pending.size = batch.bytes.size() - offset;
      batch.rows.push_back(pending);
      // Results gather only while the session keeps up (nothing waits in its channel); otherwise
      // each goes at once, so a requester that stops reading holds few bytes in its channel.
      const bool gather = local && state.sink.frames.occupied_slots() == 0;
      if (!gather || batch.bytes.size() >= kSearchBatchBytes) {
        const BatchEnd none;
        const BatchDelivery delivered = co_await deliver_row_batch(state, batch, maximum, none);
        if (delivered == BatchDelivery::Closed) {
          more = false;
          break;
        }
      }
    }
    if (!more) break;
    const bool full = page->extent.rows == search_page_size(wanted);
    const bool last = !full || !page->extent.next_cursor || *page->extent.next_cursor <= cursor;
    BatchEnd end;
    if (local && end_frame) {
      end.frame = &*end_frame;
      end.last = last;
    }
    const BatchDelivery delivered = co_await deliver_row_batch(state, batch, maximum, end);
    ended = delivered == BatchDelivery::Ended;
    if (delivered != BatchDelivery::Sent || last || state.sent >= maximum) break;
    cursor = *page->extent.next_cursor;
    spare = std::move(*page);
  }
  if (!ended) co_await deliver_end_frame(state, end_frame, "KORVANE_SHARE_SEARCH_TERMINAL_DEGRADED");
}

// A search answer on its way to being kept: where it goes, under which key, the token read
// before the worker's first read, and the bytes sent so far.
struct AnswerKeeping {
  std::shared_ptr<KeptSearchAnswers> answers;
  std::string key;
  SearchAnswerToken token;
  std::string bytes;
  std::uint64_t lines_before = 0;
};

// Starts copying the answer when it may be kept: a local requester, and a token to keep it at.
AnswerKeeping begin_answer_keeping(ShareWorkerState& state, std::shared_ptr<KeptSearchAnswers> answers,
                                   const protocol::WireMessage& message) {
  AnswerKeeping keeping;
  if (!answers || !state.sink.session || !state.registry) return keeping;
  auto token = search_answer_token(state.repository, *state.registry);
  if (!token) return keeping;
  keeping.key = kept_search_answer_key(state.requester, state.limits, message.payload.view());
  keeping.token = *token;
  keeping.lines_before = state.lines_written;
  keeping.answers = std::move(answers);
  state.answer_copy = &keeping.bytes;
  state.answer_copy_limit = keeping.answers->answer_limit();
  return keeping;
}

// Keeps the answer only when it is whole (its 202 last, every byte copied, no diagnostic line:
// nothing failed, was skipped or cut short) and nothing it read changed while it was built.
void finish_answer_keeping(ShareWorkerState& state, AnswerKeeping& keeping) {
  const bool copied = state.answer_copy == &keeping.bytes;
  state.answer_copy = nullptr;
  if (!keeping.answers || !copied || state.lines_written != keeping.lines_before) return;
  const auto end = build_search_end_frame(state.requester.frame_limit);
  if (!end || !keeping.bytes.ends_with(end->view())) return;
  const auto now = search_answer_token(state.repository, *state.registry);
  if (!now || *now != keeping.token) return;
  keeping.answers->keep(std::move(keeping.key), keeping.token, std::move(keeping.bytes), state.sent);
}

}  // namespace

rt::Awaitable<void> deliver_share_end_frame(ShareWorkerState& state,
                                            std::expected<protocol::Bytes, ShareFrameError> frame,
                                            std::string_view code) {
  if (!frame) {
    state.line(fmt::format("{} error={}", code, share_frame_error_text(frame.error())));
    co_return;
  }
  protocol::Bytes bytes = std::move(*frame);
  co_await deliver_to_requester(state, std::move(bytes));
}

std::uint64_t search_result_maximum(const SearchTerms& split, const ShareQueryLimits& limits) {
  return split.max_results ? std::min<std::uint64_t>(*split.max_results, limits.result_ceiling)
                           : limits.default_results;
}

bool search_matches_nothing(const ShareRepository& repository, std::span<const protocol::SearchClause> terms) {
  std::vector<std::vector<std::string>> groups;
  for (const auto& term : terms) {
    if (term.kind == protocol::SearchClauseKind::FilenameContains) groups.push_back(search_word_variants(term.text));
  }
  if (groups.empty() || repository.name_filter().may_match(groups)) return false;
  if (repository.health().failure()) return false;
  return !search_terms_refusal(terms).has_value();
}

rt::Awaitable<void> run_share_query_worker(ShareQueryRequest request, ShareWorkerLine write_line) {
  std::shared_ptr<ShareWorkerPermits> permits = std::move(request.permits);
  const protocol::WireMessage message = request.request;
  auto command = std::make_shared<const protocol::ShareMessage>(std::move(request.command));
  ShareWorkerState state = share_worker_state_of(request, std::move(write_line));
  state.completed = std::move(request.completed);

  auto place = co_await take_share_worker_place(state, std::move(permits), message.type);
  if (!place) {
    // Answered with its end frame alone.
    const auto end = build_result_end_frame(message, state.requester.frame_limit);
    if (end) co_await deliver_to_requester(state, *end);
    co_return;
  }

  if (std::holds_alternative<protocol::SearchRequest>(*command)) {
    AnswerKeeping keeping = begin_answer_keeping(state, std::move(request.kept_answers), message);
    // The search is run on its keywords; a search whose words cannot be split still gets its end
    // frame, so that every search is closed by exactly one 202.
    auto expanded = expand_search_keywords(*command);
    if (expanded) {
      co_await run_search_path(state, std::make_shared<const protocol::ShareMessage>(std::move(expanded->command)));
    } else {
      co_await deliver_end_frame(state, build_search_end_frame(state.requester.frame_limit),
                                 "KORVANE_SHARE_SEARCH_TERMINAL_DEGRADED");
    }
    finish_answer_keeping(state, keeping);
    state.complete();  // told already unless no end frame was queued
    co_return;
  }
  if (const auto* browse = std::get_if<protocol::BrowseRequest>(command.get())) {
    co_await run_browse_path(state, browse->user_name);
    co_return;
  }
  const auto end = build_result_end_frame(message, state.requester.frame_limit);
  if (end) co_await deliver_to_requester(state, *end);
}

rt::Awaitable<void> run_share_query_worker_task(std::shared_ptr<ShareQueryRequest> request,
                                                ShareWorkerLine write_line) {
  ShareQueryRequest owned = std::move(*request);
  request.reset();
  co_await run_share_query_worker(std::move(owned), std::move(write_line));
}

}  // namespace korvane::shares
