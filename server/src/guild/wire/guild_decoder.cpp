#include "guild/wire/guild_decoder.hpp"

#include <limits>

#include "guild/wire/guild_fields.hpp"
#include "guild/wire/guild_cursor.hpp"
#include "ascii_case.hpp"
#include "utf8.hpp"

namespace korvane::guild {
namespace {

using namespace wire_detail;


// "reason[ description]": the text before the first space is the reason, everything after it the
// description; without a space the whole text is the reason.
std::optional<std::pair<std::uint8_t, std::string>> reason_and_description(std::string_view text) {
  const std::size_t space = text.find(' ');
  const std::string_view code = space == std::string_view::npos ? text : text.substr(0, space);
  auto reason = parse_guild_decimal(code, kMaxU8);
  if (!reason) return std::nullopt;
  std::string description(space == std::string_view::npos ? std::string_view() : text.substr(space + 1));
  return std::pair{static_cast<std::uint8_t>(*reason), std::move(description)};
}

// "target "filename"": the target token before the first space, then the quoted rest.
std::optional<std::pair<std::string, std::string>> target_and_filename(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view target = text.substr(0, space);
  const std::string_view quoted = text.substr(space + 1);
  if (!is_valid_guild_token(target) || quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return std::nullopt;
  }
  const std::string_view filename = quoted.substr(1, quoted.size() - 2);
  if (!is_clean_quoted_text(filename)) return std::nullopt;
  return std::pair{std::string(target), std::string(filename)};
}

std::optional<GuildMessage> decode_hello(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(word, in.field());
  if (*word != "GUILD") return std::nullopt;
  GUILD_TAKE(min_version, in.number<std::uint16_t>(kMaxU16));
  GUILD_TAKE(max_version, in.number<std::uint16_t>(kMaxU16));
  if (*max_version < *min_version) return std::nullopt;
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(nonce, in.field());
  if (!is_guild_nonce(*nonce)) return std::nullopt;
  GUILD_TAKE(capabilities, in.printable());
  GUILD_TAKE(abbr_text, in.last());
  GUILD_TAKE(abbr, parse_abbreviation_field(*abbr_text));
  return Hello{*min_version, *max_version, std::move(*srv), std::string(*nonce), std::move(*capabilities),
               std::move(*abbr)};
}

std::optional<GuildMessage> decode_hello_reply(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(version, in.number<std::uint16_t>(kMaxU16));
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(nonce, in.field());
  if (!is_guild_nonce(*nonce)) return std::nullopt;
  GUILD_TAKE(capabilities, in.printable());
  GUILD_TAKE(abbr_text, in.last());
  GUILD_TAKE(abbr, parse_abbreviation_field(*abbr_text));
  return HelloReply{*version, std::move(*srv), std::string(*nonce), std::move(*capabilities), std::move(*abbr)};
}

std::optional<std::string> whole_proof(std::string_view payload) {
  if (!is_guild_proof(payload)) return std::nullopt;
  return std::string(payload);
}

std::optional<std::string> whole_cookie(std::string_view payload) {
  if (!is_guild_cookie(payload)) return std::nullopt;
  return std::string(payload);
}

std::optional<GuildMessage> decode_error_report(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(target_type, in.number<std::uint16_t>(kMaxU16));
  GUILD_TAKE(reason, reason_and_description(in.take_rest()));
  return ErrorReport{*target_type, reason->first, std::move(reason->second)};
}

std::optional<GuildMessage> decode_server_list(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(srv, in.srv());
  const std::string_view rest = in.take_rest();
  if (rest == "-") return ServerList{std::move(*srv), {}};
  GUILD_TAKE(names, parse_server_names(rest));
  return ServerList{std::move(*srv), std::move(*names)};
}

// The fields of a UserOnline after its sender server written into `into`, each name copied once
// from the payload; false when a field is not of its kind, `into` then left as it was.
bool read_user_online_after_sender(Cursor& in, UserOnline& into) {
  const auto nick = in.token_view();
  if (!nick) return false;
  const auto login_time = in.number<std::int64_t>(kMaxLoginTime);
  if (!login_time) return false;
  const auto level_word = in.printable_view();
  if (!level_word) return false;
  const auto level = parse_user_level(*level_word);
  if (!level) return false;
  const auto shared = in.number<std::uint32_t>(kMaxU32);
  if (!shared) return false;
  const auto speed = in.number<std::uint8_t>(kGuildMaxSpeed);
  if (!speed) return false;
  const auto client = in.quoted();
  if (!client) return false;
  const auto flags = in.last_number<std::uint32_t>(kMaxU32);
  if (!flags) return false;
  into.nick.assign(*nick);
  into.login_time = *login_time;
  into.level = *level;
  into.shared = *shared;
  into.speed = *speed;
  into.client.assign(*client);
  into.flags = *flags;
  return true;
}

// The same with the sender server first; `into` left as it was on false.
bool read_user_online(std::string_view payload, UserOnline& into) {
  Cursor in(payload);
  const auto srv = in.srv_view();
  if (!srv || !read_user_online_after_sender(in, into)) return false;
  into.srv.assign(*srv);
  return true;
}

std::optional<GuildMessage> decode_user_online(std::string_view payload) {
  UserOnline online;
  if (!read_user_online(payload, online)) return std::nullopt;
  return online;
}

std::optional<ChannelMemberFields> decode_channel_member(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(ch, in.token());
  GUILD_TAKE(nick, in.token());
  GUILD_TAKE(shared, in.number<std::uint32_t>(kMaxU32));
  GUILD_TAKE(speed, in.last_number<std::uint8_t>(kGuildMaxSpeed));
  return ChannelMemberFields{std::move(*srv), std::move(*ch), std::move(*nick), *shared, *speed};
}

std::optional<ChannelTextFields> decode_channel_text(std::string_view payload, bool emote) {
  Cursor in(payload);
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(ch, in.token());
  GUILD_TAKE(nick, in.token());
  std::string_view text = in.take_rest();
  if (emote) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  return ChannelTextFields{std::move(*srv), std::move(*ch), std::move(*nick), std::string(text)};
}

std::optional<TransferFileFields> decode_transfer_file(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(nick, in.token());
  GUILD_TAKE(file, target_and_filename(in.take_rest()));
  return TransferFileFields{std::move(*srv), std::move(*nick), std::move(file->first), std::move(file->second)};
}

std::optional<TransferAnswerFields> decode_transfer_answer(std::string_view payload) {
  Cursor in(payload);
  GUILD_TAKE(srv, in.srv());
  GUILD_TAKE(nick, in.token());
  GUILD_TAKE(answer, parse_transfer_answer(in.take_rest()));
  return TransferAnswerFields{std::move(*srv), std::move(*nick), std::move(*answer)};
}

template <class Derived, class Fields>
std::optional<GuildMessage> as_message(std::optional<Fields> fields) {
  if (!fields) return std::nullopt;
  return Derived{std::move(*fields)};
}

std::optional<GuildMessage> decode_by_type(std::uint16_t type, std::string_view payload) {
  switch (type) {
    case 9000: return decode_hello(payload);
    case 9001: return decode_hello_reply(payload);
    case 9002: {
      GUILD_TAKE(proof, whole_proof(payload));
      return InitiatorProof{std::move(*proof)};
    }
    case 9003: {
      GUILD_TAKE(proof, whole_proof(payload));
      return AcceptorProof{std::move(*proof)};
    }
    case 9004: {
      GUILD_TAKE(cookie, whole_cookie(payload));
      return Ping{std::move(*cookie)};
    }
    case 9005: {
      GUILD_TAKE(cookie, whole_cookie(payload));
      return Pong{std::move(*cookie)};
    }
    case 9006: {
      GUILD_TAKE(reason, reason_and_description(payload));
      return Refusal{RefusalReason::of_code(reason->first), std::move(reason->second)};
    }
    case 9007: return decode_error_report(payload);
    case 9008: return decode_server_list(payload);
    case 9010: return decode_user_online(payload);
    case 9011: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(nick, in.last_token());
      return UserOffline{std::move(*srv), std::move(*nick)};
    }
    case 9012: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(announced, in.last_number<std::uint32_t>(kMaxU32));
      return UserCount{std::move(*srv), *announced};
    }
    case 9020: return as_message<ChannelJoin>(decode_channel_member(payload));
    case 9021: return as_message<ChannelPart>(decode_channel_member(payload));
    case 9022: return as_message<ChannelText>(decode_channel_text(payload, false));
    case 9023: return as_message<ChannelEmote>(decode_channel_text(payload, true));
    case 9024: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(ch, in.token());
      return ChannelNotice{std::move(*srv), std::move(*ch), std::string(in.take_rest())};
    }
    case 9030: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(target, in.token());
      return PrivateMessage{std::move(*srv), std::move(*nick), std::move(*target), std::string(in.take_rest())};
    }
    case 9031: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(target, in.token());
      GUILD_TAKE(reason, in.last_number<std::uint8_t>(kMaxU8));
      return PrivateMessageFailure{std::move(*srv), std::move(*nick), std::move(*target), *reason};
    }
    case 9040: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(max_count, Cursor::nonzero(in.number<std::uint32_t>(kMaxU32)));
      GUILD_TAKE(target, in.last_token());
      return BrowseRequest{std::move(*srv), *id, std::move(*nick), *max_count, std::move(*target)};
    }
    case 9041: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(entry, parse_browse_entry(in.take_rest()));
      return BrowseEntry{std::move(*srv), *id, std::move(*entry)};
    }
    case 9042: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(status, in.number<std::uint8_t>(kMaxU8));
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(count, in.last_number<std::uint32_t>(kMaxU32));
      return BrowseEnd{std::move(*srv), *id, *status, std::move(*nick), *count};
    }
    case 9043: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.last_request_id());
      return RequestCancel{std::move(*srv), *id};
    }
    case 9050: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(max_count, Cursor::nonzero(in.number<std::uint32_t>(kGuildMaxSearchCount)));
      const std::string_view query = in.take_rest();
      if (query.empty() || !has_no_control_byte(query)) return std::nullopt;
      return SearchRequest{std::move(*srv), *id, std::move(*nick), *max_count, std::string(query)};
    }
    case 9051: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(result, parse_search_result(in.take_rest()));
      return SearchResult{std::move(*srv), *id, std::move(*result)};
    }
    case 9052: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(id, in.request_id());
      GUILD_TAKE(status, in.number<std::uint8_t>(kMaxU8));
      GUILD_TAKE(count, in.last_number<std::uint32_t>(kMaxU32));
      return SearchEnd{std::move(*srv), *id, *status, *count};
    }
    case 9060: return as_message<TransferRequest>(decode_transfer_file(payload));
    case 9061: return as_message<TransferAnswer>(decode_transfer_answer(payload));
    case 9062: return as_message<TransferRequestAlternate>(decode_transfer_file(payload));
    case 9063: return as_message<TransferError>(decode_transfer_file(payload));
    case 9064: return as_message<TransferAnswerAlternate>(decode_transfer_answer(payload));
    case 9065: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(reason, in.number<std::uint8_t>(kMaxU8));
      GUILD_TAKE(file, target_and_filename(in.take_rest()));
      return TransferFailure{std::move(*srv), std::move(*nick), *reason, std::move(file->first),
                             std::move(file->second)};
    }
    case 9080: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(code, in.number<std::uint16_t>(kMaxU16));
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(address, in.number<std::uint32_t>(kMaxU32));
      GUILD_TAKE(port, in.number<std::uint16_t>(kMaxU16));
      const std::string_view body = in.take_rest();
      if (body.empty() || !has_no_control_byte(body)) return std::nullopt;
      return RelayedMessage{std::move(*srv), *code, std::move(*nick), *address, *port, std::string(body)};
    }
    case 9081: {
      Cursor in(payload);
      GUILD_TAKE(srv, in.srv());
      GUILD_TAKE(code, in.number<std::uint16_t>(kMaxU16));
      GUILD_TAKE(nick, in.token());
      GUILD_TAKE(target, in.token());
      GUILD_TAKE(reason, in.last_number<std::uint8_t>(kMaxU8));
      return RelayFailure{std::move(*srv), *code, std::move(*nick), std::move(*target), *reason};
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<GuildMessage, GuildFrameError> decode_guild_frame(std::uint16_t type, std::string_view payload) {
  if (static_cast<std::uint16_t>(type - 9000) >= kGuildTypeSpan) {
    return std::unexpected(GuildFrameError{type, GuildFrameErrorKind::NotGuildType});
  }
  if (!guild_type_index(type)) return std::unexpected(GuildFrameError{type, GuildFrameErrorKind::UnknownType});
  if (!encoding::is_valid_utf8(payload)) return std::unexpected(GuildFrameError{type, GuildFrameErrorKind::Malformed});
  auto message = decode_guild_message(type, payload);
  if (!message) return std::unexpected(GuildFrameError{type, GuildFrameErrorKind::Malformed});
  return std::move(*message);
}

std::optional<GuildMessage> decode_guild_message(std::uint16_t type, std::string_view payload) {
  return decode_by_type(type, payload);
}

bool decode_guild_user_online_of(std::string_view payload, std::string_view sender, UserOnline& into) {
  if (!encoding::is_valid_utf8(payload)) return false;
  Cursor in(payload);
  // A field equal to a valid server name, ignoring case, is a valid server name itself.
  const auto srv = in.field();
  return srv && encoding::equal_ignoring_ascii_case(*srv, sender) && read_user_online_after_sender(in, into);
}

}  // namespace korvane::guild
