// What the Dynvale client reads from the service and from its stored state: the Retry-After
// header, the UTC time text, the error body, and the stored link document, which must read back
// what it writes.

#include "base/json/record_reader.hpp"
#include "message_input.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/client/service_transport.hpp"
#include "storage/dynvale/dynvale_state_store.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(dynvale_retry_after) {
  (void)dynvale_client::parse_retry_after(as_text(data, size), 1738314300);
  return 0;
}

KORVANE_FUZZ_TARGET(dynvale_utc_timestamp) {
  const auto seconds = dynvale_client::parse_utc_timestamp(as_text(data, size));
  if (!seconds) return 0;
  require(dynvale_client::parse_utc_timestamp(dynvale_client::format_utc_timestamp(*seconds)) == seconds);
  return 0;
}

KORVANE_FUZZ_TARGET(dynvale_service_error_code) {
  const auto code = dynvale_client::parse_service_error_code(as_text(data, size));
  require(!code || (!code->empty() && code->size() <= 40));
  return 0;
}

KORVANE_FUZZ_TARGET(dynvale_stored_link) {
  const auto state = dynvale_store::decode_link_state(as_text(data, size));
  if (!state) return 0;
  const auto written = dynvale_store::encode_link_state(*state);
  require(written.has_value());
  const auto again = dynvale_store::decode_link_state(*written);
  require(again.has_value() && *again == *state);
  return 0;
}

}  // namespace korvane::fuzz
