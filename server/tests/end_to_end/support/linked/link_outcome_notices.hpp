#pragma once
// What the operator of a server that accepts a link reads of the dialing server: that it linked,
// or that it presented this server's own link id. Every server draws its link id at random when
// it starts (1 to 16382), so one pair of servers in 16382 draws the same id; the accepting one
// then closes every dial of the other as a server reaching itself and tells its operators of an
// invalid server handle, and the two never link while both run. A fixture that hears it
// restarts one of the two, which draws another id. Both protocol languages are read (Japanese
// notices travel in CP932).
//
// The notice goes to the operators online when the link forms: a dialer that redials every
// second can link before the operator of a server just started has logged in, and the notice is
// then never heard. So the operator first reads the link list, which names the dialer when it
// already linked.

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "binary/server_process.hpp"
#include "clients/loopback_client.hpp"
#include "cp932.hpp"

namespace korvane::test_helpers {

enum class LinkOutcomeHeard { linked, own_link_id, nothing };

// The longest a link's handshake may take before the dialer gives it up and dials again: the
// server's login timeout, 60 s unless a test sets another.
inline constexpr std::chrono::seconds kLinkHandshakeLimit{60};

// The bound for a link to form, at least `asked`: above the handshake limit, so that a first
// dial whose handshake stalls is given up and the next one (a second later) still links in time.
inline std::chrono::seconds link_forming_bound(std::chrono::seconds asked) {
  const auto past_a_stalled_dial =
      kLinkHandshakeLimit + std::chrono::duration_cast<std::chrono::seconds>(answer_bound(std::chrono::seconds(30)));
  return std::max(asked, past_a_stalled_dial);
}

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

// What the operator reads of `dialer` now: linked when the link list (10112, one line
// "<peer> 0 <server> <port> 1" per server, then an empty one) names it, or when a notice read
// meanwhile says so; own_link_id for that notice; nothing otherwise. A session at most ten seconds
// old reads the servers by name, an older one by alias (which this does not match): ask right
// after the operator logged in. The list is read to its end, so no line of it is left over.
inline LinkOutcomeHeard link_outcome_listed(LoopbackFrameConnection& observer, std::string_view dialer) {
  const LinkOutcomeTexts linked = dialer_linked_texts(dialer);
  const LinkOutcomeTexts from_dialer = own_link_id_texts(dialer);
  const LinkOutcomeTexts invalid = invalid_handle_texts();
  const std::string listed = " 0 " + std::string(dialer) + " ";
  if (!observer.send(10112, "")) return LinkOutcomeHeard::nothing;
  LinkOutcomeHeard heard = LinkOutcomeHeard::nothing;
  const auto deadline = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(10));
  while (auto frame = observer.next(deadline - std::chrono::steady_clock::now())) {
    if (frame->type == 10112 && frame->payload.empty()) break;
    if (frame->type == 10112 && frame->payload.find(listed) != std::string::npos) heard = LinkOutcomeHeard::linked;
    if (frame->type != 404 || heard != LinkOutcomeHeard::nothing) continue;
    if (linked.held_by(frame->payload)) heard = LinkOutcomeHeard::linked;
    if (from_dialer.held_by(frame->payload) && invalid.held_by(frame->payload)) heard = LinkOutcomeHeard::own_link_id;
  }
  return heard;
}

// Whether `dialer` linked, as the operator of the server it dials reads it: the link list now,
// else the notices within the forming bound of `limit`.
inline LinkOutcomeHeard link_outcome_listed_or_heard(LoopbackFrameConnection& observer, std::string_view dialer,
                                                     std::chrono::seconds limit) {
  const LinkOutcomeHeard listed = link_outcome_listed(observer, dialer);
  if (listed != LinkOutcomeHeard::nothing) return listed;
  return link_outcome_heard(observer, dialer, link_forming_bound(limit));
}

}  // namespace korvane::test_helpers
