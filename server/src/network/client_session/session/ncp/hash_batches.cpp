#include "network/client_session/session/ncp/hash_batches.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "network/client_session/session/ncp/hash_proof.hpp"
#include "network/client_session/session/ncp/share_frames.hpp"

namespace korvane::open_nap_session {
namespace {

rt::Awaitable<NcpStep> start_next_hash_batch(SessionRecord& record);

rt::Awaitable<NcpStep> answer_hash_batch(SessionRecord& record, HashBatch batch,
                                         std::optional<std::vector<std::uint8_t>> results) {
  NcpActivity& active = record.ncp.active();
  active.pending_weight -= std::min(active.pending_weight, batch.weight);
  bool attached = false;
  const std::vector<std::string> lines = decide_hash_batch(batch, results, attached);
  HashProofState& proof = active.proof;
  if (attached && !proof.challenged_at && !proof.next_due) schedule_next_hash_proof(proof, NcpClock::now());
  co_return co_await send_hash_lines(record, lines);
}

rt::Awaitable<NcpStep> look_up_hash_batch(SessionRecord& record, HashBatch batch) {
  AttachLookup lookup;
  for (auto& item : batch.items) {
    if (!item.lookup) continue;
    lookup.entries.push_back(std::move(*item.lookup));
    item.lookup.reset();
  }
  if (lookup.entries.empty()) co_return co_await answer_hash_batch(record, std::move(batch), std::nullopt);
  auto answer = co_await run_share_hash_operation(record, std::move(lookup));
  if (!answer) co_return answer.error();
  std::optional<std::vector<std::uint8_t>> results;
  if (*answer) {
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&**answer)) results = std::move(*bytes);
  }
  co_return co_await answer_hash_batch(record, std::move(batch), std::move(results));
}

bool hash_batch_needs_lookup(const HashBatch& batch) {
  return std::any_of(batch.items.begin(), batch.items.end(), [](const HashItem& item) { return item.lookup.has_value(); });
}

rt::Awaitable<NcpStep> start_next_hash_batch(SessionRecord& record) {
  NcpSessionState& ncp = record.ncp;
  NcpActivity& active = ncp.active();
  while (!active.batch_in_flight && !ncp.hash_batches.empty()) {
    HashBatch batch = std::move(ncp.hash_batches.front());
    ncp.hash_batches.pop_front();
    if (hash_batch_needs_lookup(batch)) {
      if (auto settled = start_hash_settle(record)) {
        active.batch_in_flight.emplace(HashBatchInFlight{std::move(batch), std::move(*settled)});
        break;
      }
    }
    if (auto failed = co_await answer_hash_batch(record, std::move(batch), std::nullopt)) co_return failed;
  }
  co_return std::nullopt;
}

rt::Awaitable<NcpStep> submit_hash_batch(SessionRecord& record, HashBatch batch) {
  NcpSessionState& ncp = record.ncp;
  NcpActivity& active = ncp.active();
  active.pending_weight = batch.weight > std::numeric_limits<std::uint64_t>::max() - active.pending_weight
                              ? std::numeric_limits<std::uint64_t>::max()
                              : active.pending_weight + batch.weight;
  ncp.hash_batches.push_back(std::move(batch));
  if (auto failed = co_await start_next_hash_batch(record)) co_return failed;
  while (active.pending_weight > record.connection.hash_pending_limit && active.batch_in_flight) {
    const auto in_flight_answer = [&active] { return active.batch_in_flight->answer.recv_branch(); };
    auto answered = co_await wait_serving_session(record, in_flight_answer);
    if (!answered) co_return answered.error();
    HashBatch settled = std::move(active.batch_in_flight->batch);
    active.batch_in_flight.reset();
    if (!*answered) co_return SessionExitReason::of(SessionExitReason::Kind::Io);
    if (auto failed = co_await look_up_hash_batch(record, std::move(settled))) co_return failed;
    if (auto failed = co_await start_next_hash_batch(record)) co_return failed;
  }
  co_return std::nullopt;
}

}  // namespace

