// What the client port's TLS reads back from its settings section: the stored self-signed
// document and the strict Base64 of its sealed values. Both must read back what they write.

#include "base/json/record_reader.hpp"
#include "message_input.hpp"
#include "network/client_tls/client_tls_certificate.hpp"
#include "base64.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(json_stored_self_signed) {
  const auto record = json::read_stored<open_nap_tls::StoredSelfSigned>(as_text(data, size));
  if (!record) return 0;
  const auto written = json::write_json(*record);
  require(written.has_value());
  const auto again = json::read_stored<open_nap_tls::StoredSelfSigned>(*written);
  require(again.has_value() && *again == *record);
  return 0;
}

KORVANE_FUZZ_TARGET(sealed_base64) {
  const auto text = as_text(data, size);
  if (const auto bytes = encoding::decode_base64(text)) {
    require(encoding::encode_base64(*bytes) == text);
  }
  const auto encoded = encoding::encode_base64(text);
  const auto decoded = encoding::decode_base64(encoded);
  require(decoded.has_value() && *decoded == text);
  return 0;
}

}  // namespace korvane::fuzz
