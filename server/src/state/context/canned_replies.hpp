#pragma once
// The fixed replies of the session runtime context follow the protocol texts: the frames the
// constructor rendered are rendered again at their first use after the operator's language
// file was installed, reloaded or removed, so that a fixed reply speaks the protocol language
// in force like every other text. Included by the users of the replies only.

#include <cstdint>
#include <memory>
#include <optional>

#include "protocol/text/catalog.hpp"
#include "protocol/text/text_table_stamp.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

// The canned frames of the texts current now in `locale`, each within `frame_limit`; none when
// a text has no CP932 form or a frame does not fit.
[[nodiscard]] std::optional<CannedFrames> render_canned_frames(protocol_text::ProtocolLocale locale,
                                                               std::uint64_t frame_limit);

// The frames to send for a context's fixed replies: those it was built with while the texts they
// were rendered from are in force, else the frames of the texts in force, rendered once after
// each change. When the texts in force cannot be rendered, the frames last handed out stay in
// use. None for none.
[[nodiscard]] std::shared_ptr<const CannedFrames> current_canned(const std::shared_ptr<const CannedReplies>& canned);

}  // namespace korvane::runtime_bootstrap
