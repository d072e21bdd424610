#pragma once
// The message-of-the-day template: the data of one rendering (MotdContext) and the expansion of
// "$name$" variables into the user's data and live server figures. Pure; the login handlers
// gather the context and call it once per line.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::server_motd {

// The legacy share-limit variables "min_share", "min_share_size" and "max_share" as texts
// (empty when a variable is not set).
struct ShareLimitTexts {
  std::string min_share;
  std::string min_share_size;
  std::string max_share;
};

// One rendering's data. The counters marked "statistics" read as 0 unless stats_available;
// the caller gathers them only when the template names one (motd_uses_statistics).
struct MotdContext {
  bool stats_available = false;
  std::uint64_t users_local = 0;      // statistics
  std::uint64_t files_local = 0;      // statistics
  std::uint64_t bytes_local = 0;      // statistics
  std::uint64_t users = 0;            // statistics: the whole network
  std::uint64_t files = 0;            // statistics
  std::uint64_t bytes = 0;            // statistics
  std::uint64_t max_users = 0;        // statistics
  std::uint64_t max_users_total = 0;  // statistics
  std::uint64_t servers = 0;          // statistics
  std::uint8_t level_number = 0;
  std::string user;
  std::string server;  // the shown name: the display name, else the FQDN
  std::string level;   // the display name of the user's level
  std::string client;
  ShareLimitTexts share_limits;
  std::string console;
  std::uint64_t connections = 0;
  std::uint64_t transfers = 0;
  std::uint64_t searches = 0;
  std::uint64_t memory = 0;
  std::uint8_t speed = 0;  // the link speed the client announced
};

// The 17 variables that need the statistics counters.
inline constexpr std::array<std::string_view, 17> kMotdStatisticsVariables = {
    "maxusers", "maxusers_total", "users",    "users_local",    "files",        "files_local",
    "files_ex", "files_local_ex", "gb",       "gb_ex",          "gb_local",     "gb_local_ex",
    "servers",  "avgfiles",       "avggig",   "avgfiles_local", "avggig_local"};

// Whether the template names one of those variables, dollar signs included.
bool motd_uses_statistics(std::string_view motd);

// "14.4", "28.8", ... "T3" for speeds 1 to 10; "Unknown" otherwise.
std::string_view speed_name(std::uint8_t speed);

// Replaces every known "$name$" of the line by its value (names are case-sensitive). An
// unknown name keeps its first "$" and scanning goes on at the name, so its closing "$" may open
// the next variable; an unclosed "$" stays as written. Never fails.
std::string render_motd_template(const MotdContext& context, std::string_view line);

}  // namespace korvane::server_motd
