#pragma once
// The reply slot of one command: the sending half of the one-shot channel on which the acting
// session waits for its answer. A slot answers at most once: `send` hands the answer over (a
// session that is gone drops it without an error), `abort` releases the slot unanswered, which
// ends a session that waited on it with Io. A slot dropped without either counts as released
// (an aborted task drops its slots that way); an arm that means to keep its client connected
// always sends, an empty list when it has nothing to say.
//
// `send` does not end the arm: an arm may answer first and go on (a link hand-over after the
// reply, say).

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"

namespace korvane::command_execution {

template <class T>
class ReplySlot {
 public:
  explicit ReplySlot(rt::oneshot::Sender<T> sender) : sender_(std::move(sender)) {}
  ReplySlot(ReplySlot&& other) noexcept : sender_(std::move(other.sender_)) { other.sender_.reset(); }
  ReplySlot& operator=(ReplySlot&&) = delete;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() = default;

  // Hands the answer over; false when the session had gone (the answer is dropped).
  bool send(T answer) && {
    auto sender = take();
    if (!sender) return false;
    return std::move(*sender).send(std::move(answer)).has_value();
  }

  // Releases the slot without an answer.
  void abort() && { take(); }

  // True once the session stopped waiting.
  bool is_closed() const { return !sender_ || sender_->is_closed(); }

 private:
  std::optional<rt::oneshot::Sender<T>> take() {
    std::optional<rt::oneshot::Sender<T>> sender = std::move(sender_);
    sender_.reset();
    return sender;
  }

  std::optional<rt::oneshot::Sender<T>> sender_;
};

using FrameList = std::vector<protocol::Bytes>;
// Most kinds: a list of frames, written in order; an empty list is a valid answer.
using FramesSlot = ReplySlot<FrameList>;
// Kind 1: one frame, or the reason that ends the session.
using FrameOrExitSlot = ReplySlot<std::variant<protocol::Bytes, open_nap_session::SessionExitReason>>;
// Kind 2: a password-check answer, or the reason that ends the session.
using PasswordCheckSlot =
    ReplySlot<std::variant<open_nap_session::PasswordCheckAnswer, open_nap_session::SessionExitReason>>;
// Kind 58: the link-extension context of the frame, or nothing.
using OptionalBytesSlot = ReplySlot<std::optional<protocol::Bytes>>;
// Kind 78: the queue on which the share frames' answers follow.
using ShareAnswersSlot = ReplySlot<rt::mpsc::Receiver<protocol::Bytes>>;
// What an arm that answers a list of frames returns: the list, or none to release the slot
// unanswered (the waiting session ends with Io).
using FramesAnswer = std::optional<FrameList>;

// Takes the command's reply sender as a slot of the given answer type; none when the command
// carries another kind of reply, or none at all.
template <class T>
std::optional<ReplySlot<T>> take_reply_slot(open_nap_session::SessionCommand& command) {
  auto* sender = std::get_if<rt::oneshot::Sender<T>>(&command.reply);
  if (sender == nullptr) return std::nullopt;
  ReplySlot<T> slot(std::move(*sender));
  command.reply = std::monostate{};
  return std::optional<ReplySlot<T>>(std::move(slot));
}

}  // namespace korvane::command_execution
