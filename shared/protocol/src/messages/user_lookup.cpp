#include "messages/user_lookup.hpp"

#include <string>

#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"

namespace korvane::protocol {
namespace {

constexpr std::int64_t kBytesPerGib = 1073741824;

Decoded<Bytes> decode_lookup(const WireMessage& message, std::uint16_t type) {
  return decode_arguments(message, type, 1,
                          [](const Arguments& arguments) { return arguments.payload(); });
}

}  // namespace

Decoded<Bytes> decode_whois_request(const WireMessage& message) {
  return decode_lookup(message, kWhoisRequestType);
}

Decoded<Bytes> decode_user_lookup_request(const WireMessage& message) {
  return decode_lookup(message, kUserLookupType);
}

std::expected<Bytes, FrameError> encode_server_stats(std::int32_t users, std::int32_t files,
                                                     std::int64_t total_bytes,
                                                     std::size_t max_payload) {
  return fields_frame(kServerStatsType,
                      {Field::signed_number(users), Field::signed_number(files),
                       Field::signed_number(total_bytes / kBytesPerGib)},
                      max_payload);
}

WireMessage encode_whois_response(const WhoisResponse& r) {
  const std::initializer_list<Field> base = {
      Field::text(r.name),          Field::quoted(r.level),   Field::number(r.online_seconds),
      Field::quoted(r.channels),    Field::quoted(r.state),   Field::number(r.shared),
      Field::number(r.downloads),   Field::number(r.uploads), Field::number(r.link_speed),
      Field::quoted(r.client)};
  if (!r.extended) return fields_message(kWhoisResponseType, base);
  const auto& e = *r.extended;
  const std::initializer_list<Field> extension = {
      Field::number(e.total_downloads), Field::number(e.total_uploads), Field::text(e.texts[0]),
      Field::text(e.texts[1]),          Field::text(e.texts[2]),        Field::text(e.texts[3]),
      Field::text(e.texts[4])};
  FrameBuilder builder(joined_size(base) + 1 + joined_size(extension));
  append_fields(builder, base);
  builder.push_back(' ');
  append_fields(builder, extension);
  return std::move(builder).finish_message(kWhoisResponseType);
}

WireMessage encode_whowas_response(std::string_view name, std::string_view level,
                                   std::uint64_t time_value) {
  return fields_message(kWhowasResponseType,
                        {Field::text(name), Field::quoted(level), Field::number(time_value)});
}

WireMessage encode_user_lookup_reply(std::string_view name, std::uint64_t address,
                                 std::string_view server, std::uint64_t time_value,
                                 std::string_view client) {
  return fields_message(kUserLookupType,
                        {Field::text(name), Field::number(address), Field::text(server),
                         Field::number(time_value), Field::quoted(client)});
}

}  // namespace korvane::protocol
