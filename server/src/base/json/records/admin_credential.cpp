#include "base/json/records/admin_credential.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::json {

namespace {

constexpr std::array kCredentialFields = {
    field<&StoredAdminCredential::username>("username"),
    field<&StoredAdminCredential::password_hash>("passwordHash"),
};

constexpr RecordSpec kCredentialSpec{"StoredAdminCredential", UnknownKeys::skip, kCredentialFields};

}  // namespace

const RecordSpec& record_spec(const StoredAdminCredential*) { return kCredentialSpec; }

std::expected<StoredAdminCredential, ReadError> read_stored_admin_credential(
    std::string_view json) {
  return read_stored<StoredAdminCredential>(json);
}

std::expected<std::string, WriteError> serialize_stored_admin_credential(
    const StoredAdminCredential& credential) {
  return write_json(credential);
}

}  // namespace korvane::json
