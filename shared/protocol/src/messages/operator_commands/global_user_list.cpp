#include "messages/operator_commands/global_user_list.hpp"

#include <array>
#include <charconv>

#include "cp932.hpp"
#include "messages/message_decoding.hpp"
#include "messages/message_encoding.hpp"
#include "name_key.hpp"
#include "utf8.hpp"

namespace korvane::protocol {
namespace {

using Query = GlobalUserListQuery;

// The flags an option word sets, by position in kFlagMembers.
constexpr std::array<bool Query::*, 11> kFlagMembers = {
    &Query::console,  &Query::elite,       &Query::admin,       &Query::moderator,
    &Query::user,     &Query::leech,       &Query::cloaked,     &Query::not_sharing,
    &Query::show_shared, &Query::show_client, &Query::show_server};

enum Flag : std::uint16_t {
  kConsole = 1 << 0,
  kElite = 1 << 1,
  kAdmin = 1 << 2,
  kModerator = 1 << 3,
  kUser = 1 << 4,
  kLeech = 1 << 5,
  kCloaked = 1 << 6,
  kNotSharing = 1 << 7,
  kShowShared = 1 << 8,
  kShowClient = 1 << 9,
  kShowServer = 1 << 10,
};

enum class Value { None, ClientFilter, AddressPattern };

struct OptionWord {
  std::string_view word;
  Value value;
  std::uint16_t flags;
};

constexpr std::array<OptionWord, 32> kOptionWords = {{
    {"-client", Value::ClientFilter, 0},
    {"-software", Value::ClientFilter, 0},
    {"i", Value::AddressPattern, 0},
    {"-ip", Value::AddressPattern, 0},
    {"c", Value::None, kConsole},
    {"-c", Value::None, kConsole},
    {"-console", Value::None, kConsole},
    {"-mods", Value::None, kConsole | kElite | kAdmin | kModerator},
    {"e", Value::None, kElite},
    {"-e", Value::None, kElite},
    {"-elite", Value::None, kElite},
    {"a", Value::None, kAdmin},
    {"-a", Value::None, kAdmin},
    {"-admin", Value::None, kAdmin},
    {"-administrator", Value::None, kAdmin},
    {"m", Value::None, kModerator},
    {"-m", Value::None, kModerator},
    {"-mod", Value::None, kModerator},
    {"-moderator", Value::None, kModerator},
    {"u", Value::None, kUser},
    {"-u", Value::None, kUser},
    {"-user", Value::None, kUser},
    {"l", Value::None, kLeech},
    {"-l", Value::None, kLeech},
    {"-leech", Value::None, kLeech},
    {"-cl", Value::None, kCloaked},
    {"-cloak", Value::None, kCloaked},
    {"-notshare", Value::None, kNotSharing},
    {"-showshared", Value::None, kShowShared},
    {"-showclient", Value::None, kShowClient},
    {"-showsoftware", Value::None, kShowClient},
    {"-showserver", Value::None, kShowServer},
}};

const OptionWord* find_option(std::string_view word) {
  for (const auto& option : kOptionWords) {
    if (option.word == word) return &option;
  }
  return nullptr;
}

// The payload lower-cased in its own encoding, or none when it is not valid text there or
// the lower-case form cannot be written back.
std::optional<std::string> lowercase_payload(std::string_view payload, bool utf8) {
  if (utf8) {
    if (!encoding::is_valid_utf8(payload)) return std::nullopt;
    return encoding::lowercase_chars(payload);
  }
  const auto text = encoding::decode_cp932_text(payload);
  if (!text) return std::nullopt;
  auto encoded = encoding::encode_cp932_text(encoding::lowercase_chars(*text));
  if (!encoded) return std::nullopt;
  return std::move(*encoded);
}

void append_fixed_2(std::string& out, double value) {
  if (value == 0) value = 0;  // no "-0.00"
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (result.ec == std::errc()) {
    out.append(buffer, static_cast<std::size_t>(result.ptr - buffer));
  } else {
    out.append("0.00");  // only a value too wide for the buffer gets here
  }
}

}  // namespace

Decoded<GlobalUserListQuery> decode_global_user_list_query(const WireMessage& message,
                                                           bool utf8) {
  if (message.type != kGlobalUserListType) return NotThisMessage{};
  auto lowered = lowercase_payload(message.payload.view(), utf8);
  if (!lowered) return Refused{};
  const Arguments arguments(Bytes::from_string(std::move(*lowered)));
  Query query;
  if (arguments.size() > 0) query.server_pattern = arguments[0];
  if (arguments.size() < 2) return query;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto* option = find_option(arguments[i].view());
    if (option == nullptr) continue;
    if (option->value != Value::None) {
      if (i + 1 == arguments.size()) continue;
      ++i;
      if (option->value == Value::ClientFilter) {
        query.client_filter = arguments[i];
      } else {
        query.address_pattern = arguments[i];
      }
      continue;
    }
    for (std::size_t bit = 0; bit < kFlagMembers.size(); ++bit) {
      if (option->flags & (1u << bit)) query.*kFlagMembers[bit] = true;
    }
  }
  return query;
}

