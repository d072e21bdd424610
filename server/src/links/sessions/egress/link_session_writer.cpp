#include "links/sessions/egress/link_session_writer.hpp"

#include <utility>

namespace korvane::server_link {

LinkEgressWriterParts link_session_writer_parts(LinkSessionHandles handles, std::unique_ptr<LinkEgressStream> stream,
                                                LinkSessionWriterSettings settings) {
  return LinkEgressWriterParts{.stream = std::move(stream),
                               .queue = std::move(handles.outbound),
                               .control = std::move(handles.control),
                               .state_signal = std::move(handles.state_changes),
                               .egress = std::move(handles.egress),
                               .max_frame_length = settings.max_frame_length,
                               .sent_bytes = std::move(settings.sent_bytes),
                               .big_endian_header = settings.big_endian_header,
                               .compress = settings.compress};
}

}  // namespace korvane::server_link
