#pragma once
// The work the link event handling hands to the link query worker, one job per linked server's
// search or browse, so that the link never waits for a search: forward a local search's 201s as
// 8018 and end with 8019; send 8019 alone; deliver a local browse's 212s and its 213 to a user
// of a linked server; deliver one prepared message to such a user.

#include <cstdint>
#include <string>
#include <variant>

#include "bytes.hpp"
#include "links/queries/share_query_frames.hpp"
#include "rt/sync/mpsc.hpp"
#include "wire_message.hpp"

namespace korvane::link_queries {

// The frames of a local search or browse run for a remote requester; it ends when the share
// worker drops its sender.
using LocalAnswerStream = rt::mpsc::Receiver<protocol::Bytes>;

struct SearchAnswersJob {
  LinkRoute route;          // the link the search came from
  std::string requester;    // as the linked server named it (UTF-8)
  LocalAnswerStream results;
  std::uint64_t payload_limit = 65535;
};

struct SearchEndJob {
  LinkRoute route;
  std::string requester;
};

struct BrowseAnswersJob {
  std::string requester;  // a user of a linked server, reached through `route`
  LinkRoute route;
  std::uint64_t requester_level = 0;
  std::string browsed_nick;
  LocalAnswerStream results;
};

struct SingleReplyJob {
  std::string requester;
  LinkRoute route;
  protocol::WireMessage message;
};

using LinkQueryJob = std::variant<SearchAnswersJob, SearchEndJob, BrowseAnswersJob, SingleReplyJob>;

inline constexpr std::size_t kLinkQueryQueueCapacity = 64;

// What an offer of a job did; the producer writes its dispatch-queue-full line on Full.
enum class LinkQueryOffer : std::uint8_t { Queued, Full, Closed };

}  // namespace korvane::link_queries
