#pragma once
// The answer of a dyndns-style update: one code per host read from the reply, the pass's
// outcome, and the recording of the codes in the stored link state, which is skipped when the
// account or its hosts changed while the request ran.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/client/service_reply.hpp"

namespace korvane::dynvale_update {

using dynvale_account::UpdateCode;

// No reply: all "unreachable"; 401 all "badauth"; 429 all "rate_limited"; another status than
// 200 all "unexpected". A 200 body gives one word per non-empty line (its first word); a single
// line of "badauth" or of a code above "notfqdn" stands for every host; missing lines are
// "unexpected" and extra lines are ignored.
std::vector<UpdateCode> reply_codes(const std::optional<dynvale_client::ServiceReply>& reply, std::size_t hosts);

// The first code from "badauth" on, in host order; else "good" when a host got it, else "nochg".
UpdateCode pass_outcome(const std::vector<UpdateCode>& codes);

// Whether the results were stored: not when the stored hosts are no longer `all_hosts` in order
// or the account is gone or has another e-mail address.
[[nodiscard]] std::expected<bool, dynvale_client::DynvaleError> record_update_results(
    const dynvale_account::DynvaleLink& link, std::string_view email, const std::vector<std::string>& all_hosts,
    const std::vector<std::string>& sent_hosts, const std::vector<UpdateCode>& codes,
    const std::optional<std::string>& ipv4, std::int64_t now);

}  // namespace korvane::dynvale_update
