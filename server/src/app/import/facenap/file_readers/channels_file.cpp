#include "app/import/facenap/file_readers/channels_file.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "app/import/facenap/crlf_lines.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "arguments.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"
#include "name_key.hpp"

namespace korvane::facenap {
namespace {

using ChannelKind = FaceNapChannelsErrorKind;
using ChannelField = FaceNapChannelField;

constexpr std::string_view kChannelsFile = "channels";
constexpr std::size_t kFaceNapChannelFields = 13;
constexpr std::size_t kSlavaNapChannelFields = 10;
constexpr std::size_t kNameLimit = 32;
constexpr std::string_view kAnyChannelPattern = "*";

bool is_address_pattern(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '*' || c == '?')) return false;
  }
  return true;
}

std::string any_address_or(std::string_view address) {
  if (address.empty() || address == "*.*" || address == "*.*.*" || address == "*.*.*.*") return std::string(kAnyChannelPattern);
  return std::string(address);
}

class ChannelLine {
 public:
  ChannelLine(std::vector<std::string_view> fields, std::uint64_t line) : fields_(std::move(fields)), line_(line) {}

  std::unexpected<FaceNapChannelsError> fail(ChannelKind kind, ChannelField field = ChannelField::Name) const {
    FaceNapChannelsError error{std::string(kChannelsFile), kind, line_};
    error.field = field;
    return std::unexpected(std::move(error));
  }

  std::string_view field(std::size_t position) const { return fields_[position - 1]; }

  std::expected<std::string, FaceNapChannelsError> text(std::size_t position) const {
    auto decoded = encoding::decode_cp932_text(field(position));
    if (!decoded) return fail(ChannelKind::NotCp932);
    return std::move(*decoded);
  }

  std::expected<bool, FaceNapChannelsError> flag(std::size_t position, ChannelField which) const {
    if (field(position) == "0") return false;
    if (field(position) == "1") return true;
    return fail(ChannelKind::InvalidValue, which);
  }

  // The decoded, non-empty entries of a list field.
  std::expected<std::vector<std::string>, FaceNapChannelsError> list(std::size_t position, ChannelField which) const {
    const std::string_view text = field(position);
    std::vector<std::string> entries;
    for (const auto& span : protocol::split_arguments(text)) {
      auto entry = encoding::decode_cp932_text(text.substr(span.start, span.size()));
      if (!entry) return fail(ChannelKind::InvalidValue, which);
      if (!entry->empty()) entries.push_back(std::move(*entry));
    }
    return entries;
  }

  std::uint64_t line() const { return line_; }

 private:
  std::vector<std::string_view> fields_;
  std::uint64_t line_;
};

std::vector<std::string> unique_bans(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    std::string normal = normalize_channel_ban_entry(entry);
    if (seen.insert(normal).second) kept.push_back(std::move(normal));
  }
  return kept;
}

std::vector<std::string> unique_names(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    std::string lowered = encoding::ascii_lowercase(entry);
    if (seen.insert(encoding::lowercase_chars(lowered)).second) kept.push_back(std::move(lowered));
  }
  return kept;
}

std::expected<std::string, FaceNapChannelsError> read_channel_message(std::string_view bytes, std::string_view file) {
  auto lines = split_facenap_lines(bytes, file);
  if (!lines) return std::unexpected(lines.error());
  std::vector<std::string> decoded;
  for (const auto& [number, text] : *lines) {
    auto line = encoding::decode_cp932_text(text);
    if (!line) return std::unexpected(FaceNapChannelsError{std::string(file), ChannelKind::NotCp932, number});
    decoded.push_back(std::move(*line));
  }
  while (!decoded.empty() && decoded.back().empty()) decoded.pop_back();
  std::string message;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (i > 0) message.push_back('\n');
    message += decoded[i];
  }
  return message;
}

std::expected<FaceNapChannelRecord, FaceNapChannelsError> read_channel_name(const ChannelLine& line) {
  FaceNapChannelRecord channel;
  channel.line = line.line();
  auto name = line.text(1);
  if (!name) return std::unexpected(name.error());
  if (name->empty() || name->size() > kNameLimit || name->find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
    return line.fail(ChannelKind::InvalidValue, ChannelField::Name);
  }
  channel.name = std::move(*name);
  return channel;
}

