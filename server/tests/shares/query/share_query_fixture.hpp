#pragma once
// A share database (the search tests' fixture) with a session registry, a runtime, and a runner
// that starts a worker over an answer channel and returns every frame it queued as "type payload".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../state/session_registry/registry_test_support.hpp"
#include "../search/share_search_fixture.hpp"
#include "frame.hpp"
#include "messages/shares/share.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "shares/query/share_query_worker.hpp"

namespace korvane::shares::query_test_support {

using namespace search_test_support;
namespace registry_support = session_registry::testing;

// Splits a run of frames into "type payload" texts.
inline void append_frame_texts(const protocol::Bytes& run, std::vector<std::string>& out) {
  std::string_view rest = run.view();
  while (rest.size() >= 4) {
    const auto length =
        static_cast<std::size_t>(static_cast<std::uint8_t>(rest[0]) | (static_cast<std::uint8_t>(rest[1]) << 8));
    const auto type =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(rest[2]) | (static_cast<std::uint8_t>(rest[3]) << 8));
    out.push_back(std::to_string(type) + " " + std::string(rest.substr(4, length)));
    rest.remove_prefix(4 + length);
  }
}

struct OnlineUser {
  std::string name;
  std::uint8_t n = 1;
  std::uint8_t level = 1;
  std::array<std::uint8_t, 4> address{192, 0, 2, 1};
  bool has_address = true;
  std::uint16_t data_port = 6699;
  std::uint8_t link_speed = 7;
  bool cloaked = false;
  std::string software;
  // The client's transfer figures: none leaves them unobserved (the queue figure then reads n/a).
  std::optional<std::array<std::uint64_t, 3>> transfers;
};

class ShareQueryTest : public ShareSearchTest {
 protected:
  SessionHandle online(const OnlineUser& user) {
    const std::string key = encoding::lowercase_chars(user.name);
    auto handle = registry_->reserve_additional_session(key, registry_support::session_id(user.n)).value();
    auto identity =
        registry_support::identity_of(key, user.level, registry_support::account(static_cast<std::uint8_t>(key[0])));
    identity.display_name = user.name;
    if (user.has_address) {
      identity.ipv4_field = {1, user.address[0], user.address[1], user.address[2], user.address[3]};
    }
    identity.data_port = user.data_port;
    identity.link_speed = user.link_speed;
    identity.cloaked = user.cloaked;
    identity.secondary_text = user.software;
    if (user.transfers) {
      identity.transfer_counters_reported = true;
      identity.uploads_in_progress = (*user.transfers)[0];
      identity.downloads_in_progress = (*user.transfers)[1];
      identity.reported_limit_a = static_cast<std::int64_t>((*user.transfers)[2]);
      identity.reported_limit_a_value = (*user.transfers)[2];
    }
    EXPECT_TRUE(registry_->commit_session(handle, registry_support::commit_of(identity)).has_value());
    return handle;
  }

  ShareRequester requester_of(const SessionHandle& session, const std::string& name, std::uint8_t level = 1) {
    ShareRequester requester;
    requester.session = session;
    requester.name = name;
    requester.name_key = name;
    requester.owner_key = name;
    requester.level = level;
    requester.utf8 = true;
    requester.address = 0x0100000A;
    requester.data_port = 6699;
    requester.frame_limit = 65000;
    return requester;
  }

  // Runs the worker to its end over a fresh answer channel and answers what it queued.
  std::vector<std::string> answers(ShareRequester requester, std::uint16_t type, const std::string& payload,
                                   ShareQueryLimits limits = {},
                                   std::shared_ptr<ShareWorkerPermits> permits = nullptr) {
    protocol::WireMessage message{type, protocol::Bytes::from_string(std::string(payload))};
    auto decoded = protocol::decode_share_message(message);
    EXPECT_NE(decoded.record(), nullptr) << payload;
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(512);
    const auto session = requester.session;
    ShareQueryRequest request{.limits = limits,
                              .requester = std::move(requester),
                              .request = message,
                              .command = decoded.record() ? *decoded.record() : protocol::ShareMessage{},
                              .repository = repository(),
                              .registry = registry_,
                              .permits = std::move(permits),
                              .sink = RequesterSink{std::move(sender), session}};
    rt::block_on(runtime_, run_share_query_worker(std::move(request), recorder()));
    return drain(receiver);
  }

  std::vector<std::string> hash_answers(ShareRequester requester, const ShareRoot& root, ShareQueryLimits limits = {}) {
    auto [sender, receiver] = rt::mpsc::bounded<protocol::Bytes>(512);
    const auto session = requester.session;
    HashFindRequest request{.root = root,
                            .limits = limits,
                            .requester = std::move(requester),
                            .repository = repository(),
                            .registry = registry_,
                            .permits = nullptr,
                            .sink = RequesterSink{std::move(sender), session}};
    rt::block_on(runtime_, run_ncp_hash_find_worker(std::move(request), recorder()));
    return drain(receiver);
  }

  static std::vector<std::string> drain(rt::mpsc::Receiver<protocol::Bytes>& receiver) {
    std::vector<std::string> frames;
    while (auto next = receiver.try_recv()) append_frame_texts(*next, frames);
    return frames;
  }

  ShareWorkerLine recorder() {
    return [lines = lines_](std::string_view line) {
      std::lock_guard lock{lines->first};
      lines->second.emplace_back(line);
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock{lines_->first};
    return lines_->second;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry_ = session_registry::SessionRegistry::create();
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines_ =
      std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
};

}  // namespace korvane::shares::query_test_support
