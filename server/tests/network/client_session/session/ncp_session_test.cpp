// The session's NCP extensions and share frames: containers, the hello as the first frame, share
// frames and share-done requests while no share runtime serves the session, hash command
// batches answered in order, and the hash-proof answer checks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <string>
#include <vector>

#include "client_session_test_support.hpp"
#include "digest.hpp"
#include "network/client_session/session/ncp/hash_batches.hpp"
#include "network/client_session/session/ncp/hash_proof.hpp"
#include "network/client_session/session/ncp/ncp_frames.hpp"
#include "state/session_registry/session_registry.hpp"
#include "shares/runtime/share_session.hpp"
#include "shares/runtime/share_writer_queue.hpp"

namespace korvane::open_nap_session {
namespace ncp_session_testing {

using client_session_testing::answer_login;
using client_session_testing::ClientSessionTest;
using client_session_testing::FakeExecution;
using client_session_testing::Outcome;
using loopback_testing::le_frame;
using Kind = SessionExitReason::Kind;

const std::string kLogin = le_frame(2, "nick pass 6699 \"client 1\" 3");
const std::string kRootHex(64, 'a');

std::string ncp_zlib(const std::string& bytes) {
  std::string out(compressBound(static_cast<uLong>(bytes.size())), '\0');
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uLong>(bytes.size()), 6),
            Z_OK);
  out.resize(length);
  return out;
}

std::size_t ncp_count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

struct NcpOutcome {
  Outcome session;
  std::string lines;  // standard error
};

class NcpSessionTest : public ClientSessionTest {
 protected:
  NcpSessionTest() {
    context.max_payload = 1024;
    context.buffer_limit = 4096;
    context.container_limit = 256;
  }

  // A hello as the first frame (none when empty), then the login, then `after`. Commands other
  // than the login go to `more`; the client then keeps its side open (the end of input would end
  // the wait for a reply), so `after` ends the session itself.
  NcpOutcome run(const std::string& hello, const std::string& after, bool login = true, FakeExecution more = {},
                 std::shared_ptr<shares::ShareSession> share_session = nullptr,
                 std::unique_ptr<session_registry::SessionRegistration> registration = nullptr) {
    LoginAccepted accepted;
    accepted.registration = std::move(registration);
    accepted.identity = std::make_shared<SessionIdentity>(SessionIdentity{"nick", false});
    accepted.share_session = std::move(share_session);
    auto answer = std::make_shared<LoginAnswer>(LoginAnswer{LoginAnswer::Kind::Accepted, {}, {}, std::move(accepted)});
    const std::string first = hello.empty() ? std::string() : le_frame(9200, hello);
    testing::internal::CaptureStderr();
    Outcome outcome = drive(first + (login ? kLogin : std::string()) + after, !more,
                            [answer, more](SessionCommand command) -> rt::Awaitable<void> {
                              if (command.kind == SessionCommandKind::Login) {
                                co_await answer_login(std::move(command), std::move(*answer));
                              } else if (more) {
                                co_await more(std::move(command));
                              }
                            });
    return NcpOutcome{std::move(outcome), testing::internal::GetCapturedStderr()};
  }
};

struct NcpFrameCase {
  std::string name;
  std::string hello;
  std::string after;
  bool login;
  SessionExitReason reason;
  std::string written;  // after the 9201 reply
  std::vector<std::string> lines;
};

