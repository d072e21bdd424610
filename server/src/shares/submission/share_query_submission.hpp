#pragma once
// The one entry through which a search (200) or browse (211) of a local user is admitted,
// answered at once when there is nothing to look up, or handed to the share worker; and the start
// of a hash find (9274 "find"). Both answer through the request's answer channel: the frames of a
// fixed answer are sent into it before the call returns, a started worker holds a copy of the
// sender and ends the stream by dropping it after its end frame. A failed outcome sends nothing,
// and the caller closes the request with its fallback end frame (202, 213 or the "end" hash line),
// so that every request still gets exactly one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/shares/share.hpp"
#include "settings/control/client_protocol_settings.hpp"
#include "settings/control/live_cells.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "shares/query/share_query_request.hpp"
#include "state/observability/operation_log/operation_log.hpp"
#include "shares/query/kept_search_answers.hpp"
#include "shares/query/share_query_worker.hpp"
#include "shares/search/share_command_replies.hpp"
#include "shares/submission/share_query_rate.hpp"
#include "wire_message.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::user_services {

// The refusal of a search for lack of points: the credit one channel message earns.
struct SearchPointRefusal {
  std::int64_t credit = 0;
};
// The point check of a search (charging it when allowed); none: allowed. Runs its store work on
// the blocking pool.
using SearchPointCheck = std::function<rt::Awaitable<std::optional<SearchPointRefusal>>()>;

// What submission reads, shared by every request of a listener.
struct ShareQueryContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  // The share database of this run; none: the share feature is not available.
  std::optional<shares::ShareRepository> repository;
  // The share limits cell, read for its pause switch.
  std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>> share_limits;
  std::shared_ptr<open_nap_settings::SearchLimitCell> search_limits;
  std::shared_ptr<QueryRateTable> rate_table;
  std::shared_ptr<shares::ShareWorkerPermits> worker_permits;
  std::size_t frame_limit = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  shares::ShareWorkerLine write_line;  // the workers' diagnostic lines; standard error when empty
  operation_log::OperationLog operation_log;  // where completed searches are recorded; none: nowhere
  // The searches' kept answers (see kept_search_answers.hpp); none: every search runs its worker.
  std::shared_ptr<shares::KeptSearchAnswers> kept_answers;
};

// A context whose rate table, worker permits and kept answers are fresh.
ShareQueryContext new_share_query_context(std::shared_ptr<session_registry::SessionRegistry> registry,
                                          std::optional<shares::ShareRepository> repository,
                                          const open_nap_settings::LiveSettingsCells& cells, std::size_t frame_limit,
                                          protocol_text::ProtocolLocale locale);

// The local user who asks.
struct ShareQueryRequester {
  session_registry::SessionHandle session;
  std::string name;
  std::string client;  // the client software the user logged in with, as the operation log shows it
  std::uint8_t level = 0;
  bool utf8 = false;
  std::optional<std::uint32_t> address;  // as results show addresses; none without IPv4
  std::uint16_t data_port = 0;
  bool hides_error = false;
  bool takes_hash_lines = false;  // NCP sessions take a 9275 hash line after each 201
  bool consent_blocked = false;   // hash find: the login consent feature holds the user back
};

enum class ShareQueryOutcome : std::uint8_t {
  Answered,  // every frame of a fixed answer went into the answer channel
  Started,   // the worker runs and answers later
  Failed,    // nothing was sent; the caller logs it and sends the fallback end frame
};
std::string_view share_query_outcome_text(ShareQueryOutcome outcome);

// The pause switch of searches (and browses, for requesters beyond this server); off without a cell
// or when its lock is poisoned.
bool share_search_paused(const std::shared_ptr<rt::Mutex<open_nap_settings::ShareLimits>>& cell);
// The worker's limit values from a snapshot of the live search limits (the built-in values
// without a cell).
shares::ShareQueryLimits share_query_limits_of(const std::shared_ptr<open_nap_settings::SearchLimitCell>& cell);
// The same snapshot's browse limit for linked requesters: none when unset.
std::optional<std::uint64_t> remote_browse_limit_of(const std::shared_ptr<open_nap_settings::SearchLimitCell>& cell);

// The combined query rate limit of the session (searches and hash finds).
ShareQueryAdmission admit_share_query(const ShareQueryContext& context, const session_registry::SessionHandle& session);

// Search or browse. `answers` is the request's answer channel; a started worker keeps a copy.
// `points` may be empty (no point rule applies). Pass a copy of the sender and keep one for the
// fallback end frame of a Failed outcome.
rt::Awaitable<ShareQueryOutcome> submit_share_query(ShareQueryContext context, ShareQueryRequester requester,
                                                    protocol::WireMessage request, protocol::ShareMessage command,
                                                    shares::ShareAnswerSender answers, SearchPointCheck points = {});

// A search that memory answers whole, as submit_share_query would answer it: its frames, and
// whether it is one that runs (its end frame after the rate limit's admission, and its
// completion recorded with no results) rather than an answer before admission (the maintenance
// pause, no share feature).
struct SearchFromMemory {
  std::vector<protocol::Bytes> frames;
  bool runs = false;
  // A kept answer: the results it holds, recorded as the worker recorded them, and its end
  // frame, which goes alone instead when the search is over the rate limit.
  bool kept = false;
  std::uint64_t results = 0;
  std::optional<protocol::Bytes> end_alone;
};
// Decided without counting anything: none when the search needs the worker (a word the name
// filter cannot rule out and no answer kept for this request at the current token, a result
// maximum of 0, storage not healthy, terms no statement takes) or would fail. For a requester whose point check passes without a balance (the caller's
// judgement) and whose keywords it found usable (shares::search_has_keywords); the worker's place
// is not taken, as a search that reads nothing holds none.
std::optional<SearchFromMemory> plan_search_from_memory(const ShareQueryContext& context,
                                                        const ShareQueryRequester& requester,
                                                        const protocol::WireMessage& request,
                                                        const protocol::ShareMessage& command);
// The same, for a caller that made the command's expansion (shares::expand_search_keywords).
std::optional<SearchFromMemory> plan_search_from_memory(const ShareQueryContext& context,
                                                        const ShareQueryRequester& requester,
                                                        const protocol::WireMessage& request,
                                                        const protocol::ShareMessage& command,
                                                        const std::optional<shares::ExpandedSearch>& expanded);
// The planned answer's frames once the search runs: admitted by the rate limit (over it, the same
// end frame alone) and recorded as completed.
std::vector<protocol::Bytes> finish_search_from_memory(const ShareQueryContext& context,
                                                       const ShareQueryRequester& requester,
                                                       const protocol::WireMessage& request,
                                                       SearchFromMemory answer);

// Hash find: a payload that is not a "find" command, or a requester who is gone, gets no answer
// (Failed); without share storage, for a Leech, a consent-blocked user, while sharing is paused
// or over the rate limit, the "end" line with 0 results (Answered); otherwise the hash-find worker
// starts.
rt::Awaitable<ShareQueryOutcome> run_hash_find(ShareQueryContext context, ShareQueryRequester requester,
                                               protocol::WireMessage request, shares::ShareAnswerSender answers);

}  // namespace korvane::user_services
