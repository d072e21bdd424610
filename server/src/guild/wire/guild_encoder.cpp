#include "guild/wire/guild_encoder.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "frame.hpp"

namespace korvane::guild {
namespace {

using Check = std::expected<void, GuildEncodeError>;

Check invalid(std::string_view field) {
  return std::unexpected(GuildEncodeError{GuildEncodeErrorKind::InvalidField, field, 0});
}

// The checks of one record, in the order they are written: the first that fails decides.
class Checks {
 public:
  Checks& require(bool holds, std::string_view field) {
    if (!failed_ && !holds) failed_ = field;
    return *this;
  }
  Checks& srv(std::string_view text) { return require(is_valid_guild_server_name(text), "srv"); }
  Checks& nick(std::string_view text) { return require(is_valid_guild_token(text), "nick"); }
  Checks& ch(std::string_view text) { return require(is_valid_guild_token(text), "ch"); }
  Checks& request_id(std::uint32_t id) { return require(id != 0, "request_id"); }
  Checks& speed(std::uint8_t speed) { return require(speed <= kGuildMaxSpeed, "speed"); }
  Checks& filename(std::string_view text) {
    return require(text.find('"') == std::string_view::npos && has_no_control_byte(text), "filename");
  }
  Checks& description(std::string_view text) { return require(is_clean_description(text), "description"); }
  Check result() const { return failed_ ? invalid(*failed_) : Check{}; }

 private:
  std::optional<std::string_view> failed_;
};

// Writes fields separated by single spaces.
class Text {
 public:
  Text& add(std::string_view field) {
    if (!first_) text_.push_back(' ');
    first_ = false;
    text_.append(field);
    return *this;
  }
  Text& add(std::uint64_t number) { return add(std::string_view(std::to_string(number))); }
  Text& quoted(std::string_view field) { return add(std::string("\"").append(field).append("\"")); }
  // Appends one space and the text only when the text is not empty.
  Text& optional_tail(std::string_view tail) { return tail.empty() ? *this : add(tail); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  bool first_ = true;
};

using Built = std::expected<std::string, GuildEncodeError>;

template <class Parse, class Record, class Format>
bool round_trips(const Record& record, Parse parse, Format format) {
  auto parsed = parse(format(record));
  return parsed && *parsed == record;
}

Built write(const Hello& m) {
  auto checked = Checks()
                     .require(m.min_version <= m.max_version, "version")
                     .srv(m.srv)
                     .require(is_guild_nonce(m.nonce), "nonce")
                     .require(is_printable_token(m.capabilities), "capabilities")
                     .require(is_valid_abbreviation_field(m.abbr), "abbr")
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add("GUILD").add(m.min_version).add(m.max_version).add(m.srv).add(m.nonce).add(m.capabilities).add(m.abbr).take();
}

Built write(const HelloReply& m) {
  auto checked = Checks()
                     .srv(m.srv)
                     .require(is_guild_nonce(m.nonce), "nonce")
                     .require(is_printable_token(m.capabilities), "capabilities")
                     .require(is_valid_abbreviation_field(m.abbr), "abbr")
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.version).add(m.srv).add(m.nonce).add(m.capabilities).add(m.abbr).take();
}

Built write_proof(std::string_view proof) {
  if (!is_guild_proof(proof)) return std::unexpected(invalid("proof").error());
  return std::string(proof);
}
Built write(const InitiatorProof& m) { return write_proof(m.proof); }
Built write(const AcceptorProof& m) { return write_proof(m.proof); }

Built write_cookie(std::string_view cookie) {
  if (!is_guild_cookie(cookie)) return std::unexpected(invalid("cookie").error());
  return std::string(cookie);
}
Built write(const Ping& m) { return write_cookie(m.cookie); }
Built write(const Pong& m) { return write_cookie(m.cookie); }

Built write(const Refusal& m) {
  if (auto checked = Checks().description(m.description).result(); !checked) return std::unexpected(checked.error());
  return Text().add(m.reason.code()).optional_tail(m.description).take();
}

Built write(const ErrorReport& m) {
  if (auto checked = Checks().description(m.detail).result(); !checked) return std::unexpected(checked.error());
  return Text().add(m.target_type).add(m.reason).optional_tail(m.detail).take();
}

Built write(const ServerList& m) {
  if (auto names = collect_server_names(m.servers); !names) return std::unexpected(invalid(names.error()).error());
  if (auto checked = Checks().srv(m.srv).result(); !checked) return std::unexpected(checked.error());
  Text text;
  text.add(m.srv);
  if (m.servers.empty()) text.add("-");
  for (const auto& name : m.servers) text.add(name);
  return std::move(text).take();
}

Built write(const UserOnline& m) {
  auto checked = Checks()
                     .speed(m.speed)
                     .require(m.login_time >= 0, "login_time")
                     .require(m.client.find('"') == std::string::npos && has_no_control_byte(m.client), "client")
                     .srv(m.srv)
                     .nick(m.nick)
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text()
      .add(m.srv)
      .add(m.nick)
      .add(static_cast<std::uint64_t>(m.login_time))
      .add(user_level_word(m.level))
      .add(m.shared)
      .add(m.speed)
      .quoted(m.client)
      .add(m.flags)
      .take();
}

Built write(const UserOffline& m) {
  if (auto checked = Checks().srv(m.srv).nick(m.nick).result(); !checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.nick).take();
}

Built write(const UserCount& m) {
  if (auto checked = Checks().srv(m.srv).result(); !checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.announced).take();
}

Built write(const ChannelMemberFields& m) {
  if (auto checked = Checks().speed(m.speed).srv(m.srv).ch(m.ch).nick(m.nick).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.ch).add(m.nick).add(m.shared).add(m.speed).take();
}

// The text of a channel text ends the payload after the space that follows nick, even when empty.
Built write_channel_text(const ChannelTextFields& m, bool emote) {
  if (auto checked = Checks().srv(m.srv).ch(m.ch).nick(m.nick).result(); !checked) {
    return std::unexpected(checked.error());
  }
  std::string text = Text().add(m.srv).add(m.ch).add(m.nick).take();
  text.push_back(' ');
  if (emote) {
    text.append("\"").append(m.text).append("\"");
  } else {
    text.append(m.text);
  }
  return text;
}

Built write(const ChannelNotice& m) {
  if (auto checked = Checks().srv(m.srv).ch(m.ch).result(); !checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.ch).take().append(" ").append(m.text);
}

Check check_private_message(std::string_view srv, std::string_view nick, std::string_view target) {
  return Checks().srv(srv).nick(nick).nick(target).result();
}

Built write(const PrivateMessage& m) {
  if (auto checked = check_private_message(m.srv, m.nick, m.target); !checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.nick).add(m.target).take().append(" ").append(m.text);
}

Built write(const PrivateMessageFailure& m) {
  if (auto checked = Checks().srv(m.srv).nick(m.nick).nick(m.target).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.nick).add(m.target).add(m.reason).take();
}

Built write(const BrowseRequest& m) {
  auto checked = Checks()
                     .srv(m.srv)
                     .request_id(m.request_id)
                     .nick(m.nick)
                     .require(m.max_count != 0, "max_count")
                     .nick(m.target)
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.request_id).add(m.nick).add(m.max_count).add(m.target).take();
}

Built write(const BrowseEntry& m) {
  auto checked = Checks()
                     .require(round_trips(m.entry, parse_browse_entry, format_browse_entry), "body")
                     .srv(m.srv)
                     .request_id(m.request_id)
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.request_id).add(format_browse_entry(m.entry)).take();
}

