#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <openssl/crypto.h>

#include "cp932.hpp"
#include "links/sessions/commit/initial_state_commit.hpp"
#include "links/sessions/frame_loop/broadcast_envelope.hpp"
#include "links/sessions/frame_loop/link_event_handoff.hpp"
#include "links/sessions/frame_loop/live_server_messages.hpp"
#include "links/sessions/frame_loop/live_user_messages.hpp"
#include "links/sessions/frame_loop/relay_envelope.hpp"
#include "links/sessions/frame_loop/server_removal.hpp"
#include "links/sessions/initial_sync/initial_sync_frames.hpp"
#include "links/sessions/publication/link_publication.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kCompressedContainerType = 8016;
constexpr std::uint16_t kStatisticsType = 214;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Clock::time_point deadline_after(Clock::time_point start, std::chrono::nanoseconds length) {
  if (length > Clock::time_point::max() - start) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(length);
}

std::optional<LinkCloseCode> close_code_of(LinkReadStatus status) {
  switch (status) {
    case LinkReadStatus::Done: return std::nullopt;
    case LinkReadStatus::EndOfStream: return LinkCloseCode::Violation;
    case LinkReadStatus::TimedOut: return LinkCloseCode::LimitExceeded;
    case LinkReadStatus::Failed: return LinkCloseCode::ReadFailed;
  }
  return LinkCloseCode::ReadFailed;
}

// Messages whose handling belongs to the synchronized network (user, channel, relay and event
// traffic): taken here and not passed on until this server acts on them.
bool is_network_message(std::uint16_t type) {
  static constexpr std::array<std::uint16_t, 12> kTypes{214,  400,  401,  8007, 8100, 8014,
                                                        8015, 8008, 8011, 8029, 8012, 8013};
  return is_link_event_type(type) || std::ranges::find(kTypes, type) != kTypes.end();
}

class FrameLoop {
 public:
  explicit FrameLoop(LinkFrameLoopInputs inputs)
      : in_(std::move(inputs)), reader_(in_.log), settings_{in_.direction, in_.dialect, in_.budget.sync_registered,
                                                             in_.peer_link_id, in_.own_link_id, in_.log} {}

