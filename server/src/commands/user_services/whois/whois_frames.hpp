#pragma once
// The frames of a user lookup: the whois answer of an online user (604), the answer for a
// registered user who is not online (605) and the one-line lookup answer (10121), with the
// client-software class that picks how a whois shows the shared size. Pure; every text is
// encoded for the requester (UTF-8 or strict CP932), and a text that cannot be encoded, or a
// payload over the frame limit, gives no frame at all.
//
// A double quote inside a quoted field would end the field early and let the target's own text
// forge the fields after it, so quoted fields carry a grave accent in its place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

namespace korvane::user_services {

enum class ClientSoftwareClass : std::uint8_t { Napchan = 0, Utatane = 1, Other = 2 };

// Lower-cases the ASCII letters, blanks every byte outside printable ASCII, trims, and looks at
// the first seven bytes of a text longer than six: "napchan" or "utatane", else Other.
ClientSoftwareClass classify_client_software(std::string_view client);

// A quoted field's text with every '"' replaced by '`'.
std::string quoted_field_text(std::string_view text);

// The values of one 604. Texts are plain UTF-8 except `nickname`, the bytes as the request
// carried them.
struct WhoisFields {
  std::string_view nickname;
  std::string level_text;  // the level's display name followed by its suffix
  std::uint64_t online_seconds = 0;
  std::vector<std::string> channels;
  std::string status;
  std::uint64_t shared = 0;
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint8_t link_type = 0;
  std::string client;
  // The extended form (a Moderator or above, or a user asking about himself).
  bool extended = false;
  std::uint64_t total_downloads = 0;
  std::uint64_t total_uploads = 0;
  std::string address;
  std::string port;
  std::string data_port;
  std::string mail_host;  // the text after "anon@"
  std::string server;     // the last field
};

// The channel field: each name followed by one space.
std::string join_whois_channels(const std::vector<std::string>& channels);

std::optional<protocol::Bytes> build_whois_response(const WhoisFields& fields, bool utf8, std::size_t max_payload);

// 605: the nickname as received, the quoted level display name and the account's time value.
std::optional<protocol::Bytes> build_offline_whois_response(std::string_view nickname, std::string_view level_name,
                                                            std::uint64_t time_value, bool utf8,
                                                            std::size_t max_payload);

// 10121: name, IPv4 address number (0 when not shown), server name, time value, quoted client.
struct WhowasFields {
  std::string name;
  std::uint64_t address = 0;
  std::string server;
  std::uint64_t time_value = 0;
  std::string client;
};
std::optional<protocol::Bytes> build_whowas_response(const WhowasFields& fields, bool utf8, std::size_t max_payload);

}  // namespace korvane::user_services
