#pragma once
// The request documents of the community families: the six level names, the periodic
// announcement, the login consent (the request form: nine keys, no accept-phrase list), the
// Open-Nap TLS switch, the login notice and the message of the day. Each refuses unknown keys
// and requires every key; the array form follows the key order. Pure.

#include <cstdint>
#include <string>

#include "base/json/record.hpp"
#include "settings/documents/runtime_sub_records.hpp"

namespace korvane::admin_settings_families {

// Exactly six names, in level order Leech, User, Moderator, Admin, Elite, Console.
struct LevelNamesDocument {
  open_nap_settings::RoleDisplayNames role_display_names;
};
const json::RecordSpec& record_spec(const LevelNamesDocument*);

struct AnnouncementDocument {
  bool enabled = false;
  std::uint16_t interval_days = 0;
  std::uint32_t max_deliveries = 0;
  std::string sender;
  std::string body;
};
const json::RecordSpec& record_spec(const AnnouncementDocument*);

// The consent family's request; the stored consent record is open_nap_settings::ConsentDocument.
struct ConsentDocument {
  bool enabled = false;
  std::string body;
  std::string accept_phrase;
  bool chat_block = false;
  bool transfer_block = false;
  bool mistype_ban_enabled = false;
  std::uint16_t mistype_ban_attempts = 0;
  std::uint16_t mistype_ban_hours = 0;
  std::uint16_t retention_days = 0;
};
const json::RecordSpec& record_spec(const ConsentDocument*);

struct OpenNapTlsDocument {
  bool enabled = false;
};
const json::RecordSpec& record_spec(const OpenNapTlsDocument*);

struct LoginNoticeDocument {
  bool enabled = false;
  std::string sender;
  std::string body;
};
const json::RecordSpec& record_spec(const LoginNoticeDocument*);

struct MotdDocument {
  std::string body;
};
const json::RecordSpec& record_spec(const MotdDocument*);

}  // namespace korvane::admin_settings_families