  rt::Awaitable<LinkCloseCode> run() {
    LinkRuntime& runtime = *in_.runtime;
    std::string display_name;
    {
      auto directory = co_await runtime.directory().lock();
      const auto entry = directory->direct_servers.find(in_.peer_name);
      if (entry != directory->direct_servers.end() && entry->second.generation == in_.generation) {
        display_name = entry->second.announcement.host;
      }
    }
    intake_ = new_initial_state_intake(in_.peer_link_id, in_.own_link_id, std::move(display_name));
    deadline_ = deadline_after(Clock::now(), in_.initial_phase);
    for (;;) {
      LinkFrame frame;
      if (!pending_.empty()) {
        frame = std::move(pending_.front());
        pending_.pop_front();
      } else {
        auto read = co_await read_next();
        if (auto* code = std::get_if<LinkCloseCode>(&read)) co_return *code;
        frame = std::move(std::get<LinkFrame>(read));
        if (auto taken = std::exchange(in_.taken, nullptr)) co_await taken();
      }
      if (frame.type == kCompressedContainerType) {
        unpack(frame);
        continue;
      }
      if (!sync_complete_) {
        frames_ = saturating_add(frames_, 1);
        bytes_ = saturating_add(bytes_, frame.payload.size() + 4);
        if (frames_ > in_.budget.frame_limit || bytes_ > in_.budget.byte_limit) co_return LinkCloseCode::LimitExceeded;
      }
      LinkFrameTag tag;
      LinkForwardList forward;
      std::vector<std::size_t> other_kinds;
      std::optional<HeldBroadcast> held;
      if (frame.type == kLinkBroadcastType) {
        std::expected<UnwrappedBroadcast, BroadcastRefusal> unwrapped = std::unexpected(BroadcastRefusal::Discard);
        {
          auto state = co_await runtime.link_state().lock();
          const bool copy_sync_rows = in_.direction == LinkDirection::Inbound || sync_complete_;
          unwrapped = unwrap_broadcast_envelope(*state, in_.peer_name, in_.generation, frame, copy_sync_rows,
                                                in_.budget.sync_registered);
          // A removal applied here before (a forming link passes on what it keeps) is done:
          // applied again it could take another copy of the same text.
          if (unwrapped && unwrapped->inner.type == kOfflineRemovalType &&
              !state->offline_removals.record(unwrapped->inner, flooded_server_names(*state), LinkClock::now())) {
            continue;
          }
        }
        if (!unwrapped) {
          if (unwrapped.error() == BroadcastRefusal::Violation) co_return LinkCloseCode::Violation;
          if (unwrapped.error() == BroadcastRefusal::Discard) log(broadcast_discarded_line(in_.peer_name, in_.generation));
          continue;
        }
        frame = std::move(unwrapped->inner);
        tag = LinkFrameTag{true, unwrapped->link_id};
        forward = std::move(unwrapped->forward);
        other_kinds = std::move(unwrapped->other_kinds);
        held = std::move(unwrapped->held);
      } else {
        std::optional<std::int32_t> route;
        {
          auto state = co_await runtime.link_state().lock();
          route = check_direct_link_route(*state, in_.peer_name, in_.generation);
        }
        if (!route) co_return LinkCloseCode::Violation;
        tag = LinkFrameTag{false, *route};
      }
      note_frame_type(intake_, frame.type);
      // A user's removal goes on before a login here can announce the name it frees: that
      // announcement waits for the user-sync lock, held from the removal's apply until it is
      // passed on, so the next server never meets the name twice and ends both.
      UserSyncHold serialized;
      if (sync_complete_ && frame.type == kUserRemovalType) serialized.emplace(co_await runtime.user_sync_lock().lock());
      const LinkFrameOutcome outcome = co_await dispatch(frame, tag);
      if (outcome == LinkFrameOutcome::Terminate) co_return LinkCloseCode::Violation;
      const bool own_kind_only = outcome == LinkFrameOutcome::ForwardToOwnKind;
      if (outcome != LinkFrameOutcome::Forward && !own_kind_only) continue;
      send_forward_list(own_kind_only ? own_kind_copies(std::move(forward), other_kinds) : std::move(forward));
      serialized.reset();
      if (held) {
        held->own_kind_only = own_kind_only;
        auto state = co_await runtime.link_state().lock();
        hold_link_copies(*state, in_.peer_name, frame, *held);
      }
    }
  }

 private:
  void log(std::string_view line) const {
    if (in_.log) in_.log(line);
  }

  std::optional<Clock::time_point> read_deadline() const {
    if (sync_complete_) return std::nullopt;
    return deadline_;
  }

  rt::Awaitable<std::variant<LinkCloseCode, LinkFrame>> read_next() {
    std::array<unsigned char, 4> header{};
    if (auto code = close_code_of(co_await in_.source->read_exact(header, read_deadline()))) co_return *code;
    const std::size_t length = link_header_word(header.data(), in_.big_endian_header);
    const std::uint16_t type = link_header_word(header.data() + 2, in_.big_endian_header);
    if (length > in_.max_payload_length) co_return LinkCloseCode::LimitExceeded;
    // The receive buffer may hold a credential: it is wiped once the payload is copied out.
    std::string received(length, '\0');
    const auto status = co_await in_.source->read_exact(
        std::span(reinterpret_cast<unsigned char*>(received.data()), received.size()), read_deadline());
    if (auto code = close_code_of(status)) {
      OPENSSL_cleanse(received.data(), received.size());
      co_return *code;
    }
    if (const auto& counter = in_.runtime->byte_counters().received) {
      std::uint64_t seen = counter->load();
      while (!counter->compare_exchange_weak(seen, saturating_add(seen, length + 4))) {
      }
    }
    LinkFrame frame{type, protocol::Bytes::from_string(std::string(received))};
    OPENSSL_cleanse(received.data(), received.size());
    co_return frame;
  }

  // The inner frames of a container go first, in their order, before the connection is read.
  void unpack(const LinkFrame& container) {
    auto inner = reader_.decode(std::string_view(container.payload.data(), container.payload.size()),
                                static_cast<std::size_t>(in_.max_payload_length));
    if (!inner) {
      log("KORVANE_LINK_COMPRESSED_DEGRADED invalid-container\n");
      return;
    }
    pending_.insert(pending_.begin(), std::make_move_iterator(inner->begin()), std::make_move_iterator(inner->end()));
  }

