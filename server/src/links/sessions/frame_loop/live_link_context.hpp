#pragma once
// What the handling of one frame of a synchronized link knows of its link: the runtime, the
// peer's link name, session generation and link id, this server's link id, the peer's kind,
// whether registered accounts travel, and where its lines go.

#include <cstdint>
#include <string>
#include <string_view>

#include "links/runtime/link_runtime.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_text_codec.hpp"

namespace korvane::server_link {

struct LiveLinkContext {
  LinkRuntime& runtime;
  const std::string& peer;
  LinkGeneration generation = 0;
  std::int32_t peer_link_id = 0;
  std::int32_t own_link_id = 0;
  server_link_transport::LinkDialect dialect = server_link_transport::LinkDialect::Korvane;
  bool sync_registered = false;
  const server_link_transport::LinkLogSink& log;
};

inline void log_line(const LiveLinkContext& context, std::string_view line) {
  if (context.log) context.log(line);
}

}  // namespace korvane::server_link
