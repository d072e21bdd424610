// The handler start-up installs: it fills every link-handler cell of the server's context, runs
// the branches built here, and does not keep itself alive through the cells it is put into.

#include "commands/linked/linked_command_branches.hpp"

#include "linked_fixture.hpp"
#include "state/context/context_installers.hpp"

namespace korvane::linked_commands::testing {
namespace {

std::shared_ptr<server_link::LinkEventHandler> held(runtime_bootstrap::LinkHandlerCell& cell) {
  return cell.with([](std::shared_ptr<server_link::LinkEventHandler>& handler) { return handler; }).value();
}

TEST_F(LinkedCommandsTest, TheInstalledHandlerFillsEveryCellAndRunsTheBranchesBuiltHere) {
  runtime_bootstrap::SessionRuntimeContext server = context.server;
  install_linked_commands(server, context);
  auto first = held(*server.link_handlers[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, held(*server.link_handlers[1]));

  server_link::LinkEventContext event;
  event.source = server_link::LinkEventSource::Direct;
  event.link_id = kB;
  event.generation = kSession;
  const server_link::LinkFrame ping{10120, protocol::Bytes::copy_of("7 5000")};
  EXPECT_EQ(rt::block_on(runtime_, first->handle_link_event(event, ping)),
            server_link::LinkEventResult::AcceptedNotPassedOn);
  EXPECT_EQ(sent_to_b(), (std::vector<Sent>{{10120, "7 5000"}}));
  const server_link::LinkFrame closing{642, protocol::Bytes::copy_of("bob")};
  EXPECT_EQ(rt::block_on(runtime_, first->handle_link_event(event, closing)), server_link::LinkEventResult::Violation);

  // Once the cells let go, nothing else holds the handler.
  const std::weak_ptr<server_link::LinkEventHandler> watched = first;
  first.reset();
  EXPECT_FALSE(watched.expired());
  for (const auto& cell : server.link_handlers) runtime_bootstrap::install_link_handler(*cell, nullptr);
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace korvane::linked_commands::testing
