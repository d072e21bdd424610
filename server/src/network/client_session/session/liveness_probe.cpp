#include "network/client_session/session/liveness_probe.hpp"

#include <string_view>

namespace korvane::open_nap_session {
namespace {

constexpr std::uint16_t kLivenessAnswerType = 752;
constexpr std::uint16_t kUnansweredPingType = 642;

bool probe_text_matches(std::string_view payload) {
  constexpr std::string_view kWord = "server";
  if (payload.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    char c = payload[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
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
