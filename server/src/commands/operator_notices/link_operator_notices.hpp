#pragma once
// The operator notices of the server links: every attempt, refusal, link and loss rendered in
// the link runtime's notice language, recorded in the operation log and sent to the operators
// who keep the SERVER category; and the server notice texts that other servers relay, sent to
// the local operators of the user mode their category names. Installed into the link runtime at
// start-up; runs on the caller's task and never waits.

#include <cstdint>
#include <memory>

#include "commands/operator_notices/notice_delivery.hpp"
#include "links/runtime/link_notices.hpp"

namespace korvane::operator_notices {

inline constexpr std::uint64_t kServerNoticeCategory = 0x800;

// The user-mode bit a relayed server notice's category selects; 0 for the categories that name
// none.
std::uint64_t server_notice_category_mask(std::uint8_t category);

std::shared_ptr<server_link::LinkNoticeSink> new_link_notice_sink(NoticeDeliveryContext context);

}  // namespace korvane::operator_notices
