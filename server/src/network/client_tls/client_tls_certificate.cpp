#include "network/client_tls/client_tls_certificate.hpp"

#include <array>
#include <optional>

#include "settings/sections/flag_sections.hpp"
#include "storage/db/settings_sections.hpp"
#include "base/json/record_reader.hpp"
#include "base/security/sealed_text.hpp"

namespace korvane::open_nap_tls {

namespace {

constexpr std::array kSelfSignedFields = {
    json::field<&StoredSelfSigned::certificate>("certificate"),
    json::field<&StoredSelfSigned::private_key>("privateKey"),
};
constexpr json::RecordSpec kSelfSignedSpec{"StoredSelfSigned", json::UnknownKeys::skip, kSelfSignedFields};

constexpr std::string_view kGenerationPrefix = "the self-signed certificate could not be generated: ";
constexpr std::string_view kStoragePrefix = "the self-signed certificate could not be stored: ";

SelfSignedCertificateError self_signed_storage(std::string detail) {
  return {SelfSignedCertificateError::Kind::Storage, std::move(detail)};
}

// The stored material, or none when the document, a sealed value or the pair does not read.
std::optional<ClientTlsMaterial> read_stored_self_signed(const security::ApplicationKey& key, std::string_view text) {
  auto document = json::read_stored<StoredSelfSigned>(text);
  if (!document) return std::nullopt;
  auto certificate = security::unseal_base64(key, document->certificate);
  auto private_key = security::unseal_base64(key, document->private_key);
  if (!certificate || !private_key) return std::nullopt;
  auto material = build_client_certified_key(certificate->expose().view(), *private_key);
  if (!material) return std::nullopt;
  return std::move(*material);
}

}  // namespace

const json::RecordSpec& record_spec(const StoredSelfSigned*) { return kSelfSignedSpec; }

std::string SelfSignedCertificateError::message() const {
  return std::string(kind == Kind::Generation ? kGenerationPrefix : kStoragePrefix) + detail;
}

std::expected<ClientTlsMaterial, SelfSignedCertificateError> load_or_create_client_tls_certificate(
    const db::MainDatabase& database, std::int64_t now, std::ostream& diagnostics) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(self_signed_storage(key.error().message()));
  auto connection = database.writer();
  if (!connection) return std::unexpected(self_signed_storage(connection.error().message()));
  auto stored = db::absent_when_no_row(db::read_settings_section_json(*connection, kSelfSignedSection));
  if (!stored) return std::unexpected(self_signed_storage(stored.error().message()));

  std::string_view reason;
  if (!*stored || !**stored) {
    reason = "missing";
  } else if (auto material = read_stored_self_signed(*key, ***stored); !material) {
    reason = "unreadable";
  } else if (now >= material->not_after) {
    reason = "expired";
  } else {
    return std::move(*material);
  }

  auto pair = generate_self_signed_certificate(now);
  if (!pair) return std::unexpected(SelfSignedCertificateError{SelfSignedCertificateError::Kind::Generation, pair.error()});
  StoredSelfSigned document;
  auto sealed_certificate = security::seal_base64(*key, pair->certificate_der);
  auto sealed_key = security::seal_base64(*key, pair->private_key_pkcs8.expose().view());
  if (!sealed_certificate) return std::unexpected(self_signed_storage(sealed_certificate.error().message()));
  if (!sealed_key) return std::unexpected(self_signed_storage(sealed_key.error().message()));
  document.certificate = std::move(*sealed_certificate);
  document.private_key = std::move(*sealed_key);
  auto text = json::write_json(document);
  if (!text) return std::unexpected(self_signed_storage("the document could not be written as JSON"));
  auto written = app_settings_sections::upsert_app_settings_section(*connection, kSelfSignedSection, *text,
                                                                     kSelfSignedUpdater);
  if (!written) return std::unexpected(self_signed_storage(db::StoreError(std::move(written.error())).message()));
  connection->give_back();

  auto material = build_client_certified_key(pair->certificate_der, pair->private_key_pkcs8);
  if (!material) {
    return std::unexpected(SelfSignedCertificateError{SelfSignedCertificateError::Kind::Generation,
                                                      "the generated key does not match the certificate"});
  }
  std::string line = "KORVANE_OPEN_NAP_TLS_SELF_SIGNED_CREATED reason=";
  line.append(reason).append(" fingerprint=").append(material->fingerprint).push_back('\n');
  diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
  diagnostics.flush();
  return std::move(*material);
}

}  // namespace korvane::open_nap_tls
