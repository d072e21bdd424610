#pragma once
// The guild trio with a fourth real server that beta dials by an ordinary server link: beta's
// link row and the linked server's, one secret on both sides. The linked server takes beta's
// accounts, so its observer (watcherd) holds an Elite account on beta too and stays an operator
// there. Failures are test failures: wrap the call in ASSERT_NO_FATAL_FAILURE.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "guild_trio.hpp"
#include "linked_chain.hpp"

namespace korvane::test_helpers {

// Both data roots made, nothing served. `every_member` may store more in each guild member's
// database (by its index), `on_linked` in the linked server's.
inline void prepare_guild_with_linked_beta(GuildTrio& trio, LinkedServer& linked, const std::filesystem::path& root,
                                           std::string_view secret,
                                           const std::function<void(std::size_t, const db::MainDatabase&)>&
                                               every_member = {},
                                           const std::function<void(const db::MainDatabase&)>& on_linked = {}) {
  constexpr std::size_t kBetaIndex = 1;
  ASSERT_NO_FATAL_FAILURE(trio.prepare({}, [&](std::size_t index, const db::MainDatabase& database) {
    if (every_member) every_member(index, database);
    if (index != kBetaIndex) return;
    add_chain_link_row(database, linked.ip, linked.port(), secret, true);
    store_account(database, "watcherd", "watch-pass", 4);
  }));
  ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
      linked, root, "linked",
      [&](const db::MainDatabase& database) {
        if (on_linked) on_linked(database);
        add_chain_link_row(database, "beta", trio[kBetaIndex].client_port.port(), secret, false);
      },
      "watcherd"));
}

// What every guild member and the linked server wrote so far, each under its name.
inline std::string guild_and_linked_stderr(GuildTrio& trio, const LinkedServer& linked) {
  std::string text;
  for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
    if (trio[i].process) text += trio[i].name + ": " + trio[i].process->err_text_so_far() + "\n";
  }
  if (linked.process) text += "linked: " + linked.process->err_text_so_far() + "\n";
  return text;
}

}  // namespace korvane::test_helpers