  rt::Awaitable<LinkFrameOutcome> dispatch(const LinkFrame& frame, const LinkFrameTag& tag) {
    const std::uint16_t type = frame.type;
    // A withdrawal sent on its own, not in an envelope, is the peer's kill of the link (or its
    // drop, from a server of this build): the link ends here, as a lost one, and its row tells
    // that the other server ended it.
    if (type == kLinkServerWithdrawalType && !tag.broadcast) {
      co_await note_peer_kill();
      co_return LinkFrameOutcome::Terminate;
    }
    if (sync_complete_) {
      const bool old_channel_resync = type == 8008 && (in_.dialect == transport::LinkDialect::SlavaNap23 ||
                                                       in_.dialect == transport::LinkDialect::FaceNap);
      const bool initial_only = type == 8008 || type == 8012 || (type >= 8023 && type <= 8026);
      if (!old_channel_resync && initial_only) {
        if (!tag.broadcast) co_return LinkFrameOutcome::Terminate;
        if (type >= 8023 && type <= 8026) {
          if (type == 8023 || type == 8025) {
            log("KORVANE_SERVER_LINK_SYNC_DISCARDED code=" + std::to_string(type) + " action=after-initial-sync\n");
          }
          co_return LinkFrameOutcome::Consume;
        }
      }
    }
    if (sync_complete_ && is_live_server_message(type)) co_return co_await live_server_message(frame, tag);
    if (type == 8004) {
      if (!tag.broadcast) co_return LinkFrameOutcome::Terminate;
      auto gone = encoding::decode_cp932_text(std::string_view(frame.payload.data(), frame.payload.size()));
      if (!gone || gone->empty()) co_return LinkFrameOutcome::Terminate;
      co_return LinkFrameOutcome::Consume;
    }
    if (type == 8027) co_return tag.broadcast ? LinkFrameOutcome::Consume : LinkFrameOutcome::Terminate;
    if (type == kLinkRelayType || type == kLinkResponseType) {
      RelayContext context{*in_.runtime, in_.peer_name,           in_.generation,  in_.own_link_id,
                           in_.max_payload_length, in_.log, in_.peer_link_id};
      if (type == kLinkRelayType) co_return co_await handle_relay_envelope(context, frame);
      co_return co_await handle_direct_relayed_response(context, frame);
    }
    if (sync_complete_ && is_live_user_message(type)) co_return co_await live_user_message(frame, tag);
    if (sync_complete_ && type == kStatisticsType) {
      if (!tag.broadcast) co_return LinkFrameOutcome::Terminate;
      co_await project_link_statistics(*in_.runtime, in_.generation, frame, tag, false, in_.log);
      co_return LinkFrameOutcome::Forward;
    }
    if (!sync_complete_) {
      if (type == kStatisticsType) co_return co_await commit(frame, tag);
      // Live user traffic has no place before the peer's state is committed.
      if (type == 8013 || type == 8014) co_return LinkFrameOutcome::Terminate;
      if (is_initial_state_type(type)) {
        co_return take_initial_state_frame(intake_, settings_, frame, tag).outcome;
      }
    }
    // The filename block list comes with the peer's initial state and is applied as it arrives;
    // every other event waits for the peer to be synchronized.
    const bool block_list = type == kLinkBlockListType || type == kLinkBlockRuleType;
    if ((sync_complete_ || block_list) && is_link_event_type(type)) {
      const LiveLinkContext context = live_context();
      const LinkFrameOutcome outcome = co_await hand_off_link_event(context, frame, tag);
      co_return outcome;
    }
    co_return is_network_message(type) ? LinkFrameOutcome::Consume : LinkFrameOutcome::Forward;
  }

  rt::Awaitable<void> note_peer_kill() {
    auto state = co_await in_.runtime->link_state().lock();
    const auto session = state->sessions.find(in_.peer_name);
    if (session == state->sessions.end() || session->second.generation != in_.generation) co_return;
    // An end this server asked for itself (its own kill at the same moment) is the one it tells.
    if (!session->second.asked_end) session->second.asked_end = LinkEndReason{LinkEndKind::PeerKill, {}};
  }

