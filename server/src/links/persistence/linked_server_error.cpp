#include "links/persistence/linked_server_error.hpp"

#include <array>
#include <string_view>

namespace korvane::server_link_persistence {
namespace {

struct ErrorText {
  std::string_view name;
  std::string_view message;
};

constexpr std::array<ErrorText, 6> kTexts{{
    {"Storage", "linked-server storage failed"},
    {"InvalidInput", "linked-server settings are invalid"},
    {"InvalidStored", "stored linked-server settings are invalid"},
    {"AlreadyExists", "linked server already exists"},
    {"NotFound", "linked server does not exist"},
    {"RegisteredAsGuild", "the server is registered as a guild peer"},
}};

}  // namespace

std::string LinkedServerError::message() const {
  return std::string(kTexts[static_cast<std::size_t>(kind_)].message);
}

std::string LinkedServerError::debug_string() const {
  std::string text(kTexts[static_cast<std::size_t>(kind_)].name);
  if (store_) text += "(" + store_->debug_string() + ")";
  return text;
}

}  // namespace korvane::server_link_persistence
