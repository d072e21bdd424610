#pragma once
// The management backend over the moderation operations: every account, ban and online-user
// action of the admin console runs the same operation an operator's protocol command runs, with
// the console user (its current nickname, level Console) as the acting operator and a structured
// request, so that permissions, notices, link relays and stored state are those of the command.
// The operation's structured outcome is mapped to the management outcomes; each operation runs
// as a task of its own, so a request that goes away midway never leaves a change half made.

#include <memory>
#include <optional>

#include "admin/operations/management/management_backend.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::moderation {
struct ModerationContext;
}

namespace korvane::admin_management {

// None: every operation answers unavailable. `passwords` holds the generated-password settings;
// none: a registration without a password is rejected.
std::shared_ptr<AdminManagementBackend> make_moderation_backend(
    std::shared_ptr<const moderation::ModerationContext> context, std::optional<db::MainDatabase> passwords);

}  // namespace korvane::admin_management