std::string build_global_user_list_entry(std::string_view name, std::string_view address,
                                         std::optional<std::uint64_t> number,
                                         std::optional<std::string_view> first_text,
                                         std::optional<std::string_view> second_text) {
  std::string payload = join_fields({Field::text(name), Field::text(address)});
  if (number) payload += " " + join_fields({Field::number(*number)});
  for (const auto& text : {first_text, second_text}) {
    if (text) payload += " " + join_fields({Field::wire_argument(*text)});
  }
  return payload;
}

std::expected<Bytes, FrameError> encode_global_user_list_end(std::size_t max_payload) {
  return bytes_frame(kGlobalUserListType, {}, max_payload);
}

Decoded<RegisterUser> decode_register_user(const WireMessage& message) {
  return decode_arguments(message, kRegisterUserType, 1, [](const Arguments& a) {
    // The payload copy comes first: taking the password wipes it from the payload.
    RegisterUser record{a[0], std::nullopt, std::nullopt, std::nullopt,
                        SecretBytes(a.payload().view())};
    if (a.size() > 2) record.email = a[2];
    if (a.size() > 3) record.level = a[3];
    if (a.size() > 1) record.password = SecretBytes::take_from(a[1]);
    return record;
  });
}

Decoded<Linked<RegisterUser>> decode_linked_register_user(const WireMessage& message) {
  return decode_linked(message, {kRegisterUserType}, OriginSplit::FirstArgument,
                       decode_register_user);
}

std::string format_stats_fields_line(const ServerUsageStats& stats) {
  std::string line = join_fields({
      Field::number(stats.local_users),
      Field::number(stats.snapshot_counter),
      Field::signed_number(stats.users),
      Field::signed_number(stats.files),
      Field::signed_number(stats.shared_gib),
      Field::number(stats.channels),
      Field::number(stats.context_value),
      Field::number(stats.uptime_seconds),
      Field::number(stats.zero),
      Field::number(stats.extra_count),
  });
  for (const double value : {stats.first_traffic_kib_per_second,
                             stats.second_traffic_kib_per_second, stats.per_second}) {
    line.push_back(' ');
    append_fixed_2(line, value);
  }
  line += " " + join_fields({Field::number(stats.first_traffic_total),
                             Field::number(stats.second_traffic_total), Field::text("0")});
  return line;
}

std::expected<Bytes, FrameError> encode_server_usage_stats(const ServerUsageStats& stats,
                                                           std::size_t max_payload) {
  return bytes_frame(kServerUsageStatsType, format_stats_fields_line(stats), max_payload);
}

std::expected<Bytes, FrameError> encode_software_stats_entry(std::string_view software,
                                                             std::uint64_t users,
                                                             std::size_t max_payload) {
  return fields_frame(kSoftwareStatsType, {Field::wire_argument(software), Field::number(users)},
                      max_payload);
}

std::expected<Bytes, FrameError> encode_software_stats_end(std::size_t max_payload) {
  return bytes_frame(kSoftwareStatsType, {}, max_payload);
}

Decoded<Bytes> decode_set_remote_variable(const WireMessage& message) {
  return decode_whole_payload(message, kSetRemoteVariableType);
}

}  // namespace korvane::protocol
