#include "network/dynvale_link/update/update_results.hpp"

#include <algorithm>

#include "network/dynvale_link/account/link_state.hpp"

namespace korvane::dynvale_update {
namespace {

std::string_view trim_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

UpdateCode code_of_word(std::string_view word) {
  const auto code = dynvale_account::update_code_of(word);
  // Only the service's own words count; the link's words are not answers.
  if (!code || *code > UpdateCode::ServerError) return UpdateCode::Unexpected;
  return *code;
}

bool is_success(UpdateCode code) { return code == UpdateCode::Good || code == UpdateCode::NoChange; }

}  // namespace

std::vector<UpdateCode> reply_codes(const std::optional<dynvale_client::ServiceReply>& reply, std::size_t hosts) {
  if (!reply) return std::vector<UpdateCode>(hosts, UpdateCode::Unreachable);
  if (reply->status == 401) return std::vector<UpdateCode>(hosts, UpdateCode::BadAuth);
  if (reply->status == 429) return std::vector<UpdateCode>(hosts, UpdateCode::RateLimited);
  if (reply->status != 200) return std::vector<UpdateCode>(hosts, UpdateCode::Unexpected);
  std::vector<UpdateCode> lines;
  std::string_view body = reply->body;
  while (!body.empty()) {
    const auto end = body.find('\n');
    const std::string_view line = trim_space(body.substr(0, end));
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (line.empty()) continue;
    lines.push_back(code_of_word(line.substr(0, line.find_first_of(" \t\v\f"))));
  }
  if (lines.size() == 1 && (lines[0] == UpdateCode::BadAuth || lines[0] > UpdateCode::NotFqdn)) {
    return std::vector<UpdateCode>(hosts, lines[0]);
  }
  std::vector<UpdateCode> codes(hosts, UpdateCode::Unexpected);
  std::copy_n(lines.begin(), std::min(lines.size(), hosts), codes.begin());
  return codes;
}

UpdateCode pass_outcome(const std::vector<UpdateCode>& codes) {
  for (const UpdateCode code : codes) {
    if (code >= UpdateCode::BadAuth) return code;
  }
  return std::find(codes.begin(), codes.end(), UpdateCode::Good) != codes.end() ? UpdateCode::Good
                                                                                : UpdateCode::NoChange;
}

std::expected<bool, dynvale_client::DynvaleError> record_update_results(
    const dynvale_account::DynvaleLink& link, std::string_view email, const std::vector<std::string>& all_hosts,
    const std::vector<std::string>& sent_hosts, const std::vector<UpdateCode>& codes,
    const std::optional<std::string>& ipv4, std::int64_t now) {
  const auto lock = link.lock_state();
  auto state = dynvale_account::load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  const bool same_hosts = std::equal(state->hosts.begin(), state->hosts.end(), all_hosts.begin(), all_hosts.end(),
                                     [](const auto& host, const std::string& name) { return host.fqdn == name; });
  // A release that started while the request ran owns the state now.
  if (!same_hosts || !state->account || state->account->email != email || link.releasing()) return false;

  for (std::size_t i = 0; i < std::min(sent_hosts.size(), codes.size()); ++i) {
    const auto host = std::find_if(state->hosts.begin(), state->hosts.end(),
                                   [&](const auto& stored) { return stored.fqdn == sent_hosts[i]; });
    if (host == state->hosts.end()) continue;
    host->result = dynvale_store::StoredResult{std::string(dynvale_account::update_word(codes[i])), now};
    if (is_success(codes[i])) host->halted.reset();
    if (codes[i] == UpdateCode::NoHost || codes[i] == UpdateCode::NotFqdn) {
      host->halted = std::string(dynvale_account::update_word(codes[i]));
    }
  }
  state->last_result = dynvale_store::StoredResult{std::string(dynvale_account::update_word(pass_outcome(codes))), now};
  const auto halting = std::find_if(codes.begin(), codes.end(), [](UpdateCode code) {
    return code == UpdateCode::BadAuth || code == UpdateCode::Abuse;
  });
  if (halting != codes.end()) {
    state->halted = std::string(dynvale_account::update_word(*halting));
  } else if (std::all_of(codes.begin(), codes.end(), [](UpdateCode code) { return code <= UpdateCode::NotFqdn; })) {
    if (ipv4) state->last_success = dynvale_store::StoredSuccess{*ipv4, now};
    state->halted.reset();
  }
  auto stored = dynvale_account::store_link_state(link, *state);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return true;
}

}  // namespace korvane::dynvale_update
