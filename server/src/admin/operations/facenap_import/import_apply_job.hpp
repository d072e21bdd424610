#pragma once
// The console import's apply job: started by the confirmation with the job already marked as
// hashing, it runs the reviewed import on the blocking pool, offers imported linked servers to
// the running links, asks for the restart a staged import needs, and leaves its end state in the
// import state, with the files held and the review gone whatever the outcome. A shutdown stops it
// before it writes: its end state says so, and nothing is applied. Nobody awaits it.

#include <memory>
#include <string>

#include "admin/operations/facenap_import/admin_import_state.hpp"
#include "rt/awaitable.hpp"

namespace korvane::admin_facenap_import {

struct ImportRouteState;

rt::Awaitable<void> run_import_job(std::shared_ptr<const ImportRouteState> state, ImportReview review,
                                   std::string actor);

}  // namespace korvane::admin_facenap_import
