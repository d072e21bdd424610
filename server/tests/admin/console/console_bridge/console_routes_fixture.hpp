#pragma once
// The console routes over a real command execution, session registry and channel list service:
// the console user "Admin" opened as start-up opens it, the router over it, requests sent as the
// admin server hands them over (with or without the authenticated administrator), what reached
// the console user's stream, and what reached the other sessions' queues.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../../commands/execution/channels/channel_test_support.hpp"
#include "admin/console/console_bridge/console_routes.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::console_bridge::testing {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using command_execution::testing::frame_text;

class ConsoleRoutesTest : public command_execution::testing::ChannelArmsFixture {
 protected:
  void SetUp() override {
    ChannelArmsFixture::SetUp();
    auto opened = rt::block_on(runtime, open_console_session(registry, "Admin", 3, false, chat));
    ASSERT_TRUE(opened);
    console = *opened;
    serve_with(console);
  }

  void serve_with(std::shared_ptr<ConsoleSession> session) {
    auto state = std::make_shared<ConsoleRouteState>();
    state->execution = context;
    state->session = std::make_shared<ConsoleSessionSlot>(std::move(session));
    state->write_line = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
    service = console_bridge_router(std::move(state)).into_service();
  }

  AdminResponse send(std::string_view method, std::string_view target, std::string body, bool with_admin,
                     std::string content_type) {
    AdminRequest request;
    request.method = std::string(method);
    request.target = std::string(target);
    if (!content_type.empty()) request.headers.add("Content-Type", std::move(content_type));
    request.body = std::move(body);
    if (with_admin) {
      request.request_extensions.insert(
          std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{}));
    }
    return rt::block_on(runtime, service(std::move(request)));
  }

  AdminResponse post(std::string_view path, std::string body, bool with_admin = true,
                     std::string content_type = "application/json") {
    return send("POST", path, std::move(body), with_admin, std::move(content_type));
  }

  AdminResponse get(std::string_view target, bool with_admin = true) { return send("GET", target, "", with_admin, ""); }

  // What reached the console user's stream since the subscription, in order.
  std::vector<ConsoleChannelMessage> published(rt::broadcast::Receiver<ConsoleChannelMessage>& receiver,
                                               std::size_t wanted) {
    std::vector<ConsoleChannelMessage> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < wanted && std::chrono::steady_clock::now() < deadline) {
      auto next = receiver.try_recv();
      if (next) {
        seen.push_back(*next);
      } else {
        ::usleep(1000);
      }
    }
    return seen;
  }

  std::vector<std::string> frames_for(std::size_t receiver) { return queued(receiver); }

  ConsoleChannelView view = channel_notifications::new_console_channel_view();
  ConsoleChat chat = std::make_shared<console_chat::ConsoleChatHistory>(view);
  std::shared_ptr<ConsoleSession> console;
  admin_http::AdminService service;
};

}  // namespace korvane::console_bridge::testing