// The fields after the name and its duplicate check.
std::expected<void, FaceNapChannelsError> read_channel_fields(const ChannelLine& line, FaceNapLayout layout,
                                                              FaceNapChannelRecord& channel) {
  auto topic = line.text(2);
  if (!topic) return std::unexpected(topic.error());
  channel.topic = std::move(*topic);
  const auto limit = is_ascii_digits(line.field(3)) ? parse_plain_decimal(line.field(3)) : std::nullopt;
  if (!limit || *limit > 65535) return line.fail(ChannelKind::InvalidValue, ChannelField::MemberLimit);
  channel.member_limit = static_cast<std::uint16_t>(*limit);
  const std::string_view level = line.field(4);
  if (level.size() != 1 || level[0] < '0' || level[0] > '4') return line.fail(ChannelKind::InvalidValue, ChannelField::Level);
  channel.level = static_cast<std::uint8_t>(level[0] - '0');
  const struct {
    std::size_t position;
    ChannelField field;
    bool FaceNapChannelRecord::*member;
  } flags[] = {{5, ChannelField::Moderated, &FaceNapChannelRecord::moderated},
               {6, ChannelField::Private, &FaceNapChannelRecord::is_private},
               {7, ChannelField::TopicChangeable, &FaceNapChannelRecord::topic_changeable}};
  for (const auto& f : flags) {
    const auto value = line.flag(f.position, f.field);
    if (!value) return std::unexpected(value.error());
    channel.*f.member = *value;
  }
  auto bans = line.list(8, ChannelField::Bans);
  if (!bans) return std::unexpected(bans.error());
  channel.bans = unique_bans(std::move(*bans));
  auto operators = line.list(9, ChannelField::Operators);
  if (!operators) return std::unexpected(operators.error());
  channel.operators = unique_names(std::move(*operators));
  auto voices = line.list(10, ChannelField::Voices);
  if (!voices) return std::unexpected(voices.error());
  channel.voices = unique_names(std::move(*voices));
  if (layout == FaceNapLayout::FaceNap) {
    const auto anonymous = line.flag(11, ChannelField::Anonymous);
    if (!anonymous) return std::unexpected(anonymous.error());
    channel.anonymous = *anonymous;
    if (line.field(12) != "0") return line.fail(ChannelKind::UnsupportedCount, ChannelField::Count);
    auto label = line.text(13);
    if (!label) return std::unexpected(label.error());
    channel.anonymous_label = std::move(*label);
  }
  return {};
}

std::string problem_text(const FaceNapChannelsError& error) {
  switch (error.kind) {
    case ChannelKind::BareLineFeed: return "has a line feed without a carriage return";
    case ChannelKind::StrayCarriageReturn: return "has a stray carriage return";
    case ChannelKind::NulCharacter: return "has a NUL character";
    case ChannelKind::NotCp932: return "is not valid CP932";
    case ChannelKind::FieldCount: return fmt::format("has {} fields (10 or 13 are read)", error.found);
    case ChannelKind::MixedLayout:
      return fmt::format("has {} fields but line {} has {}", error.found, error.first_line, error.expected);
    case ChannelKind::InvalidValue: return fmt::format("has an invalid {}", channel_field_id(error.field));
    case ChannelKind::UnsupportedCount: return "has a count other than 0";
    case ChannelKind::DuplicateChannel: return fmt::format("repeats the channel of line {}", error.first_line);
  }
  return {};
}

}  // namespace

std::string_view channel_field_id(FaceNapChannelField field) {
  switch (field) {
    case ChannelField::Name: return "name";
    case ChannelField::MemberLimit: return "member-limit";
    case ChannelField::Level: return "level";
    case ChannelField::Moderated: return "moderated";
    case ChannelField::Private: return "private";
    case ChannelField::TopicChangeable: return "topic-changeable";
    case ChannelField::Bans: return "bans";
    case ChannelField::Operators: return "operators";
    case ChannelField::Voices: return "voices";
    case ChannelField::Anonymous: return "anonymous";
    case ChannelField::Count: return "count";
  }
  return "name";
}

std::string_view channels_error_reason_id(FaceNapChannelsErrorKind kind) {
  switch (kind) {
    case ChannelKind::BareLineFeed: return "bare-lf";
    case ChannelKind::StrayCarriageReturn: return "stray-cr";
    case ChannelKind::NulCharacter: return "nul";
    case ChannelKind::NotCp932: return "not-cp932";
    case ChannelKind::FieldCount: return "field-count";
    case ChannelKind::MixedLayout: return "mixed-layout";
    case ChannelKind::InvalidValue: return "invalid-value";
    case ChannelKind::UnsupportedCount: return "unsupported-count";
    case ChannelKind::DuplicateChannel: return "duplicate-channel";
  }
  return "not-cp932";
}