  LiveLinkContext live_context() const {
    return LiveLinkContext{*in_.runtime,   in_.peer_name, in_.generation, in_.peer_link_id, in_.own_link_id,
                           in_.dialect,    in_.budget.sync_registered,    in_.log};
  }

  // The servers joining, renamed in and leaving the network, the channel messages and the
  // points updates once the peer is synchronized.
  static bool is_live_server_message(std::uint16_t type) {
    return type == 8004 || type == 8027 || type == 8011 || type == 8029 || type == 400 || type == 401 ||
           type == 8008 || type == 8017;
  }
  rt::Awaitable<LinkFrameOutcome> live_server_message(const LinkFrame& frame, LinkFrameTag tag) {
    const LiveLinkContext context = live_context();
    LinkFrameOutcome outcome = LinkFrameOutcome::Terminate;
    switch (frame.type) {
      case 8004: outcome = co_await handle_remote_disconnect(context, frame, tag); break;
      case 8027: outcome = co_await handle_server_withdrawal(context, frame, tag); break;
      case 8011: outcome = co_await handle_live_server_announcement(context, frame, tag); break;
      case 8029: outcome = co_await handle_live_server_alias(context, frame, tag); break;
      case 400:
      case 401: outcome = co_await handle_live_channel_membership(context, frame, tag); break;
      case 8008: outcome = co_await handle_live_channel_definition(context, frame, tag); break;
      case 8017: outcome = co_await handle_live_points_update(context, frame, tag); break;
      default: break;
    }
    co_return outcome;
  }

  // Users logging in, changing and leaving elsewhere in the network once the peer is synchronized.
  static bool is_live_user_message(std::uint16_t type) {
    return type == 8012 || type == 8013 || type == 8014 || type == 8015;
  }
  rt::Awaitable<LinkFrameOutcome> live_user_message(const LinkFrame& frame, LinkFrameTag tag) {
    const LiveLinkContext context = live_context();
    LinkFrameOutcome outcome = LinkFrameOutcome::Terminate;
    switch (frame.type) {
      case 8012:
      case 8013: outcome = co_await handle_live_user_record(context, known_link_ids_, frame, tag); break;
      case 8014: outcome = co_await handle_live_user_removal(context, frame, tag); break;
      case 8015: outcome = co_await handle_relayed_notice(context, frame); break;
      default: break;
    }
    co_return outcome;
  }

  rt::Awaitable<LinkFrameOutcome> commit(const LinkFrame& statistics, const LinkFrameTag& tag) {
    // The statistics that close an initial state come in an envelope from the peer itself.
    if (!in_.commit || !tag.broadcast) co_return LinkFrameOutcome::Terminate;
    // Named first: a braced argument does not reach a coroutine's frame safely with g++ 12.
    InitialCommitRequest request{intake_, settings_, statistics, tag, deadline_};
    const bool committed = co_await in_.commit(std::move(request));
    if (!committed) co_return LinkFrameOutcome::Terminate;
    sync_complete_ = true;
    in_.runtime->note_peer_synchronized(in_.peer_name);
    // The servers known at the commit stay known for the user records that follow.
    known_link_ids_ = std::move(intake_.known_link_ids);
    intake_ = InitialStateIntake{};
    co_return LinkFrameOutcome::Forward;
  }

  LinkFrameLoopInputs in_;
  transport::CompressedLinkFrameReader reader_;
  IntakeSettings settings_;
  InitialStateIntake intake_;
  std::set<std::int32_t> known_link_ids_;
  std::deque<LinkFrame> pending_;
  Clock::time_point deadline_;
  std::uint64_t frames_ = 0;
  std::uint64_t bytes_ = 0;
  bool sync_complete_ = false;
};

}  // namespace

rt::Awaitable<LinkCloseCode> serve_linked_server(LinkFrameLoopInputs inputs) {
  FrameLoop loop(std::move(inputs));
  co_return co_await loop.run();
}

std::string broadcast_discarded_line(const std::string& peer, LinkGeneration generation) {
  return "KORVANE_SERVER_LINK_BROADCAST_DISCARDED root=" + peer + " generation=LinkGeneration(" +
         std::to_string(generation) + ") action=dropped\n";
}

}  // namespace korvane::server_link
