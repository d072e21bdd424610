#pragma once
// The message-of-the-day frames of a channel for one recipient: one message 824 from "Server"
// per line, in the recipient's encoding.

#include <cstddef>
#include <string_view>
#include <vector>

#include "bytes.hpp"

namespace korvane::channel_membership {

// Lines split at LF (a CR before the LF dropped; a final LF ends the last line); lines beginning with ';' skipped; double
// quotes replaced by grave accents; each line sent in double quotes. A line that cannot be
// encoded or does not fit is left out.
std::vector<protocol::Bytes> build_channel_motd_frames(std::string_view channel, std::string_view motd,
                                                       bool utf8, std::size_t payload_limit);

}  // namespace korvane::channel_membership
