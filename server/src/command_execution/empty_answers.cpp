#include <optional>
#include <utility>
#include <variant>

#include "command_execution/command_arms.hpp"
#include "rt/mpsc.hpp"

namespace korvane::command_execution {
namespace {

template <class... F>
struct EmptyAnswerVisitor : F... {
  using F::operator()...;
};
template <class... F>
EmptyAnswerVisitor(F...) -> EmptyAnswerVisitor<F...>;

}  // namespace

void answer_without_effect(SessionCommand command) {
  using namespace open_nap_session;
  std::visit(EmptyAnswerVisitor{
                 [](std::monostate&) {},
                 [](FramesReply& reply) { (void)std::move(reply).send({}); },
                 // No kind of these shapes reaches here; a session waiting on them goes on.
                 [](FrameOrExitReply& reply) { (void)std::move(reply).send(SessionExitReason::of(SessionExitReason::Kind::Io)); },
                 [](PasswordCheckReply& reply) { (void)std::move(reply).send(PasswordCheckAnswer{}); },
                 // A stream without any item ends at once.
                 [](FrameStreamReply&) {},
                 [](OptionalBytesReply& reply) { (void)std::move(reply).send(std::nullopt); },
                 // An answer queue that is already closed and empty.
                 [](ShareAnswersReply& reply) {
                   auto queue = rt::mpsc::bounded<protocol::Bytes>(1);
                   (void)std::move(reply).send(std::move(queue.second));
                 },
             },
             command.reply);
}

}  // namespace korvane::command_execution
