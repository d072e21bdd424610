#include "network/client_session/session/liveness_probe.hpp"

#include <string_view>

#include "ascii_case.hpp"

namespace korvane::open_nap_session {
namespace {

constexpr std::uint16_t kLivenessAnswerType = 752;
constexpr std::uint16_t kUnansweredPingType = 642;

bool probe_text_matches(std::string_view payload) {
  return encoding::equal_ignoring_ascii_case(payload, "server");
}

}  // namespace

bool is_liveness_answer(const protocol::WireMessage& frame) {
  return frame.type == kLivenessAnswerType && probe_text_matches(frame.payload.view());
}

bool take_liveness_answer(SessionRecord& record, const protocol::WireMessage& frame) {
  if (frame.type == kUnansweredPingType) return true;
  if (!is_liveness_answer(frame)) return false;
  record.last_probe_answer = SessionClock::now();
  if (record.end.registration) record.end.registration->mark_server_ping_answered();
  return true;
}

}  // namespace korvane::open_nap_session
