#pragma once
// The canned replies of the session runtime context follow the protocol texts: the frames the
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

// The frames a constructor rendered, remembered with how they were rendered and the texts
// they were rendered from (`stamp`, protocol_text_table_stamp at the time).
void remember_canned_frames(const std::shared_ptr<const CannedFrames>& built, protocol_text::ProtocolLocale locale,
                            std::uint64_t frame_limit, const void* stamp);

// The frames to send in place of `built` (a context's canned frames): `built` itself while the
// texts it was rendered from are current, else the frames of the current texts. When the
// current texts cannot be rendered, the frames of the earlier texts stay in use. None for none.
[[nodiscard]] std::shared_ptr<const CannedFrames> current_canned(const std::shared_ptr<const CannedFrames>& built);

}  // namespace korvane::runtime_bootstrap
