// The text of a server-sent event: fields in their order, each line of the data its own field.

#include "admin/listener/http/server_sent_events.hpp"

#include <gtest/gtest.h>

namespace korvane::admin_http {
namespace {

TEST(ServerSentEvents, FieldsInOrderAndOneDataLinePerLine) {
  struct Case {
    SseEvent event;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"log", "8:1", std::nullopt, "{}"}, "event: log\nid: 8:1\ndata: {}\n\n"},
      {{"metrics", "e:1", 2000, "{}"}, "event: metrics\nid: e:1\nretry: 2000\ndata: {}\n\n"},
      {{"", "", std::nullopt, "a\nb\r\nc\rd"}, "data: a\ndata: b\ndata: c\ndata: d\n\n"},
      {{"x", "", std::nullopt, ""}, "event: x\ndata: \n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_sse_event(c.event), c.text);
  EXPECT_EQ(write_sse_comment("heartbeat"), ": heartbeat\n\n");
}

}  // namespace
}  // namespace korvane::admin_http
