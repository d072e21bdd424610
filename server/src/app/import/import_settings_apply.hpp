#pragma once
// The settings stage of writing a FaceNap import into a target database: the server settings,
// the registered channels and the channel policy, the three lists, the point settings, the link
// settings with the linked servers, the CryptID switches and the log output, in that order.
// Before a family is overwritten it is read again and compared with what the plan was made
// against; a family that changed since ends the import with TargetChanged naming its step, and
// nothing is merged. Every store call commits on its own, so a failure leaves the earlier steps
// written: callers run this on a copy of the database that they discard on failure. Blocking
// (the target's main database).

#include <expected>
#include <span>
#include <string_view>

#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/facenap_source.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::facenap_import {

// Who the settings, CryptID and log output saves of an import name as their writer.
inline constexpr std::string_view kImportUpdatedBy = "facenap-import";

// A store error as the import reports it: TargetNotEmpty with the count for a users table that
// is not empty, Persistence with the error's text for any other.
facenap::FaceNapImportError store_import_error(const db::StoreError& error);

// One linked server of a servers file as this server stores it: enabled, its passwords, the
// authentication and compression words, the forced address as dotted text, and reconnection on
// with the file's interval (off with the default one when the file gives none).
server_link_persistence::CreateLinkedServerRequest linked_server_row(const facenap::FaceNapLinkedServer& server);

// Whether an imported linked server may receive redirected clients: yes, unless the imported
// redirect list holds its host:port (as the servers file writes it) with the check mark off.
bool imported_link_is_redirect_target(const facenap::FaceNapLinkedServer& server,
                                      std::span<const facenap::RedirectTarget> redirects);

// The linked servers come from the source; everything else from the plan.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> apply_import_settings(
    const FaceNapSource& source, const FaceNapImportPlan& plan, const db::MainDatabase& target);

}  // namespace korvane::facenap_import