std::string channels_error_text(const FaceNapChannelsError& error) {
  return fmt::format("FaceNap {} line {} {}", error.file, error.line, problem_text(error));
}

std::expected<std::vector<std::pair<std::uint64_t, std::string_view>>, FaceNapChannelsError> split_facenap_lines(
    std::string_view bytes, std::string_view file) {
  std::vector<std::pair<std::uint64_t, std::string_view>> lines;
  CrlfLines cutter(bytes);
  while (const auto line = cutter.next()) {
    std::optional<ChannelKind> kind;
    switch (line->fault) {
      case LineFault::None: break;
      case LineFault::BareLineFeed: kind = ChannelKind::BareLineFeed; break;
      case LineFault::StrayCarriageReturn: kind = ChannelKind::StrayCarriageReturn; break;
      case LineFault::NulCharacter: kind = ChannelKind::NulCharacter; break;
    }
    if (kind) return std::unexpected(FaceNapChannelsError{std::string(file), *kind, line->number});
    lines.emplace_back(line->number, line->text);
  }
  return lines;
}

std::expected<FaceNapChannelsFile, FaceNapChannelsError> parse_facenap_channels(
    std::string_view bytes, const std::map<std::string, std::string>& message_files) {
  auto lines = split_facenap_lines(bytes, kChannelsFile);
  if (!lines) return std::unexpected(lines.error());
  FaceNapChannelsFile result;
  std::uint64_t first_data_line = 0;
  std::unordered_map<std::string, std::uint64_t> names;
  std::unordered_set<std::string> used_files;
  for (const auto& [number, text] : *lines) {
    auto fields = split_facenap_fields(text);
    if (fields.empty() || fields[0] == ";") continue;
    const std::size_t count = fields.size();
    const ChannelLine line(std::move(fields), number);
    if (count != kFaceNapChannelFields && count != kSlavaNapChannelFields) {
      FaceNapChannelsError error{std::string(kChannelsFile), ChannelKind::FieldCount, number, count};
      return std::unexpected(std::move(error));
    }
    const FaceNapLayout layout = count == kFaceNapChannelFields ? FaceNapLayout::FaceNap : FaceNapLayout::SlavaNap;
    if (result.layout == FaceNapLayout::None) {
      result.layout = layout;
      first_data_line = number;
    } else if (layout != result.layout) {
      const std::uint64_t expected = result.layout == FaceNapLayout::FaceNap ? kFaceNapChannelFields : kSlavaNapChannelFields;
      return std::unexpected(
          FaceNapChannelsError{std::string(kChannelsFile), ChannelKind::MixedLayout, number, count, first_data_line, expected});
    }
    auto channel = read_channel_name(line);
    if (!channel) return std::unexpected(channel.error());
    const auto [earlier, inserted] = names.try_emplace(encoding::ascii_lowercase(channel->name), number);
    if (!inserted) {
      FaceNapChannelsError error{std::string(kChannelsFile), ChannelKind::DuplicateChannel, number};
      error.first_line = earlier->second;
      return std::unexpected(std::move(error));
    }
    if (auto read = read_channel_fields(line, layout, *channel); !read) return std::unexpected(read.error());
    const std::string file = std::string(kChannelMotdPrefix) + channel->name;
    if (const auto found = message_files.find(file); found != message_files.end()) {
      auto message = read_channel_message(found->second, file);
      if (!message) return std::unexpected(message.error());
      channel->message = std::move(*message);
      used_files.insert(file);
    }
    result.channels.push_back(std::move(*channel));
  }
  for (const auto& [file, bytes] : message_files) {
    if (!used_files.contains(file)) result.unused_message_files.push_back(file);
  }
  return result;
}

std::string normalize_channel_ban_entry(std::string_view entry) {
  const std::string lowered = encoding::ascii_lowercase(entry);
  std::string_view user;
  std::string_view address;
  if (const std::size_t bang = lowered.find('!'); bang != std::string::npos) {
    user = std::string_view(lowered).substr(0, bang);
    address = std::string_view(lowered).substr(bang + 1);
  } else if (is_address_pattern(lowered)) {
    address = lowered;
  } else {
    user = lowered;
  }
  std::string normal = user.empty() ? std::string(kAnyChannelPattern) : std::string(user);
  normal.push_back('!');
  normal += any_address_or(address);
  return normal;
}

}  // namespace korvane::facenap