TEST_F(NcpSessionTest, ContainersAndTheExtensionRange) {
  const auto closed = SessionExitReason::of(Kind::PeerClosed);
  const auto framing = SessionExitReason::rejected(Framing{});
  const std::string echo_then_resume = le_frame(4, "hi") + le_frame(215, "");
  const std::string at_limit = le_frame(4, std::string(256 - 4, 'e'));
  const std::vector<NcpFrameCase> table{
      {"a container's frames are handled in order, before the next frame",
       "1 9230", le_frame(9230, ncp_zlib(echo_then_resume)) + le_frame(4, "after"), true, closed,
       le_frame(4, "hi") + le_frame(217, "") + le_frame(4, "after"), {}},
      {"exactly the container limit", "1 9230", le_frame(9230, ncp_zlib(at_limit)), true, closed, at_limit, {}},
      {"one byte over the limit", "1 9230", le_frame(9230, ncp_zlib(at_limit + "x")), true, framing, "",
       {"KORVANE_NCP_CHUNK_REJECTED user=nick ip=127.0.0.1 reason=too-large payload_len="}},
      {"9203 selects the second limit", "1 9203 9230", le_frame(9230, ncp_zlib(at_limit + le_frame(215, ""))), true,
       closed, at_limit + le_frame(217, ""), {}},
      {"a container inside a container", "1 9230",
       le_frame(9230, ncp_zlib(le_frame(4, "a") + le_frame(9230, "x"))), true, framing, "",
       {"reason=nested payload_len="}},
      {"a container ending inside a frame", "1 9230", le_frame(9230, ncp_zlib(echo_then_resume.substr(0, 5))), true,
       framing, "", {"reason=partial"}},
      {"a container without the grant is dropped", "1 9240", le_frame(9230, ncp_zlib(echo_then_resume)), true, closed,
       "", {"KORVANE_UNKNOWN_FRAME_DROPPED user=nick ip=127.0.0.1 message_type=9230"}},
      {"a container before login is dropped", "1 9230", le_frame(9230, ncp_zlib(echo_then_resume)), false, closed, "",
       {"KORVANE_UNKNOWN_FRAME_DROPPED user=- ip=127.0.0.1 message_type=9230"}},
      {"a second hello is dropped", "1 9230", le_frame(9200, "1 9230"), true, closed, "",
       {"message_type=9200"}},
      {"a hello whose version is no number", "x 9230", "", true, SessionExitReason::rejected(MalformedLogin{}), "", {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(c.hello, c.after, c.login);
    EXPECT_EQ(to_string(outcome.session.reason), to_string(c.reason));
    const auto reply = negotiate_extensions(c.hello, false, false);
    const std::string reply_frame =
        reply ? le_frame(reply->reply.type, reply->reply.payload.to_string()) : std::string();
    EXPECT_EQ(outcome.session.written, reply_frame + c.written);
    for (const auto& line : c.lines) EXPECT_NE(outcome.lines.find(line), std::string::npos) << line << "\n" << outcome.lines;
  }
}

TEST_F(NcpSessionTest, ShareFramesWithoutAShareRuntimeGetTheirTerminalFrames) {
  const std::string find = "find " + kRootHex;
  const std::string line = "KORVANE_SHARE_COMMAND_DEGRADED user=nick ip=127.0.0.1 runtime-unavailable message_type=";
  const auto outcome = run("1 9203 9274", le_frame(200, "FILENAME CONTAINS \"x\"") + le_frame(100, "\"a.mp3\" 0 1 1 1 1") +
                                              le_frame(211, "other") + le_frame(9274, find) + le_frame(200, "again"));
  EXPECT_EQ(outcome.session.reason, SessionExitReason::of(Kind::PeerClosed));
  EXPECT_EQ(outcome.session.written, le_frame(9201, "1 9203 9274") + le_frame(202, "") + le_frame(213, "other") +
                                         le_frame(9275, "end " + kRootHex + " 0") + le_frame(202, ""));
  // One line for every frame, the list change included.
  EXPECT_EQ(ncp_count_of(outcome.lines, line + "200"), 2u);
  EXPECT_EQ(ncp_count_of(outcome.lines, line + "100"), 1u);
  EXPECT_EQ(ncp_count_of(outcome.lines, line + "211"), 1u);
  EXPECT_EQ(ncp_count_of(outcome.lines, line + "9274"), 1u);
}

TEST_F(NcpSessionTest, AFloodOfShareDoneRequestsIsAnsweredInOrder) {
  std::string flood;
  for (int i = 0; i < 300; ++i) flood += le_frame(9240, "");
  // The echo behind them is answered at once; the share-done answers leave oldest first.
  const auto outcome = run("1 9240", flood + le_frame(4, "end"));
  EXPECT_EQ(outcome.session.reason, SessionExitReason::of(Kind::PeerClosed));
  std::string written = outcome.session.written;
  const std::string echo = le_frame(4, "end");
  const auto at = written.find(echo);
  ASSERT_NE(at, std::string::npos);
  written.erase(at, echo.size());
  std::string answers;
  for (int i = 0; i < 300; ++i) answers += le_frame(9242, "1");
  EXPECT_EQ(written, le_frame(9201, "1 9240") + answers);
  EXPECT_EQ(ncp_count_of(outcome.lines, "KORVANE_NCP_SHARE_DONE_FAILED user=nick ip=127.0.0.1 error_id=share-unavailable"),
            300u);
}

TEST_F(NcpSessionTest, HashCommandsAreAnsweredInCommandOrder) {
  const std::string attach = "attach a.mp3 1024 " + kRootHex + " b.mp3 2048 " + kRootHex;
  const auto outcome = run("1 9203 9274", le_frame(9274, attach) + le_frame(9274, "attach a.mp3") +
                                              le_frame(9274, "attach c.mp3 1 " + kRootHex) + le_frame(9277, "junk"));
  EXPECT_EQ(outcome.session.reason, SessionExitReason::of(Kind::PeerClosed));
  // Without a share runtime no lookup can be made: status 2; the malformed one in its place.
  EXPECT_EQ(outcome.session.written, le_frame(9201, "1 9203 9274") + le_frame(9275, "reject 2 \"a.mp3\"") +
                                         le_frame(9275, "reject 2 \"b.mp3\"") + le_frame(9275, "reject 1") +
                                         le_frame(9275, "reject 2 \"c.mp3\""));
}

TEST_F(NcpSessionTest, HashFramesWithoutTheGrantAreDropped) {
  const auto outcome = run("1 9274", le_frame(9274, "attach a.mp3 1 " + kRootHex) + le_frame(9240, ""));
  // 9274 needs 9203 in the same hello.
  EXPECT_EQ(outcome.session.written, le_frame(9201, "1"));
  EXPECT_EQ(ncp_count_of(outcome.lines, "KORVANE_UNKNOWN_FRAME_DROPPED"), 2u);
}

class NcpShareRuntimeTest : public NcpSessionTest {
 protected:
  NcpShareRuntimeTest() { context.share_health = writer.health; }
  ~NcpShareRuntimeTest() override { (void)registry->shutdown_session_registry(); }

  // The registry entry of "nick", committed.
  std::unique_ptr<session_registry::SessionRegistration> register_nick() {
    session_registry::SessionId id;
    id.bytes[0] = 0x37;
    auto handle = registry->reserve_session("nick", id).value();
    session_registry::CommittedIdentity identity;
    identity.display_name = "nick";
    identity.name_key = "nick";
    identity.level = 1;
    auto channel = session_registry::create_client_egress(6400);
    EXPECT_TRUE(registry->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress, .identity = identity})
                    .has_value());
    return std::make_unique<session_registry::SessionRegistration>(registry, handle);
  }

  std::shared_ptr<shares::ShareSession> open_session() {
    session_registry::SessionHandle handle;
    handle.generation = 1;
    auto opened = shares::open_share_session(runtime.context(), writer, "nick", handle, shares::ShareSessionOptions{});
    EXPECT_TRUE(opened);
    return opened ? *opened : nullptr;
  }

  shares::ShareWriterHandle writer = shares::new_share_writer_handle(std::nullopt);
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
};

