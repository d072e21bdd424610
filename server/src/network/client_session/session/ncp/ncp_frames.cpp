#include "network/client_session/session/ncp/ncp_frames.hpp"

#include <utility>

#include <fmt/format.h>

#include "frame.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "protocol/ncp_compression/container_expansion.hpp"
#include "network/client_session/session/inbound_framing.hpp"
#include "network/client_session/session/ncp/hash_batches.hpp"
#include "network/client_session/session/ncp/hash_proof.hpp"
#include "network/client_session/session/ncp/share_frames.hpp"
#include "network/client_session/connection/extension_negotiation.hpp"

namespace korvane::open_nap_session {
namespace {

// The hello inside the session: the grants take effect once the reply is written.
rt::Awaitable<NcpStep> ncp_extension_hello(SessionRecord& record, const protocol::WireMessage& frame) {
  auto negotiated = negotiate_extensions(frame.payload.view(), false, record.fingerprint_allowed);
  if (!negotiated) co_return SessionExitReason::rejected(MalformedLogin{});
  auto encoded = protocol::encode_frame(negotiated->reply, record.connection.max_payload);
  if (!encoded) co_return SessionExitReason::rejected(Framing{});
  if (auto failed = co_await write_session_run(record, *encoded)) co_return failed;
  record.extensions = negotiated->extensions;
  NcpSessionState& ncp = record.ncp;
  ncp.container_limit =
      record.extensions.grant_9203 ? record.connection.korvane_container_limit : record.connection.container_limit;
  ncp.fingerprint = record.extensions.grant_9205 ? std::make_shared<FingerprintSlot>() : nullptr;
  co_return std::nullopt;
}

// The contained frames go in front of whatever the decoder holds; a refused container ends the
// session.
NcpStep ncp_expand_container(SessionRecord& record, const protocol::WireMessage& frame) {
  auto expanded = ncp_compression::expand_container(frame.payload.view(), record.ncp.container_limit);
  if (!expanded) {
    write_session_line(record.end_steps().write_line,
                       fmt::format("KORVANE_NCP_CHUNK_REJECTED {} reason={} payload_len={}", session_log_context(record),
                                   ncp_compression::container_rejection_word(expanded.error()), frame.payload.size()));
    return SessionExitReason::rejected(Framing{});
  }
  for (auto& contained : *expanded) record.expanded_frames.push_back(std::move(contained));
  return std::nullopt;
}

rt::Awaitable<NcpStep> ncp_hash_command(SessionRecord& record, const protocol::WireMessage& frame) {
  auto command = protocol::parse_hash_command(frame.payload);
  if (command && std::holds_alternative<protocol::FindRoot>(*command)) {
    co_return co_await handle_share_frame(record, frame);
  }
  if (!command) co_return co_await submit_malformed_hash_command(record, frame.payload.size());
  co_return co_await submit_attach_command(record, std::move(std::get<protocol::AttachFiles>(*command).entries),
                                           frame.payload.size());
}

}  // namespace

bool record_fingerprint(FingerprintSlot& slot, std::string_view payload) {
  FingerprintValue value;
  const auto parsed = protocol::parse_root_declaration(payload);
  if (parsed) {
    if (const auto* declared = std::get_if<protocol::DeclareRoot>(&*parsed)) value = FingerprintValue{true, declared->root};
  }
  std::lock_guard lock(slot.lock);
  slot.value = value;
  return !parsed;
}

rt::Awaitable<NcpStep> handle_ncp_frame(SessionRecord& record, const protocol::WireMessage& frame, bool hello_allowed) {
  const std::uint16_t type = frame.type;
  const bool logged_in = record.end.phase == SessionPhase::LoggedIn;
  const NegotiatedExtensions& granted = record.extensions;
  if (logged_in && granted.grant_9230 && type == kNcpContainerType) co_return ncp_expand_container(record, frame);
  if (logged_in && granted.grant_9274 && type == kNcpHashCommandType) co_return co_await ncp_hash_command(record, frame);
  if (logged_in && granted.grant_9240 && type == kNcpShareDoneType) co_return co_await request_share_done(record);
  if (logged_in && granted.grant_9274 && type == kNcpHashAnswerType) {
    co_return co_await handle_hash_proof_answer(record, frame.payload);
  }
  if (type == kExtensionHelloType && hello_allowed) co_return co_await ncp_extension_hello(record, frame);
  if (type == kNcpFingerprintType && record.ncp.fingerprint) {
    if (record_fingerprint(*record.ncp.fingerprint, frame.payload.view())) {
      write_session_line(record.end_steps().write_line, fmt::format("KORVANE_NCP_FINGERPRINT_MALFORMED {} payload_len={}",
                                                                  session_log_context(record), frame.payload.size()));
    }
    co_return std::nullopt;
  }
  drop_unknown_frame(record, type);
  co_return std::nullopt;
}

}  // namespace korvane::open_nap_session
