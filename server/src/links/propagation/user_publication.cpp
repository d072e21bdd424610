#include "links/propagation/user_publication.hpp"

#include <exception>
#include <utility>

#include "links/propagation/user_state_frames.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::server_link {
namespace {

// The message from this server's own link id to every link; false without an identity or when
// it does not fit.
rt::Awaitable<bool> broadcast_own(LinkRuntime& runtime, std::optional<LinkFrame> message) {
  if (!runtime.identity() || !message) co_return false;
  const std::int32_t origin = runtime.own_link_id();
  auto state = co_await runtime.link_state().lock();
  co_return broadcast_to_links(*state, origin, std::move(*message)) == kLinkBroadcastQueued;
}

// Whether some session is past its handshake and not displaced, with a writer to queue on.
rt::Awaitable<bool> has_live_session(LinkRuntime& runtime) {
  auto state = co_await runtime.link_state().lock();
  for (const auto& [name, session] : state->sessions) {
    const bool live = session.state != LinkSessionState::Registered && session.state != LinkSessionState::Displaced;
    if (live && session.outbound) co_return true;
  }
  co_return false;
}

}  // namespace

rt::Awaitable<OnlineUserReadResult> read_online_user_record(LinkRuntime& runtime, std::string nickname,
                                                            const server_link_transport::LinkLogSink& log) {
  std::shared_ptr<LinkSyncSource> source = runtime.sync_source();
  std::optional<std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId>> read;
  if (source) {
    auto job = [source, nickname = std::move(nickname)] { return source->read_online_user(nickname); };
    try {
      read = co_await rt::run_blocking(std::move(job));
    } catch (const std::exception&) {
      read.reset();
    }
  }
  if (!read) {
    log(std::string(kUserSyncLine) + "online-read-task\n");
    co_return OnlineUserReadResult{};
  }
  if (!*read) {
    log(std::string(kUserSyncLine) + std::string(read->error()) + "\n");
    co_return OnlineUserReadResult{};
  }
  if (!**read) co_return OnlineUserReadResult{OnlineUserRead::NotOnline, std::nullopt};
  co_return OnlineUserReadResult{OnlineUserRead::Found, std::move(**read)};
}

namespace {

// The user's record read afresh and broadcast; a user no longer online is a failure with its
// line, or with `gone_is_done` nothing to publish.
rt::Awaitable<bool> publish_online_record(LinkRuntime& runtime, std::string nickname,
                                          server_link_transport::LinkLogSink log, bool gone_is_done) {
  auto serialized = co_await runtime.user_sync_lock().lock();
  // Without a link that could be sent the record there is nothing to read it for.
  const bool linked = co_await has_live_session(runtime);
  if (!linked) co_return true;
  auto read = co_await read_online_user_record(runtime, std::move(nickname), log);
  if (read.outcome == OnlineUserRead::NotOnline) {
    if (gone_is_done) co_return true;
    log(std::string(kUserSyncLine) + "online-missing\n");
  }
  if (read.outcome != OnlineUserRead::Found) co_return false;
  const std::int32_t origin = runtime.own_link_id();
  auto variants = encode_online_user_variants(*read.record, origin);
  if (!variants) {
    log(std::string(kUserSyncLine) + "online-encode\n");
    co_return false;
  }
  auto state = co_await runtime.link_state().lock();
  co_return broadcast_online_user_variants(*state, origin, std::move(*variants)) == kLinkBroadcastQueued;
}

}  // namespace

rt::Awaitable<bool> publish_online_user(LinkRuntime& runtime, std::string nickname,
                                        server_link_transport::LinkLogSink log) {
  co_return co_await publish_online_record(runtime, std::move(nickname), std::move(log), false);
}

rt::Awaitable<bool> republish_online_user(LinkRuntime& runtime, std::string nickname,
                                          server_link_transport::LinkLogSink log) {
  co_return co_await publish_online_record(runtime, std::move(nickname), std::move(log), true);
}

rt::Awaitable<bool> publish_user_offline(LinkRuntime& runtime, std::string nickname) {
  auto serialized = co_await runtime.user_sync_lock().lock();
  auto removal = encode_user_removal_frame(nickname);
  co_return co_await broadcast_own(runtime, std::move(removal));
}

rt::Awaitable<bool> publish_data_port_change(LinkRuntime& runtime, std::string display_name, std::string port_text) {
  auto change = encode_data_port_frame(display_name, port_text);
  co_return co_await broadcast_own(runtime, std::move(change));
}

rt::Awaitable<bool> publish_speed_change(LinkRuntime& runtime, session_registry::SessionLinkRecord record) {
  auto change = encode_speed_change_frame(record);
  co_return co_await broadcast_own(runtime, std::move(change));
}

}  // namespace korvane::server_link