TEST_F(NcpShareRuntimeTest, WithTheShareWriterFailedTheFirstShareFrameAlsoGetsTheLineAndTheNotice) {
  shares::mark_share_writer_unhealthy(*writer.health, shares::ShareStorageFailure::Io);
  const auto outcome = run("", le_frame(200, "FILENAME CONTAINS \"x\"") + le_frame(200, "again"));
  EXPECT_EQ(ncp_count_of(outcome.lines, "KORVANE_SHARE_COMMAND_DEGRADED user=nick ip=127.0.0.1 share-storage-unavailable "
                                        "message_type=200"),
            1u);
  const std::string& written = outcome.session.written;
  ASSERT_GE(written.size(), 8u);
  EXPECT_EQ(written.substr(2, 2), std::string("\x94\x01", 2));  // the notice, 404
  EXPECT_EQ(written.substr(written.size() - 8), le_frame(202, "") + le_frame(202, ""));
}

struct ShareDoneCapCase {
  std::string name;
  int requests;
  bool echo_answered;
};

// The writer never answers here, so the front request never completes: below the limit the
// session goes on taking frames; at it, it takes none until the front is answered. The close
// behind the frames does not end that wait (the frames behind it were sent before the close), so
// the flood ends with the shutdown, raised once the front request has reached the writer. Only
// the front request ever reaches the writer.
TEST_F(NcpShareRuntimeTest, TheShareDoneQueueStopsTakingFramesAtItsLimit) {
  const std::vector<ShareDoneCapCase> table{
      {"one below the limit", static_cast<int>(kShareDoneQueueLimit) - 1, true},
      {"a flood", 1000, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    for (int i = 0; i < c.requests; ++i) bytes += le_frame(9240, "");
    // What the writer was sent is kept unanswered (a message let go would answer as failed).
    std::atomic<std::size_t> totals_requests{0};
    std::vector<decltype(writer.queue->try_pop())> unanswered;
    const auto count_totals_requests = [&] {
      while (auto message = writer.queue->try_pop()) {
        if (std::holds_alternative<share_writer::ReadTotals>(message->command)) ++totals_requests;
        unanswered.push_back(std::move(message));
      }
    };
    std::jthread shutdown_at_front;
    if (!c.echo_answered) {
      shutdown_at_front = std::jthread([&](std::stop_token stop) {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (!stop.stop_requested() && totals_requests == 0 && std::chrono::steady_clock::now() < give_up) {
          count_totals_requests();
          std::this_thread::sleep_for(1ms);
        }
        shutdown_sender->send(true);
      });
    }
    const auto outcome = run("1 9240", bytes + le_frame(4, "echo"), true, {}, open_session(), register_nick());
    if (shutdown_at_front.joinable()) shutdown_at_front.join();
    EXPECT_EQ(outcome.session.reason,
              SessionExitReason::of(c.echo_answered ? Kind::PeerClosed : Kind::Shutdown));
    EXPECT_EQ(outcome.session.written.find(le_frame(4, "echo")) != std::string::npos, c.echo_answered);
    EXPECT_EQ(outcome.session.written.find(le_frame(9242, "1")), std::string::npos);
    count_totals_requests();
    EXPECT_EQ(totals_requests.load(), 1u);
  }
}

struct SeenShareCommand {
  std::uint16_t type = 0;
  std::vector<std::uint16_t> follow_ups;
  bool with_session = false;
  bool with_token = false;
  bool adds = false;
};

TEST_F(NcpShareRuntimeTest, ARunOfListChangesIsOneCommandAndTheAnswersAreWritten) {
  auto seen = std::make_shared<std::vector<SeenShareCommand>>();
  const FakeExecution execution = [seen](SessionCommand command) -> rt::Awaitable<void> {
    EXPECT_EQ(command.kind, SessionCommandKind::ShareFrame);
    if (!command.share) co_return;
    SeenShareCommand copy{command.share->frame.type, {}, command.share->share_session != nullptr,
                          command.share->token != nullptr, command.share->adds};
    for (const auto& next : command.share->follow_ups) copy.follow_ups.push_back(next.type);
    seen->push_back(copy);
    auto [frames, queue] = rt::mpsc::bounded<protocol::Bytes>(2);
    if (copy.type == 200) {
      (void)frames.try_send(protocol::Bytes::copy_of(le_frame(201, "result")));
      (void)frames.try_send(protocol::Bytes::copy_of(le_frame(202, "")));
    }
    if (auto* reply = std::get_if<ShareAnswersReply>(&command.reply)) (void)std::move(*reply).send(std::move(queue));
  };
  const std::string bytes = le_frame(102, "\"a.mp3\"") + le_frame(870, "\"dir\"") + le_frame(110, "") +
                            le_frame(200, "FILENAME CONTAINS \"x\"") + le_frame(100, "\"b.mp3\" 0 1 1 1 1") +
                            le_frame(211, "NICK") + le_frame(6, "");
  const auto outcome = run("", bytes, true, execution, open_session(), register_nick());
  EXPECT_EQ(outcome.session.reason, SessionExitReason::rejected(WrongMessageType{6}));
  ASSERT_EQ(seen->size(), 4u);
  EXPECT_EQ((*seen)[0].type, 102);
  EXPECT_EQ((*seen)[0].follow_ups, (std::vector<std::uint16_t>{870, 110}));
  EXPECT_TRUE((*seen)[0].with_session && (*seen)[0].with_token && (*seen)[0].adds);
  EXPECT_EQ((*seen)[1].type, 200);
  EXPECT_TRUE((*seen)[1].follow_ups.empty());
  EXPECT_FALSE((*seen)[1].with_session || (*seen)[1].with_token);
  EXPECT_EQ((*seen)[2].type, 100);
  EXPECT_TRUE((*seen)[2].adds);
  // A browse of one's own files goes once the list changes before it are spooled.
  EXPECT_EQ((*seen)[3].type, 211);
  EXPECT_EQ(outcome.session.written, le_frame(201, "result") + le_frame(202, ""));
}

// --- The hash proof's checks ---

protocol::RootHash proof_pair(const protocol::RootHash& left, const protocol::RootHash& right) {
  return encoding::hash_digest_pair(left, right);
}

std::string proof_hex(const protocol::RootHash& hash) { return protocol::hex_digest(hash); }

struct ProofCase {
  std::string name;
  std::uint64_t size;
  std::uint64_t piece;
  protocol::RootHash root;
  std::string payload;
  std::optional<protocol::HashProofResult> outcome;
};

TEST(HashProofAnswer, JudgedAgainstThePendingChallenge) {
  using protocol::HashProofResult;
  const std::string full(16384, 'a');
  const auto leaf0 = encoding::sha256(full);
  const auto leaf1 = encoding::sha256("b");
  const auto root2 = proof_pair(leaf0, leaf1);
  const std::string one_piece = "proof " + proof_hex(leaf0) + " 0 0 16384 " + full;
  const std::string second_piece = "proof " + proof_hex(root2) + " 1 1 " + proof_hex(leaf0) + " 1 b";
  const std::vector<ProofCase> table{
      {"16384 bytes: one piece, no sibling", 16384, 0, leaf0, one_piece, HashProofResult::Ok},
      {"16384 bytes with one sibling too many", 16384, 0, leaf0,
       "proof " + proof_hex(leaf0) + " 0 1 " + proof_hex(leaf1) + " 16384 " + full, HashProofResult::Mismatch},
      {"16385 bytes: the second piece is one byte with one sibling", 16385, 1, root2, second_piece, HashProofResult::Ok},
      {"16385 bytes without the sibling", 16385, 1, root2, "proof " + proof_hex(root2) + " 1 0 1 b",
       HashProofResult::Mismatch},
      {"the wrong data", 16385, 1, root2, "proof " + proof_hex(root2) + " 1 1 " + proof_hex(leaf0) + " 1 c",
       HashProofResult::Mismatch},
      {"absent for the challenge", 16385, 1, root2, "absent " + proof_hex(root2) + " 1", HashProofResult::Absent},
      {"absent for another piece is ignored", 16385, 1, root2, "absent " + proof_hex(root2) + " 0", std::nullopt},
      {"a proof for another root is ignored", 16384, 0, root2, one_piece, std::nullopt},
      {"malformed counts against the challenge", 16385, 1, root2, "proof " + proof_hex(root2), HashProofResult::Mismatch},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    HashProofState state;
    state.challenge_root = c.root;
    state.challenge_size = c.size;
    state.challenge_piece = c.piece;
    state.challenged_at = NcpClock::now();
    EXPECT_EQ(judge_hash_proof_answer(state, protocol::Bytes::copy_of(c.payload)), c.outcome);
  }
  HashProofState idle;
  EXPECT_EQ(judge_hash_proof_answer(idle, protocol::Bytes::copy_of("junk")), std::nullopt);
}

TEST(HashProofSchedule, PieceChoiceAndTimer) {
  std::array<std::uint8_t, 16> random{};
  random[8] = 3;  // the last 8 bytes: 3
  EXPECT_EQ(challenge_piece_for(random, 0), 0u);
  EXPECT_EQ(challenge_piece_for(random, 16384), 0u);
  EXPECT_EQ(challenge_piece_for(random, 16385), 1u);
  EXPECT_EQ(challenge_piece_for(random, 5 * 16384), 3u);

  HashProofState state;
  EXPECT_EQ(hash_proof_timer_at(state), std::nullopt);
  const auto now = NcpClock::now();
  schedule_next_hash_proof(state, now);
  EXPECT_EQ(hash_proof_timer_at(state), now + state.interval);
  state.challenged_at = now;
  state.challenge_deadline = now + state.reply_timeout;
  EXPECT_EQ(hash_proof_timer_at(state), state.challenge_deadline);
  state.interval = NcpClock::duration::max();
  schedule_next_hash_proof(state, now);
  EXPECT_EQ(state.next_due, std::nullopt);
}

// --- Hash batches ---

protocol::AttachEntry batch_entry(std::string name, std::uint8_t root_byte) {
  protocol::RootHash root{};
  root.fill(root_byte);
  return protocol::AttachEntry{protocol::Bytes::copy_of(name), 1, root};
}

struct BatchCase {
  std::string name;
  std::optional<std::vector<std::uint8_t>> results;
  std::vector<std::string> lines;
  bool attached;
};

TEST(HashBatch, LookupResultsDecideTheUndecidedEntries) {
  const std::vector<BatchCase> table{
      {"1, 2 and 0", std::vector<std::uint8_t>{1, 2, 0}, {"reject 4 \"gone\"", "reject 2 \"a\"", "reject 3 \"b\""}, true},
      {"no answer", std::nullopt, {"reject 4 \"gone\"", "reject 2 \"a\"", "reject 2 \"b\"", "reject 2 \"c\""}, false},
      {"an answer of the wrong length", std::vector<std::uint8_t>{0, 0},
       {"reject 4 \"gone\"", "reject 2 \"a\"", "reject 2 \"b\"", "reject 2 \"c\""}, false},
      {"all attached", std::vector<std::uint8_t>{0, 7, 0}, {"reject 4 \"gone\""}, true},
  };
  HashProofState proof;
  protocol::RootHash removed{};
  removed.fill(9);
  proof.removed_roots.insert(removed);
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    HashBatch batch = attach_hash_batch(
        proof, {batch_entry("gone", 9), batch_entry("a", 1), batch_entry("b", 2), batch_entry("c", 3)}, 40);
    bool attached = false;
    EXPECT_EQ(decide_hash_batch(batch, c.results, attached), c.lines);
    EXPECT_EQ(attached, c.attached);
  }
  HashBatch malformed = malformed_hash_batch(3);
  bool attached = false;
  EXPECT_EQ(decide_hash_batch(malformed, std::nullopt, attached), std::vector<std::string>{"reject 1"});
}

