#include "network/dynvale_link/account/registration_poll.hpp"

#include <array>

#include "base/json/record_reader.hpp"
#include "network/dynvale_link/account/credentials.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "network/dynvale_link/client/dynvale_texts.hpp"
#include "network/dynvale_link/client/service_request.hpp"
#include "utf8.hpp"

namespace korvane::dynvale_account {
namespace {

constexpr std::uint64_t kShortestDelay = 10;
// Without an answer the registration is given up this long after it expired.
constexpr std::int64_t kUnreachableGrace = 3600;

// The 200 reply of a poll.
struct RegistrationPoll {
  std::string status;
  std::optional<std::string> email;
  std::optional<std::string> reason;
  bool delivered = false;
  std::optional<dynvale_client::SealedPassword> sealed_password;
};
const json::RecordSpec& record_spec(const RegistrationPoll*) {
  using json::Presence;
  static constexpr std::array kFields = {
      json::field<&RegistrationPoll::status>("status"),
      json::field<&RegistrationPoll::email>("email", Presence::optional_may_be_left_off),
      json::field<&RegistrationPoll::reason>("reason", Presence::optional_may_be_left_off),
      json::field<&RegistrationPoll::delivered>("delivered", Presence::defaulted),
      json::field<&RegistrationPoll::sealed_password>("sealed_password", Presence::optional_may_be_left_off),
  };
  static constexpr json::RecordSpec kSpec{"RegistrationPoll", json::UnknownKeys::skip, kFields};
  return kSpec;
}

std::expected<PollResult, DynvaleError> done_after(std::expected<void, DynvaleError> finished) {
  if (!finished) return std::unexpected(std::move(finished.error()));
  return PollResult{};
}

}  // namespace

std::expected<PollResult, DynvaleError> poll_registration(const DynvaleLink& link, std::int64_t now) {
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->registration) return PollResult{};
  const dynvale_store::StoredRegistration registration = *state->registration;
  auto token = open_secret_text(link, registration.poll_token);
  if (!token) return std::unexpected(std::move(token.error()));
  if (!encoding::is_valid_utf8(token->expose().view())) return std::unexpected(DynvaleErrorKind::Storage);
  const PollResult again{false, std::max(registration.poll_interval, kShortestDelay)};

  const auto reply = link.transport().send(dynvale_client::build_registration_poll_request(
      link.endpoints().api_base, registration.id, token->expose().view()));
  if (!reply) {
    if (now > registration.expires_at + kUnreachableGrace) return done_after(finish_registration(link, registration.id, "expired"));
    return again;
  }
  switch (reply->status) {
    case 200: break;
    case 401:
    case 404: return done_after(finish_registration(link, registration.id, "lost"));
    case 429:
      return PollResult{false, reply->retry_after && *reply->retry_after > again.delay ? *reply->retry_after : again.delay};
    default: return again;
  }
  auto poll = json::read_stored<RegistrationPoll>(reply->body);
  if (!poll || poll->status == "pending") return again;
  if (poll->status == "verified") {
    if (poll->sealed_password) {
      if (auto completed = complete_registration(link, registration, *poll->sealed_password, poll->email); !completed) {
        return std::unexpected(std::move(completed.error()));
      }
      return PollResult{};
    }
    if (poll->delivered) return done_after(finish_registration(link, registration.id, "delivered"));
    return again;
  }
  if (poll->reason == "registered") return done_after(finish_registration(link, registration.id, "registered"));
  if (poll->status == "failed") {
    return done_after(finish_registration(link, registration.id, poll->reason == "challenge" ? "challenge" : "failed"));
  }
  if (poll->status == "expired") return done_after(finish_registration(link, registration.id, "expired"));
  return again;
}

std::expected<void, DynvaleError> complete_registration(const DynvaleLink& link,
                                                        const dynvale_store::StoredRegistration& registration,
                                                        const dynvale_client::SealedPassword& sealed,
                                                        const std::optional<std::string>& reply_email) {
  auto private_key = open_secret_text(link, registration.private_key);
  if (!private_key || private_key->size() != dynvale_client::kDeviceKeyBytes) {
    return std::unexpected(DynvaleErrorKind::Storage);
  }
  auto password = dynvale_client::open_sealed_password(*private_key, sealed, registration.id);
  if (!password) {
    link.write_line("KORVANE_DYNVALE_REGISTRATION_UNREADABLE error=" +
                         std::string(dynvale_client::sealing_error_name(password.error())));
    return finish_registration(link, registration.id, "unreadable");
  }
  std::string email = registration.email;
  if (reply_email) {
    if (auto accepted = dynvale_client::validate_email(*reply_email)) email = std::move(*accepted);
  }
  auto sealed_password = seal_secret_text(link, password->expose().view());
  if (!sealed_password) return std::unexpected(std::move(sealed_password.error()));
  auto finished = finish_registration(link, registration.id, "completed",
                                      dynvale_store::StoredAccount{std::move(email), std::move(*sealed_password)});
  if (!finished) return finished;
  link.account_signal().notify_one();
  link.change_signal().notify_one();
  return {};
}

std::expected<void, DynvaleError> finish_registration(const DynvaleLink& link, std::string_view id,
                                                      std::string_view outcome,
                                                      std::optional<dynvale_store::StoredAccount> account) {
  link.write_line("KORVANE_DYNVALE_REGISTRATION outcome=" + std::string(outcome));
  const auto lock = link.lock_state();
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->registration || state->registration->id != id) return {};
  state->registration.reset();
  state->registration_outcome = std::string(outcome);
  if (account) set_link_account(*state, std::move(account->email), std::move(account->password));
  return store_link_state(link, *state);
}

std::expected<void, DynvaleError> cancel_registration(const DynvaleLink& link) {
  const auto lock = link.lock_state();
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->registration && !state->registration_outcome) return {};
  state->registration.reset();
  state->registration_outcome.reset();
  return store_link_state(link, *state);
}

}  // namespace korvane::dynvale_account
