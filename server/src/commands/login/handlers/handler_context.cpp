#include "commands/login/handlers/handler_context.hpp"

#include "commands/user_lookup/reserved_nicknames.hpp"

namespace korvane::login_handlers {

void write_handler_line(const LoginHandlerContext& context, std::string_view line) {
  operator_notices::write_diagnostic(context.notices.diagnostics, line);
}

std::string handler_level_name(const LoginHandlerContext& context, std::uint8_t level) {
  if (context.level_names) return user_lookup::level_display_name(*context.level_names, level);
  rt::Mutex<open_nap_settings::RoleDisplayNames> built_in{open_nap_settings::kBuiltInLevelNames};
  return user_lookup::level_display_name(built_in, level);
}

}  // namespace korvane::login_handlers
