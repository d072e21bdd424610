#pragma once
// What the operator of a server that accepts a link reads of the dialing server: that it linked,
// or that it presented this server's own link id. Every server draws its link id at random when
// it starts (1 to 16382), so one pair of servers in 16382 draws the same id; the accepting one
// then closes every dial of the other as a server reaching itself and tells its operators of an
// invalid server handle, and the two never link while both run. A fixture that hears it
// restarts one of the two, which draws another id. Both protocol languages are read (Japanese
// notices travel in CP932).

#include <chrono>
#include <string>
#include <string_view>

#include "clients/loopback_client.hpp"
#include "cp932.hpp"

namespace korvane::test_helpers {

enum class LinkOutcomeHeard { linked, own_link_id, nothing };

// The notice texts of one outcome, in English and in Japanese (CP932), each a part of the notice.
struct LinkOutcomeTexts {
  std::string english;
  std::string japanese;
  bool held_by(const std::string& payload) const {
    return payload.find(english) != std::string::npos ||
           (!japanese.empty() && payload.find(japanese) != std::string::npos);
  }
};

inline std::string cp932_or_empty(std::string_view text) {
  const auto encoded = encoding::encode_cp932_text(text);
  return encoded ? *encoded : std::string();
}

// "Server <dialer> linked." and its Japanese form.
inline LinkOutcomeTexts dialer_linked_texts(std::string_view dialer) {
  return {"Server " + std::string(dialer) + " linked.", cp932_or_empty("サーバー<" + std::string(dialer) + "> リンクしました。")};
}

// The invalid server handle notice of a dialer that presented the server's own link id.
inline LinkOutcomeTexts own_link_id_texts(std::string_view dialer) {
  return {"Server " + std::string(dialer) + " (", cp932_or_empty("サーバー" + std::string(dialer) + "(")};
}
inline LinkOutcomeTexts invalid_handle_texts() {
  return {"tried to link with invalid server handle.", cp932_or_empty("が不正なサーバーハンドルでリンクしようとしました。")};
}

// Reads the operator's notices (404) until one saying that `dialer` linked or that it presented
// this server's own link id, within the limit; whatever comes before is passed over.
inline LinkOutcomeHeard link_outcome_heard(LoopbackFrameConnection& observer, std::string_view dialer,
                                           std::chrono::seconds limit) {
  const LinkOutcomeTexts linked = dialer_linked_texts(dialer);
  const LinkOutcomeTexts from_dialer = own_link_id_texts(dialer);
  const LinkOutcomeTexts invalid = invalid_handle_texts();
  const auto collided = [&](const std::string& payload) {
    return from_dialer.held_by(payload) && invalid.held_by(payload);
  };
  const auto heard = observer.next_matching(
      [&](const LoopbackFrame& f) { return f.type == 404 && (linked.held_by(f.payload) || collided(f.payload)); },
      limit);
  if (!heard) return LinkOutcomeHeard::nothing;
  return linked.held_by(heard->payload) ? LinkOutcomeHeard::linked : LinkOutcomeHeard::own_link_id;
}

}  // namespace korvane::test_helpers
