#pragma once
// A linked share query context over a link runtime whose sessions the tests make by hand, with
// a route service that records what reaches users of linked servers, and the link frames each
// session was given.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../services/linked_runtime_fixture.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::link_queries::testing {

// What reached users of linked servers: "user link_id generation type payload".
class RecordingRoutes final : public session_registry::LinkRouteService {
 public:
  rt::Awaitable<bool> route_to_user(std::string user_name, session_registry::LegacyServerHandle server,
                                    session_registry::LinkGeneration generation,
                                    protocol::WireMessage message) override {
    std::lock_guard lock{mutex_};
    routed_.push_back(user_name + " " + std::to_string(server) + " " + std::to_string(generation) + " " +
                      std::to_string(message.type) + " " + message.payload.to_string());
    co_return true;
  }
  std::vector<std::string> routed() {
    std::lock_guard lock{mutex_};
    return routed_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> routed_;
};

class LinkQueriesTest : public link_services::testing::LinkedRuntimeTest {
 protected:
  LinkQueriesTest() { hook->install(routes); }

  // The context, built once, with its worker running and the link runtime set.
  std::shared_ptr<LinkedShareQueryContext>& context() {
    if (!context_) {
      LinkedQueryServices services{.launch = login_auth::ShareQueryLaunchContext{.where = threads}};
      services.launch.search_limits = std::make_shared<open_nap_settings::SearchLimitCell>();
      services.launch.write_line = [this](std::string_view line) {
        std::lock_guard lock{lines_mutex};
        lines.emplace_back(line);
      };
      services.remote_users = directory;
      services.delivery = session_registry::DeliveryContext{nullptr, 65535, hook};
      context_ = build_linked_share_query_context(std::move(services), 65535);
      context_->set_link_runtime(runtime());
    }
    return context_;
  }

  // A settled, synchronized direct link whose own link id is `link_id`; its queue is queues[index].
  void settled_link(const std::string& key, std::int32_t link_id, server_link::LinkGeneration generation,
                    std::uint8_t text_mode = 0) {
    link(key, link_services::testing::announced(key, link_id), generation, server_link::LinkSessionState::Synchronized,
         server_link::LinkClock::now() - std::chrono::hours(1));
    (*runtime()->link_state().try_lock())->sessions.at(key).text_mode = text_mode;
  }

  // The frames queued on the link so far, as "type payload".
  std::vector<std::string> sent(std::size_t index) {
    std::vector<std::string> frames;
    while (auto message = queues.at(index).try_recv()) {
      frames.push_back(std::to_string(message->frame.type) + " " + message->frame.payload.to_string());
    }
    return frames;
  }

  void remote_user(const std::string& nick, std::int32_t link_id, server_link::LinkGeneration generation) {
    remote_user_directory::RemoteUser user;
    user.nickname = nick;
    user.level = 1;
    user.server_id = link_id;
    user.link = generation;
    ASSERT_TRUE(directory->record_remote_user(std::move(user)).has_value());
  }

  std::vector<std::string> written() {
    std::lock_guard lock{lines_mutex};
    return lines;
  }

  std::shared_ptr<RecordingRoutes> routes = std::make_shared<RecordingRoutes>();
  std::shared_ptr<session_registry::LinkRouteHook> hook = std::make_shared<session_registry::LinkRouteHook>();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  std::mutex lines_mutex;
  std::vector<std::string> lines;

 private:
  std::shared_ptr<LinkedShareQueryContext> context_;
};

// A local answer stream holding these frames, already ended.
inline LocalAnswerStream stream_of(const std::vector<protocol::Bytes>& frames) {
  auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(std::max<std::size_t>(64, frames.size()));
  for (const auto& frame : frames) EXPECT_TRUE(sender.try_send(frame).has_value());
  return std::move(receiver);
}

// Polls until the condition holds, at most ten seconds.
template <class F>
bool eventually(F condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A frame as the share workers queue it.
inline protocol::Bytes client_frame(std::uint16_t type, std::string_view payload) {
  return protocol::encode_frame_bytes(type, payload, 65535).value();
}

}  // namespace korvane::link_queries::testing
