// Targets for the decoders of peer messages that take more than the message (a limit, a text
// mode), that read a payload or a word on its own, and for the linked-form and NCP readers.
// Where a decoder has an inverse, the target checks that they agree.

#include <algorithm>
#include <string>

#include "cp932.hpp"
#include "message_input.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/links/linked_form.hpp"
#include "messages/message_encoding.hpp"
#include "messages/ncp/ncp_hash_lines.hpp"
#include "messages/ncp/ncp_texts.hpp"
#include "messages/pass_through.hpp"
#include "messages/ping_pong.hpp"
#include "messages/shares/share_keyword.hpp"
#include "messages/transfers/speed_change.hpp"
#include "messages/transfers/transfer.hpp"
#include "messages/operator_commands/user_mode.hpp"

namespace korvane::fuzz {
namespace {

// Envelope limits: the largest payload a link takes, and a small one that refuses most inputs.
constexpr std::size_t kLimits[] = {65535, 64};

// Decodes the message under each limit; every record decoded must satisfy holds(record, limit).
template <class Decode, class Holds>
void decode_under_limits(const protocol::WireMessage& message, Decode decode, Holds holds) {
  for (const std::size_t limit : kLimits) {
    const auto outcome = decode(message, limit);
    if (outcome.ok()) require(holds(*outcome, limit));
  }
}

}  // namespace

KORVANE_FUZZ_TARGET(decode_global_user_list_query) {
  const bool utf8 = (take_byte(data, size) & 1) != 0;
  const auto query = protocol::decode_global_user_list_query(message_of(data, size), utf8);
  return query.ok() ? 0 : 0;
}

KORVANE_FUZZ_TARGET(decode_link_routed_message) {
  // Written again, the envelope reads back the same.
  decode_under_limits(message_of(data, size), protocol::decode_link_routed_message,
                      [](const protocol::RoutedMessage& routed, std::size_t) {
                        const auto again = protocol::encode_link_routed_message(
                            routed.route, {routed.inner_type, routed.inner_payload}, 65535);
                        if (!again) return true;
                        const auto reread = protocol::decode_link_routed_message(*again, 65535);
                        return routed.route >= 1 && reread.ok() && reread->route == routed.route &&
                               reread->inner_type == routed.inner_type &&
                               reread->inner_payload == routed.inner_payload;
                      });
  return 0;
}

KORVANE_FUZZ_TARGET(peek_routed_message_target) {
  const auto message = message_of(data, size);
  for (const std::size_t limit : kLimits) {
    (void)protocol::peek_routed_message_target(message, limit);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(decode_link_relay_envelope) {
  const auto message = message_of(data, size);
  decode_under_limits(message, protocol::decode_link_relay_envelope,
                      [&](const protocol::RelayEnvelope&, std::size_t limit) {
                        return message.payload.size() <= limit;
                      });
  return 0;
}

KORVANE_FUZZ_TARGET(decode_link_notice) {
  decode_under_limits(
      message_of(data, size), protocol::decode_link_notice,
      [](const protocol::LinkNotice& notice, std::size_t) { return !notice.text.empty(); });
  return 0;
}

KORVANE_FUZZ_TARGET(decode_link_user_message) {
  decode_under_limits(
      message_of(data, size), protocol::decode_link_user_message,
      [](const protocol::LinkUserMessage& user, std::size_t) { return !user.user.empty(); });
  return 0;
}

KORVANE_FUZZ_TARGET(answer_resume_request) {
  const auto answer = protocol::answer_resume_request(message_of(data, size), 65535);
  require(!answer || answer->has_value());
  return 0;
}

KORVANE_FUZZ_TARGET(answer_zero_counters_request) {
  const auto answer = protocol::answer_zero_counters_request(message_of(data, size), 65535);
  require(!answer || answer->has_value());
  return 0;
}

KORVANE_FUZZ_TARGET(decode_user_and_rest) {
  const std::size_t min_arguments = take_byte(data, size) % 4;
  (void)protocol::decode_user_and_rest(message_of(data, size), min_arguments);
  return 0;
}

KORVANE_FUZZ_TARGET(decode_anonymous_message_payload) {
  (void)protocol::decode_anonymous_message_payload(protocol::Bytes::copy_of(as_text(data, size)));
  return 0;
}

// Transcoding between the two text modes: to the same mode is the identity; canonical CP932
// goes to UTF-8 and back unchanged.
KORVANE_FUZZ_TARGET(transcode_transfer_message) {
  const auto message = message_of(data, size);
  const auto same = protocol::transcode_transfer_message(message, false, false);
  require(!same || *same == message);
  const auto to_utf8 = protocol::transcode_transfer_message(message, false, true);
  (void)protocol::transcode_transfer_message(message, true, false);
  if (to_utf8 && encoding::is_canonical_cp932(message.payload.view())) {
    const auto back = protocol::transcode_transfer_message(*to_utf8, true, false);
    require(back && *back == message);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(split_origin) {
  const auto message = message_of(data, size);
  if (const auto parts = protocol::split_origin_at_first_space(message)) {
    require(!parts->origin.empty() && parts->inner.type == message.type);
    require(parts->origin.size() + 1 + parts->inner.payload.size() == message.payload.size());
  }
  if (const auto parts = protocol::split_origin_argument(message)) {
    require(parts->inner.type == message.type);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(parse_ncp_texts) {
  const auto text = as_text(data, size);
  if (const auto list = protocol::parse_number_list(text)) {
    require(protocol::parse_number_list(protocol::format_number_list(*list)) == list);
  }
  (void)protocol::parse_root_declaration(text);
  const auto payload = protocol::Bytes::copy_of(text);
  if (const auto command = protocol::parse_hash_command(payload)) {
    if (const auto* attach = std::get_if<protocol::AttachFiles>(&*command)) {
      require(!attach->entries.empty());
    }
  }
  (void)protocol::parse_piece_proof_reply(payload);
  return 0;
}

KORVANE_FUZZ_TARGET(parse_words) {
  const auto text = as_text(data, size);
  (void)protocol::parse_link_speed_word(text);
  (void)protocol::parse_port_number(text);
  (void)protocol::apply_user_mode_changes(0, text, true);
  (void)protocol::apply_user_mode_changes(~std::uint64_t{0}, text, false);
  return 0;
}

// A keyword in its canonical form is its own canonical form.
KORVANE_FUZZ_TARGET(canonicalize_share_keyword) {
  const auto text = as_text(data, size);
  const auto folded = protocol::fold_fullwidth_keyword(text);
  if (const auto key = protocol::canonicalize_share_keyword(folded)) {
    require(protocol::canonicalize_share_keyword(*key) == key);
  }
  return 0;
}

}  // namespace korvane::fuzz