HashBatch attach_hash_batch(const HashProofState& proof, std::vector<protocol::AttachEntry> entries,
                            std::uint64_t weight) {
  HashBatch batch;
  batch.weight = weight;
  for (auto& entry : entries) {
    HashItem item;
    item.key = entry.file_name.to_string();
    if (proof.removed_roots.contains(entry.root)) {
      item.decided = true;
      item.status = kHashRootRemoved;
    } else {
      item.lookup = std::move(entry);
    }
    batch.items.push_back(std::move(item));
  }
  return batch;
}

HashBatch malformed_hash_batch(std::uint64_t weight) {
  HashBatch batch;
  batch.weight = weight;
  batch.items.push_back(HashItem{std::nullopt, std::nullopt, true, kHashMalformed});
  return batch;
}

std::vector<std::string> decide_hash_batch(HashBatch& batch, const std::optional<std::vector<std::uint8_t>>& results,
                                           bool& attached) {
  const auto undecided = static_cast<std::size_t>(
      std::count_if(batch.items.begin(), batch.items.end(), [](const HashItem& item) { return !item.decided; }));
  const bool usable = results && results->size() == undecided;
  std::size_t next = 0;
  for (auto& item : batch.items) {
    if (item.decided) continue;
    const std::uint8_t result = usable ? (*results)[next++] : 1;
    if (result == 1) {
      item.decided = true;
      item.status = kHashRefused;
    } else if (result == 2) {
      item.decided = true;
      item.status = kHashRefusedOther;
    } else {
      attached = true;
    }
  }
  std::vector<std::string> lines;
  for (const auto& item : batch.items) {
    if (!item.decided) continue;
    if (item.key) {
      lines.push_back(fmt::format("reject {} \"{}\"", item.status, *item.key));
    } else {
      lines.push_back(fmt::format("reject {}", item.status));
    }
  }
  return lines;
}

rt::Awaitable<NcpStep> submit_attach_command(SessionRecord& record, std::vector<protocol::AttachEntry> entries,
                                             std::uint64_t weight) {
  co_return co_await submit_hash_batch(record, attach_hash_batch(record.ncp.active().proof, std::move(entries), weight));
}

rt::Awaitable<NcpStep> submit_malformed_hash_command(SessionRecord& record, std::uint64_t weight) {
  co_return co_await submit_hash_batch(record, malformed_hash_batch(weight));
}

rt::Awaitable<NcpStep> settle_hash_batch(SessionRecord& record, bool lost) {
  NcpActivity* const active = record.ncp.activity();
  if (active == nullptr || !active->batch_in_flight) co_return std::nullopt;
  HashBatch batch = std::move(active->batch_in_flight->batch);
  active->batch_in_flight.reset();
  NcpStep step;
  if (lost) {
    write_session_line(record.end_steps().write_line, fmt::format("KORVANE_NCP_HASH_DEGRADED {} error_id=attach-settle-lost",
                                                                session_log_context(record)));
    step = co_await answer_hash_batch(record, std::move(batch), std::nullopt);
  } else {
    step = co_await look_up_hash_batch(record, std::move(batch));
  }
  if (step) co_return step;
  co_return co_await start_next_hash_batch(record);
}

void refuse_waiting_hash_items(NcpSessionState& ncp, const std::vector<protocol::Bytes>& file_names, bool all) {
  const auto refuse = [&](HashBatch& batch) {
    for (auto& item : batch.items) {
      if (!item.lookup) continue;
      const bool named = all || std::any_of(file_names.begin(), file_names.end(), [&](const protocol::Bytes& name) {
                           return name.view() == item.lookup->file_name.view();
                         });
      if (!named) continue;
      item.lookup.reset();
      item.decided = true;
      item.status = kHashRefused;
    }
  };
  for (std::size_t i = 0; i < ncp.hash_batches.size(); ++i) refuse(ncp.hash_batches[i]);
  if (NcpActivity* const active = ncp.activity(); active != nullptr && active->batch_in_flight) {
    refuse(active->batch_in_flight->batch);
  }
}

}  // namespace korvane::open_nap_session
