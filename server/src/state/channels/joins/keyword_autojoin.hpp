#pragma once
// Keyword autojoin: a user who shares a file whose base name begins with the keyword prefix
// (for example "kw_jazz.mp3" with the prefix "kw_") is joined to the channel the rest of the
// name gives ("jazz"). Called after a share frame whose spooled items were all accepted, with
// the counted files it added. While the session's shares are still settling the channels wait
// on its pending force-enter list, which the forced-entry task joins once they settle.
//
// Bounded: a channel key appears once, channels the session is already in are skipped, and no
// more channels are taken than the per-user channel cap leaves room for; the joins stop at the
// first refusal for too many channels.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "state/channels/joins/join_on_behalf.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::channel_joins {

// The channel names the files ask for, in file order: of each name (as received, decoded in the
// session's encoding; an undecodable one is skipped) the part after the last '/' or '\', when it
// begins with `prefix`, without the prefix and without its final extension (from the last '.'
// on); an empty rest asks for nothing. Names that key alike are kept once; at most `cap` names.
std::vector<std::string> keyword_autojoin_candidates(std::string_view prefix,
                                                     const std::vector<std::string>& file_names, bool utf8,
                                                     std::size_t cap);

// The whole step for one share frame: reads the keyword settings, takes the candidates, defers
// them while the session settles, otherwise joins them on the session's behalf now. Never fails;
// refusals are logged ("KORVANE_KEYWORD_AUTOJOIN_SKIPPED ...").
rt::Awaitable<void> run_keyword_autojoin(runtime_bootstrap::SessionRuntimeContext context,
                                         session_registry::SessionHandle session,
                                         std::vector<std::string> counted_file_names, bool utf8,
                                         JoinLineWriter write_line = {});

}  // namespace korvane::channel_joins
