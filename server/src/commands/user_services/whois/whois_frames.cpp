#include "commands/user_services/whois/whois_frames.hpp"

#include <utility>

#include "frame.hpp"
#include "messages/user_lookup.hpp"
#include "wire_text.hpp"

namespace korvane::user_services {
namespace {

// The first seven bytes that name a client family.
constexpr std::size_t kClientFamilyPrefix = 7;

std::optional<protocol::Bytes> framed_lookup(const protocol::WireMessage& message, std::size_t max_payload) {
  auto frame = protocol::encode_frame(message, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

ClientSoftwareClass classify_client_software(std::string_view client) {
  std::string text(client);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      c = static_cast<char>(byte - 'A' + 'a');
    } else if (byte < 0x20 || byte > 0x7E) {
      c = ' ';
    }
  }
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return ClientSoftwareClass::Other;
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  const std::string_view trimmed = std::string_view(text).substr(first, last - first + 1);
  if (trimmed.size() <= kClientFamilyPrefix - 1) return ClientSoftwareClass::Other;
  const std::string_view family = trimmed.substr(0, kClientFamilyPrefix);
  if (family == "napchan") return ClientSoftwareClass::Napchan;
  if (family == "utatane") return ClientSoftwareClass::Utatane;
  return ClientSoftwareClass::Other;
}

std::string quoted_field_text(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    if (c == '"') c = '`';
  }
  return safe;
}

std::string join_whois_channels(const std::vector<std::string>& channels) {
  std::string joined;
  for (const auto& channel : channels) {
    joined += channel;
    joined.push_back(' ');
  }
  return joined;
}

std::optional<protocol::Bytes> build_whois_response(const WhoisFields& fields, bool utf8, std::size_t max_payload) {
  const auto encode = [utf8](std::string_view text) { return protocol::encode_client_text_owned(text, utf8); };
  const auto level = encode(quoted_field_text(fields.level_text));
  const auto channels = encode(quoted_field_text(join_whois_channels(fields.channels)));
  const auto status = encode(quoted_field_text(fields.status));
  const auto client = encode(quoted_field_text(fields.client));
  const auto address = encode(fields.address);
  const auto port = encode(fields.port);
  const auto data_port = encode(fields.data_port);
  const auto mail = encode("anon@" + fields.mail_host);
  const auto server = encode(fields.server);
  if (!level || !channels || !status || !client || !address || !port || !data_port || !mail || !server) {
    return std::nullopt;
  }
  protocol::WhoisResponse response{.name = fields.nickname,
                                   .level = *level,
                                   .online_seconds = fields.online_seconds,
                                   .channels = *channels,
                                   .state = *status,
                                   .shared = fields.shared,
                                   .downloads = fields.downloads,
                                   .uploads = fields.uploads,
                                   .link_speed = fields.link_type,
                                   .client = *client};
  if (fields.extended) {
    response.extended = protocol::WhoisResponse::Extended{
        .total_downloads = fields.total_downloads,
        .total_uploads = fields.total_uploads,
        .texts = {*address, *port, *data_port, *mail, *server}};
  }
  return framed_lookup(protocol::encode_whois_response(response), max_payload);
}

std::optional<protocol::Bytes> build_offline_whois_response(std::string_view nickname, std::string_view level_name,
                                                            std::uint64_t time_value, bool utf8,
                                                            std::size_t max_payload) {
  const auto level = protocol::encode_client_text_owned(quoted_field_text(level_name), utf8);
  if (!level) return std::nullopt;
  return framed_lookup(protocol::encode_whowas_response(nickname, *level, time_value), max_payload);
}

std::optional<protocol::Bytes> build_whowas_response(const WhowasFields& fields, bool utf8, std::size_t max_payload) {
  const auto name = protocol::encode_client_text_owned(fields.name, utf8);
  const auto server = protocol::encode_client_text_owned(fields.server, utf8);
  const auto client = protocol::encode_client_text_owned(quoted_field_text(fields.client), utf8);
  if (!name || !server || !client) return std::nullopt;
  return framed_lookup(protocol::encode_user_lookup_reply(*name, fields.address, *server, fields.time_value, *client),
                       max_payload);
}

}  // namespace korvane::user_services
