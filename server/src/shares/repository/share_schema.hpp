#pragma once
// The share database's schema: its file name, version, the eight statements the schema is
// identified by and their SHA-256 digest, built once and shared. Every statement on these tables
// takes its text from here, so what runs is what was hashed.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::shares {

inline constexpr std::string_view kShareDatabaseFileName = "shares.sqlite";
inline constexpr std::uint32_t kShareSchemaVersion = 13;

struct ShareSchema {
  // In digest order: the DDL, write and read the metadata row, insert one share, delete one
  // share, delete a session's shares, the search base, the browse of one session.
  std::array<std::string, 8> statements;
  std::uint32_t version = kShareSchemaVersion;
  std::array<std::uint8_t, 32> digest{};

  const std::string& ddl() const { return statements[0]; }
  const std::string& insert_metadata() const { return statements[1]; }
  const std::string& select_metadata() const { return statements[2]; }
  const std::string& insert_share() const { return statements[3]; }
  const std::string& delete_share() const { return statements[4]; }
  const std::string& delete_session_shares() const { return statements[5]; }
  const std::string& search_base() const { return statements[6]; }
  const std::string& browse_session() const { return statements[7]; }
};

// The counter table: created after the DDL, outside the statement set and its digest.
extern const std::string_view kShareCountsTable;

// SHA-256 over each statement's byte length (unsigned 64-bit, little-endian) followed by its bytes.
std::array<std::uint8_t, 32> share_schema_sha256(const std::array<std::string, 8>& statements);

// Builds the record (used once by share_schema_statements; tests build variants from it).
ShareSchema build_share_schema();
// The one shared record, built on first use.
std::shared_ptr<const ShareSchema> share_schema_statements();

}  // namespace korvane::shares