Built write(const BrowseEnd& m) {
  if (auto checked = Checks().srv(m.srv).request_id(m.request_id).nick(m.nick).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.request_id).add(m.status).add(m.nick).add(m.count).take();
}

Built write(const RequestCancel& m) {
  if (auto checked = Checks().srv(m.srv).request_id(m.request_id).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.request_id).take();
}

Built write(const SearchRequest& m) {
  auto checked = Checks()
                     .require(!m.query.empty() && has_no_control_byte(m.query), "query")
                     .srv(m.srv)
                     .request_id(m.request_id)
                     .nick(m.nick)
                     .require(m.max_count >= 1 && m.max_count <= kGuildMaxSearchCount, "max_count")
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.request_id).add(m.nick).add(m.max_count).add(m.query).take();
}

// The result's text is written once and read back from the payload itself: what the peer
// parses must give back the record.
Built write(const SearchResult& m) {
  std::string text = Text().add(m.srv).add(m.request_id).take();
  text.push_back(' ');
  const std::size_t body = text.size();
  append_search_result(text, m.result);
  const auto read_back = view_search_result(std::string_view(text).substr(body));
  auto checked = Checks()
                     .require(read_back && *read_back == m.result, "body")
                     .srv(m.srv)
                     .request_id(m.request_id)
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return text;
}

Built write(const SearchEnd& m) {
  if (auto checked = Checks().srv(m.srv).request_id(m.request_id).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.request_id).add(m.status).add(m.count).take();
}

