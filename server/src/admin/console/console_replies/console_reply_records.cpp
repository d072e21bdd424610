#include "admin/console/console_replies/console_reply_records.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::console_replies {

using json::field;
using json::Presence;
using json::WriteRule;

const json::RecordSpec& record_spec(const ConsoleSessionRow*) {
  using R = ConsoleSessionRow;
  static constexpr std::array kFields = {
      field<&R::ip>("ip", Presence::optional_may_be_left_off, WriteRule::omit_when_absent),
      field<&R::connecting_port>("connectingPort"),
      field<&R::data_port>("dataPort"),
      field<&R::software>("software"),
      field<&R::login_at>("loginAt"),
  };
  static constexpr json::RecordSpec kSpec{"ConsoleSessionRow", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConsoleWhoisDocument*) {
  using R = ConsoleWhoisDocument;
  constexpr Presence kOptional = Presence::optional_may_be_left_off;
  constexpr WriteRule kOmit = WriteRule::omit_when_absent;
  static constexpr std::array kFields = {
      field<&R::online>("online"),
      field<&R::name>("name"),
      field<&R::level>("level"),
      field<&R::online_seconds>("onlineSeconds", kOptional, kOmit),
      field<&R::channels>("channels", kOptional, kOmit),
      field<&R::status>("status", kOptional, kOmit),
      field<&R::shared>("shared", kOptional, kOmit),
      field<&R::downloads>("downloads", kOptional, kOmit),
      field<&R::uploads>("uploads", kOptional, kOmit),
      field<&R::speed>("speed", kOptional, kOmit),
      field<&R::software>("software", kOptional, kOmit),
      field<&R::total_downloads>("totalDownloads", kOptional, kOmit),
      field<&R::total_uploads>("totalUploads", kOptional, kOmit),
      field<&R::ip>("ip", kOptional, kOmit),
      field<&R::connecting_port>("connectingPort", kOptional, kOmit),
      field<&R::data_port>("dataPort", kOptional, kOmit),
      field<&R::server>("server", kOptional, kOmit),
      field<&R::last_seen>("lastSeen", kOptional, kOmit),
      json::field_unless_default<&R::terminals>("terminals"),
  };
  static constexpr json::RecordSpec kSpec{"ConsoleWhoisDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConsoleMemberRow*) {
  using R = ConsoleMemberRow;
  static constexpr std::array kFields = {
      field<&R::username>("username"),
      field<&R::shared_files>("sharedFiles"),
      field<&R::link_speed>("linkSpeed"),
  };
  static constexpr json::RecordSpec kSpec{"ConsoleMemberRow", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

Serialized serialize_console_whois(const ConsoleWhoisDocument& document) { return json::write_json(document); }

Serialized serialize_console_session_row(const ConsoleSessionRow& row) { return json::write_json(row); }

Serialized serialize_console_member(const ConsoleMemberRow& member) { return json::write_json(member); }

Serialized serialize_console_members(std::string_view channel, std::span<const ConsoleMemberRow> members) {
  json::Writer writer;
  writer.begin_object();
  writer.key("channel");
  writer.string(channel);
  writer.key("members");
  writer.begin_array();
  for (const ConsoleMemberRow& member : members) json::Codec<ConsoleMemberRow>::write(writer, member);
  writer.end_array();
  writer.end_object();
  return writer.finish();
}

Serialized serialize_console_channels(std::span<const std::string> channels) {
  json::Writer writer;
  writer.begin_object();
  writer.key("channels");
  writer.begin_array();
  for (const std::string& channel : channels) writer.string(channel);
  writer.end_array();
  writer.end_object();
  return writer.finish();
}

bool ConsoleBrowseRows::add(std::uint64_t bitrate, std::string_view filename, std::uint64_t frequency,
                            std::uint64_t seconds, std::uint64_t size) {
  const std::size_t before = text_.size();
  // The keys are fixed, so each goes out with its punctuation in one append.
  text_ += count_ == 0 ? R"({"bitrate":)" : R"(,{"bitrate":)";
  json::append_unsigned(text_, bitrate);
  text_ += R"(,"filename":)";
  if (!json::append_string(text_, filename)) {
    text_.resize(before);
    return false;
  }
  text_ += R"(,"frequency":)";
  json::append_unsigned(text_, frequency);
  text_ += R"(,"seconds":)";
  json::append_unsigned(text_, seconds);
  text_ += R"(,"size":)";
  json::append_unsigned(text_, size);
  text_ += '}';
  ++count_;
  return true;
}

Serialized serialize_console_browse(bool complete, const ConsoleBrowseRows& files,
                                    const std::optional<std::string>& message) {
  json::Writer writer;
  writer.reserve(files.text().size() + 64 + (message ? message->size() * 2 : 0));
  writer.begin_object();
  writer.key("complete");
  writer.boolean(complete);
  writer.key("files");
  writer.begin_array();
  if (files.size() > 0) writer.raw(files.text());
  writer.end_array();
  writer.key("message");
  if (message) {
    writer.string(*message);
  } else {
    writer.null();
  }
  writer.end_object();
  return writer.finish();
}

void write_payload_size(json::Writer& writer, std::uint64_t size, std::uint64_t limit) {
  writer.begin_object();
  writer.key("size");
  writer.unsigned_int(size);
  writer.key("limit");
  writer.unsigned_int(limit);
  writer.end_object();
}

std::string serialize_payload_size(std::uint64_t size, std::uint64_t limit) {
  json::Writer writer;
  write_payload_size(writer, size, limit);
  // Numbers only: the text is always valid.
  return writer.finish().value_or(std::string());
}

}  // namespace korvane::console_replies
