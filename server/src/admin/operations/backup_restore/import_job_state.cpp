#include "admin/operations/backup_restore/import_job_state.hpp"

#include "admin/operations/backup_restore/backup_context.hpp"
#include "base/json/writer.hpp"

namespace korvane::backup_restore {

namespace {

using namespace import_state;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_state(json::Writer& writer, const ImportJobState& state) {
  writer.begin_object();
  writer.key("state");
  std::visit(Overloaded{
                 [&](const Idle&) { writer.string("idle"); },
                 [&](const Hashing& s) {
                   writer.string("hashing");
                   writer.key("done");
                   writer.unsigned_int(s.done);
                   writer.key("total");
                   writer.unsigned_int(s.total);
                 },
                 [&](const Writing&) { writer.string("writing"); },
                 [&](const Restarting&) { writer.string("restarting"); },
                 [&](const Done& s) {
                   writer.string("done");
                   writer.key("backupFile");
                   writer.string(s.backup_file);
                   writer.key("details");
                   writer.raw(s.details.text);
                   writer.key("linksApplied");
                   if (s.links_applied) {
                     writer.boolean(*s.links_applied);
                   } else {
                     writer.null();
                   }
                 },
                 [&](const Changed&) { writer.string("changed"); },
                 [&](const Failed& s) {
                   writer.string("failed");
                   writer.key("error");
                   writer.raw(s.error.text);
                 },
             },
             state);
  writer.end_object();
}

}  // namespace

std::string write_import_job_state(const ImportJobState& state) {
  json::Writer writer;
  write_state(writer, state);
  return writer.finish().value_or(std::string());
}

std::string write_import_status_document(const std::vector<ImportSourceFile>& files,
                                         const ImportJobState& job,
                                         const std::optional<JsonText>& last_result) {
  json::Writer writer;
  writer.begin_object();
  writer.key("files");
  writer.begin_array();
  for (const auto& file : files) {
    writer.begin_object();
    writer.key("name");
    writer.string(file.name);
    writer.key("size");
    writer.unsigned_int(file.size);
    writer.end_object();
  }
  writer.end_array();
  writer.key("job");
  write_state(writer, job);
  writer.key("lastResult");
  if (last_result) {
    writer.raw(last_result->text);
  } else {
    writer.null();
  }
  writer.end_object();
  return writer.finish().value_or(std::string());
}

ImportJobShared::Snapshot ImportJobShared::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{job_, files_};
}

void ImportJobShared::set_files(std::vector<ImportSourceFile> files) {
  std::lock_guard lock(mutex_);
  files_ = std::move(files);
}

void ImportJobShared::set_state(ImportJobState state) {
  std::lock_guard lock(mutex_);
  job_ = std::move(state);
}

void ImportJobShared::start_job() { set_state(Hashing{0, 0}); }

void ImportJobShared::end_job(const ImportJobEnd& end, const RestartRequest& request_restart) {
  ImportJobState next = std::visit(
      Overloaded{
          [](const JobEndedWithoutResult&) -> ImportJobState {
            return Failed{JsonText{std::string(kJobFailedError)}};
          },
          [&](const JobTakesEffectAtRestart&) -> ImportJobState {
            if (auto requested = request_restart(); !requested) {
              write_diagnostic_line("KORVANE_FACENAP_IMPORT_RESTART_DEGRADED error=" +
                                    requested.error());
              return Failed{JsonText{std::string(kRestartFailedError)}};
            }
            return Restarting{};
          },
          [](const JobChangedItems&) -> ImportJobState { return Changed{}; },
          [](const JobFailedWithReport& failed) -> ImportJobState { return Failed{failed.report}; },
      },
      end);
  std::lock_guard lock(mutex_);
  job_ = std::move(next);
  files_.clear();
}

StatusReply answer_import_status(
    const ImportJobShared& shared,
    const std::function<std::expected<std::optional<JsonText>, std::optional<std::string>>()>&
        read_last_result) {
  const auto snapshot = shared.snapshot();
  auto last = read_last_result();
  if (!last) {
    if (last.error()) {
      write_diagnostic_line("KORVANE_FACENAP_IMPORT_STATUS_DEGRADED error=" + *last.error());
    }
    return StatusReply{503, std::string(kImportUnavailableBody)};
  }
  return StatusReply{200, write_import_status_document(snapshot.files, snapshot.job, *last)};
}

}  // namespace korvane::backup_restore