Built write(const TransferFileFields& m) {
  if (auto checked = Checks().srv(m.srv).nick(m.nick).nick(m.target).filename(m.filename).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.nick).add(m.target).quoted(m.filename).take();
}

Built write(const TransferAnswerFields& m) {
  auto checked = Checks()
                     .srv(m.srv)
                     .nick(m.nick)
                     .require(round_trips(m.answer, parse_transfer_answer, format_transfer_answer), "body")
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.nick).add(format_transfer_answer(m.answer)).take();
}

Built write(const TransferFailure& m) {
  if (auto checked = Checks().srv(m.srv).nick(m.nick).nick(m.target).filename(m.filename).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.nick).add(m.reason).add(m.target).quoted(m.filename).take();
}

Built write(const RelayedMessage& m) {
  const auto slot = map_guild_relay_code(m.code);
  const bool endpoint_allowed = slot && (*slot == 3 || *slot == 4);
  auto checked = Checks()
                     .require(slot.has_value(), "type")
                     .require(slot && parse_relayed_body(*slot, m.body).has_value(), "body")
                     .require(endpoint_allowed || (m.address == 0 && m.port == 0), "endpoint")
                     .srv(m.srv)
                     .nick(m.nick)
                     .result();
  if (!checked) return std::unexpected(checked.error());
  return Text().add(m.srv).add(m.code).add(m.nick).add(m.address).add(m.port).add(m.body).take();
}

Built write(const RelayFailure& m) {
  if (auto checked = Checks().srv(m.srv).nick(m.nick).nick(m.target).result(); !checked) {
    return std::unexpected(checked.error());
  }
  return Text().add(m.srv).add(m.code).add(m.nick).add(m.target).add(m.reason).take();
}

Built write(const ChannelText& m) { return write_channel_text(m, false); }
Built write(const ChannelEmote& m) { return write_channel_text(m, true); }

}  // namespace

std::expected<protocol::WireMessage, GuildEncodeError> encode_guild_message(const GuildMessage& message,
                                                                            std::size_t max_payload) {
  auto text = std::visit([](const auto& record) { return write(record); }, message);
  if (!text) return std::unexpected(text.error());
  const std::size_t limit = std::min(max_payload, kGuildMaxPayload);
  if (text->size() > limit) {
    return std::unexpected(GuildEncodeError{GuildEncodeErrorKind::PayloadTooLong, {}, text->size()});
  }
  return protocol::WireMessage{guild_message_type(message), protocol::Bytes::from_string(std::move(*text))};
}

namespace {
constexpr std::uint16_t kSearchResultFrameType = 9051;
constexpr std::uint16_t kPrivateMessageFrameType = 9030;
}  // namespace

bool append_guild_search_result_frame(std::string& out, std::string_view srv, std::uint32_t request_id,
                                      const SearchResultView& result) {
  if (!is_valid_guild_server_name(srv) || request_id == 0) return false;
  const std::size_t start = out.size();
  out.append(protocol::kFrameHeaderSize, '\0');
  const std::size_t payload = out.size();
  char id[16];
  const auto written = std::to_chars(id, id + sizeof id, request_id);
  out.append(srv).push_back(' ');
  out.append(id, written.ptr).push_back(' ');
  const std::size_t body = out.size();
  append_search_result(out, result);
  // What the peer parses must give back the record.
  const auto read_back = view_search_result(std::string_view(out).substr(body));
  if (!read_back || !(*read_back == result) ||
      !protocol::write_frame_header(out.data() + start, kSearchResultFrameType,
                                    out.size() - payload, kGuildMaxPayload)) {
    out.resize(start);
    return false;
  }
  return true;
}

std::optional<protocol::Bytes> frame_guild_private_message(std::string_view srv, std::string_view nick,
                                                           std::string_view target, std::string_view text) {
  if (!check_private_message(srv, nick, target)) return std::nullopt;
  const std::size_t length = srv.size() + nick.size() + target.size() + text.size() + 3;
  if (length > kGuildMaxPayload) return std::nullopt;
  protocol::FrameBuilder frame(length);
  frame.append(srv);
  frame.push_back(' ');
  frame.append(nick);
  frame.push_back(' ');
  frame.append(target);
  frame.push_back(' ');
  frame.append(text);
  auto framed = std::move(frame).finish_frame(kPrivateMessageFrameType, kGuildMaxPayload);
  if (!framed) return std::nullopt;
  return std::move(*framed);
}

}  // namespace korvane::guild
