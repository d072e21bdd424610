#include "shares/repository/share_schema.hpp"

#include <openssl/evp.h>

namespace korvane::shares {
namespace {

constexpr std::array<std::string_view, 8> kShareDdlStatements = {
    "CREATE TABLE share_schema_metadata (singleton_id INTEGER PRIMARY KEY CHECK(singleton_id=1), schema_version "
    "INTEGER NOT NULL CHECK(typeof(schema_version)='integer' AND schema_version BETWEEN 0 AND 4294967295), "
    "schema_sha256 BLOB NOT NULL CHECK(typeof(schema_sha256)='blob' AND length(schema_sha256)=32))",
    "CREATE TABLE share_sessions (session_key INTEGER PRIMARY KEY, session_instance BLOB NOT NULL, "
    "session_generation BLOB NOT NULL CHECK(length(session_generation)=8), owner_key BLOB NOT NULL, "
    "UNIQUE(session_instance, session_generation))",
    "CREATE INDEX share_sessions_by_owner ON share_sessions(owner_key)",
    "CREATE TABLE shares (created_sequence INTEGER PRIMARY KEY, session_key INTEGER NOT NULL REFERENCES "
    "share_sessions(session_key), filename_hash INTEGER NOT NULL, filename TEXT NOT NULL, size INTEGER NOT NULL "
    "CHECK(size BETWEEN 0 AND 9223372036854775807), media_class INTEGER NOT NULL, bitrate INTEGER CHECK(bitrate "
    "BETWEEN 0 AND 2147483647), frequency INTEGER CHECK(frequency BETWEEN 0 AND 2147483647), duration INTEGER "
    "CHECK(duration BETWEEN 0 AND 2147483647), counted INTEGER NOT NULL DEFAULT 1 CHECK(counted IN (0, 1)), "
    "duplicate INTEGER NOT NULL DEFAULT 0 CHECK(duplicate IN (0, 1)), root BLOB CHECK(root IS NULL OR "
    "(typeof(root)='blob' AND length(root)=32)))",
    "CREATE INDEX shares_by_name ON shares(session_key, filename_hash)",
    "CREATE INDEX shares_browse_order ON shares(session_key, created_sequence)",
    "CREATE INDEX shares_by_root ON shares(root) WHERE root IS NOT NULL",
    "CREATE INDEX shares_rooted ON shares(session_key, root) WHERE root IS NOT NULL",
};

std::string share_schema_ddl() {
  std::string ddl;
  for (auto statement : kShareDdlStatements) {
    if (!ddl.empty()) ddl += ' ';
    ddl += statement;
    ddl += ';';
  }
  return ddl;
}

}  // namespace

const std::string_view kShareCountsTable =
    "CREATE TABLE share_counts (session_instance BLOB NOT NULL, session_generation BLOB NOT NULL "
    "CHECK(length(session_generation)=8), files INTEGER NOT NULL CHECK(files >= 0), bytes INTEGER NOT NULL "
    "CHECK(bytes >= 0), updated_at_ms INTEGER NOT NULL, duplicate_files INTEGER NOT NULL DEFAULT 0 "
    "CHECK(duplicate_files >= 0), duplicate_bytes INTEGER NOT NULL DEFAULT 0 CHECK(duplicate_bytes >= 0), "
    "PRIMARY KEY(session_instance, session_generation)) WITHOUT ROWID;";

std::array<std::uint8_t, 32> share_schema_sha256(const std::array<std::string, 8>& statements) {
  std::array<std::uint8_t, 32> digest{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // A failure of the digest itself leaves the zero digest, which no stored file carries.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return digest;
  for (const auto& statement : statements) {
    std::uint64_t length = statement.size();
    std::array<std::uint8_t, 8> prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(length >> (8 * i));
    EVP_DigestUpdate(context.get(), prefix.data(), prefix.size());
    EVP_DigestUpdate(context.get(), statement.data(), statement.size());
  }
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &written) != 1 || written != digest.size()) digest = {};
  return digest;
}

ShareSchema build_share_schema() {
  ShareSchema schema;
  schema.statements = {
      share_schema_ddl(),
      "INSERT INTO share_schema_metadata (singleton_id, schema_version, schema_sha256) VALUES (1, ?1, ?2)",
      "SELECT singleton_id, schema_version, schema_sha256 FROM share_schema_metadata ORDER BY singleton_id",
      "INSERT INTO shares (session_key, filename_hash, filename, size, media_class, bitrate, frequency, duration, "
      "counted) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      "DELETE FROM shares WHERE created_sequence=?1",
      "DELETE FROM shares WHERE session_key=?1",
      "SELECT s.created_sequence, ss.session_instance, ss.session_generation, s.filename, s.size, s.media_class, "
      "s.bitrate, s.frequency, s.duration, s.root FROM shares AS s JOIN share_sessions AS ss ON "
      "ss.session_key=s.session_key WHERE s.created_sequence<=?1 AND ss.owner_key<>?2 AND s.counted=1 AND "
      "s.duplicate=0",
      "SELECT s.created_sequence, s.filename, s.size, s.media_class, s.bitrate, s.frequency, s.duration FROM "
      "share_sessions AS ss JOIN shares AS s ON s.session_key=ss.session_key WHERE ss.session_instance=?1 AND "
      "ss.session_generation=?2 AND s.counted=1 AND s.duplicate=0 ORDER BY s.created_sequence",
  };
  schema.version = kShareSchemaVersion;
  schema.digest = share_schema_sha256(schema.statements);
  return schema;
}

std::shared_ptr<const ShareSchema> share_schema_statements() {
  static const std::shared_ptr<const ShareSchema> schema = std::make_shared<const ShareSchema>(build_share_schema());
  return schema;
}

}  // namespace korvane::shares