TEST(HashBatch, AShareListChangeRefusesTheWaitingEntriesItNames) {
  NcpSessionState ncp;
  HashProofState proof;
  ncp.hash_batches.push_back(attach_hash_batch(proof, {batch_entry("a", 1), batch_entry("b", 2)}, 10));
  ncp.hash_batches.push_back(attach_hash_batch(proof, {batch_entry("b", 3)}, 10));
  refuse_waiting_hash_items(ncp, {protocol::Bytes::copy_of("b")}, false);
  bool attached = false;
  EXPECT_EQ(decide_hash_batch(ncp.hash_batches[0], std::vector<std::uint8_t>{0}, attached),
            std::vector<std::string>{"reject 2 \"b\""});
  EXPECT_TRUE(attached);
  refuse_waiting_hash_items(ncp, {}, true);
  EXPECT_FALSE(ncp.hash_batches[1].items[0].lookup);
}

TEST(Fingerprint, DeclareWithdrawAndMalformed) {
  FingerprintSlot slot;
  EXPECT_FALSE(record_fingerprint(slot, "declare " + kRootHex));
  EXPECT_TRUE(slot.value.declared);
  EXPECT_EQ(protocol::hex_digest(slot.value.digest), kRootHex);
  EXPECT_TRUE(record_fingerprint(slot, "declare " + std::string(64, 'A')));
  EXPECT_EQ(slot.value, FingerprintValue{});
  EXPECT_FALSE(record_fingerprint(slot, "declare " + kRootHex));
  EXPECT_FALSE(record_fingerprint(slot, "withdraw"));
  EXPECT_EQ(slot.value, FingerprintValue{});
}

}  // namespace ncp_session_testing
}  // namespace korvane::open_nap_session
