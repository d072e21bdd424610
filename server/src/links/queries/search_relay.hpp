#pragma once
// The task behind one local user's search that also asks the linked servers. It forwards the
// local results to the search's result stream while the search is still the user's, then, when
// the user may still receive more, sends the search to every synchronized linked server and
// waits for their answers (which the link event handling puts on the same stream through the
// active search) until none is owed or the response timeout passes. Whoever finds the search
// finished with nothing owed sends its one end (202) through the place kept for it, so the user
// reads exactly one end whatever order the local end, the links' ends and the time-out come in.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "links/queries/guild_query_relays.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/mpsc.hpp"

namespace korvane::link_queries {

struct SearchRelayTask {
  SearchKey key;
  std::uint64_t request_id = 0;
  // The payload of link message 200 ("<requester> <search text>", CP932); none: no link part.
  std::optional<protocol::Bytes> link_form;
  // The local search's frames, each item one or more whole frames; its own end is not passed on.
  rt::mpsc::Receiver<protocol::Bytes> local_results;
  rt::mpsc::Sender<protocol::Bytes> results;  // the search's result stream
  std::uint64_t search_limit = 0;             // results the user may receive in all
  // The guild part: the peers (none: no guild), the searching user's name and the search text
  // as the peers take them, and whether the user may see the sharers' addresses.
  std::shared_ptr<GuildQueryPeers> guild;
  std::string requester_name;
  std::string search_text;
  bool show_addresses = false;
};

rt::Awaitable<void> run_search_relay(std::shared_ptr<LinkedShareQueryContext> context, SearchRelayTask task);

// The frames of a batch other than search ends, and how many of them are results (201); a
// batch that does not split into whole frames keeps its bytes and counts none.
struct ForwardedBatch {
  protocol::Bytes frames;
  std::uint64_t results = 0;
};
ForwardedBatch without_search_ends(const protocol::Bytes& batch);

// The link session of that generation was withdrawn: the searches waiting for it wait no more
// (each ends now when nothing else is owed).
rt::Awaitable<void> forget_withdrawn_link(LinkedShareQueryContext& context, server_link::LinkGeneration generation);

// The whole frames of a batch, one buffer each; a batch that does not split stays one item.
std::vector<protocol::Bytes> split_encoded_frames(const protocol::Bytes& batch);
// The same frames as views into the batch, for a reader done with them before the batch goes.
std::vector<std::string_view> split_encoded_frame_views(const protocol::Bytes& batch);

}  // namespace korvane::link_queries
