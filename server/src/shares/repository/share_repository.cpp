#include "shares/repository/share_repository.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <sqlite3.h>

#include "storage/db/statement.hpp"
#include "rt/runtime/processors.hpp"
#include "shares/repository/share_keyword_index.hpp"

namespace korvane::shares {

struct ShareRepositoryAccess {
  static ShareRepositoryState& state(const ShareRepository& repository) { return *repository.state_; }
};

namespace {

using OpenFailure = ShareStorageFailure;

enum class ShareConnectionRole { Writer, Reader };

constexpr std::string_view kShareWriterPragmas = "PRAGMA synchronous=OFF;\nPRAGMA foreign_keys=ON;\nPRAGMA auto_vacuum=NONE;";
constexpr std::string_view kShareReaderPragmas = "PRAGMA synchronous=OFF;\nPRAGMA foreign_keys=ON;";

void release_share_registration(ShareConnectionRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  if (registry.open_connections > 0) --registry.open_connections;
  if (registry.open_connections == 0) registry.drained.notify_all();
}

[[nodiscard]] std::expected<ShareConnection, ShareError> open_share_connection(ShareRepositoryState& state, int flags,
                                                                              std::string_view stage) {
  {
    std::lock_guard lock(state.registry->mutex);
    if (state.registry->closed) return std::unexpected(ShareError::of_kind(ShareErrorKind::StorageClosed));
    ++state.registry->open_connections;
  }
  auto opened = db::open_connection(state.path, flags);
  if (!opened) {
    release_share_registration(*state.registry);
    return std::unexpected(share_open_error(opened.error(), state.health, stage));
  }
  ShareConnection connection(std::move(*opened), state.registry);
  if (auto registered = register_share_keyword_tokenizer(connection.connection()); !registered) {
    return std::unexpected(share_open_error(registered.error(), state.health, "register-keyword-tokenizer"));
  }
  return connection;
}

[[nodiscard]] std::expected<std::string, db::SqliteError> read_share_pragma_text(db::Connection& connection,
                                                                                std::string_view sql) {
  return db::query_single_row(connection, sql, {}, db::read_text_column);
}

[[nodiscard]] std::expected<std::int64_t, db::SqliteError> read_share_pragma_integer(db::Connection& connection,
                                                                                    std::string_view sql) {
  return db::query_single_row(connection, sql, {}, db::read_integer_column);
}

[[nodiscard]] std::expected<void, ShareError> configure_share_connection(db::Connection& connection,
                                                                        ShareStorageHealth& health,
                                                                        ShareConnectionRole role) {
  if (role == ShareConnectionRole::Writer) {
    if (auto done = db::execute_batch(connection, "PRAGMA journal_mode=WAL;"); !done) {
      return std::unexpected(share_open_error(done.error(), health, "configure-journal-mode"));
    }
  }
  auto pragmas = role == ShareConnectionRole::Writer ? kShareWriterPragmas : kShareReaderPragmas;
  if (auto done = db::execute_batch(connection, pragmas); !done) {
    return std::unexpected(share_open_error(done.error(), health, "configure-connection-pragmas"));
  }
  for (std::string_view memory : {std::string_view("PRAGMA cache_size=-2147483647"),
                                  std::string_view("PRAGMA mmap_size=9223372036854775807")}) {
    if (auto done = db::execute_batch(connection, memory); !done) {
      return std::unexpected(share_open_error(done.error(), health, "configure-memory-cache"));
    }
  }
  auto journal = read_share_pragma_text(connection, "PRAGMA journal_mode");
  if (!journal) return std::unexpected(share_storage_error(journal.error(), health, OpenFailure::Schema, "verify-journal-mode"));
  auto synchronous = read_share_pragma_integer(connection, "PRAGMA synchronous");
  if (!synchronous) {
    return std::unexpected(share_storage_error(synchronous.error(), health, OpenFailure::Schema, "verify-synchronous"));
  }
  auto foreign_keys = read_share_pragma_integer(connection, "PRAGMA foreign_keys");
  if (!foreign_keys) {
    return std::unexpected(share_storage_error(foreign_keys.error(), health, OpenFailure::Schema, "verify-foreign-keys"));
  }
  auto auto_vacuum = read_share_pragma_integer(connection, "PRAGMA auto_vacuum");
  if (!auto_vacuum) {
    return std::unexpected(share_storage_error(auto_vacuum.error(), health, OpenFailure::Schema, "verify-auto-vacuum"));
  }
  bool wal = journal->size() == 3 && std::equal(journal->begin(), journal->end(), "wal", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
             });
  if (!wal || *synchronous != 0 || *foreign_keys != 1 || *auto_vacuum != 0) {
    return std::unexpected(share_value_error(health, OpenFailure::Schema, "verify-pragmas"));
  }
  return {};
}

[[nodiscard]] std::expected<void, ShareError> create_share_schema(db::Connection& connection, const ShareSchema& schema,
                                                                 ShareStorageHealth& health) {
  if (auto begun = db::execute_batch(connection, "BEGIN DEFERRED"); !begun) {
    return std::unexpected(share_storage_error(begun.error(), health, OpenFailure::Transaction, "begin-schema-transaction"));
  }
  auto steps = [&]() -> std::expected<void, ShareError> {
    if (auto done = db::execute_batch(connection, schema.ddl()); !done) {
      return std::unexpected(share_storage_error(done.error(), health, OpenFailure::Schema, "create-schema"));
    }
    if (auto done = db::execute_batch(connection, kShareCountsTable); !done) {
      return std::unexpected(share_storage_error(done.error(), health, OpenFailure::Schema, "create-share-counts"));
    }
    if (auto done = db::execute_batch(connection, kShareKeywordsTable); !done) {
      return std::unexpected(share_storage_error(done.error(), health, OpenFailure::Schema, "create-share-keywords"));
    }
    if (auto done = db::execute_batch(connection, "PRAGMA user_version=" + std::to_string(schema.version)); !done) {
      return std::unexpected(share_storage_error(done.error(), health, OpenFailure::Schema, "write-schema-version"));
    }
    auto inserted = db::execute_statement(
        connection, schema.insert_metadata(),
        {db::SqlValue(static_cast<std::int64_t>(schema.version)), db::SqlValue(db::BlobView{schema.digest})});
    if (!inserted) {
      return std::unexpected(share_storage_error(inserted.error(), health, OpenFailure::Schema, "insert-schema-metadata"));
    }
    if (auto done = db::execute_batch(connection, "COMMIT"); !done) {
      return std::unexpected(share_storage_error(done.error(), health, OpenFailure::Commit, "commit-schema-transaction"));
    }
    return {};
  };
  auto result = steps();
  if (!result && connection.in_transaction()) (void)db::execute_batch(connection, "ROLLBACK");
  return result;
}

[[nodiscard]] std::expected<void, ShareError> validate_share_schema(db::Connection& connection,
                                                                   const ShareSchema& schema,
                                                                   ShareStorageHealth& health) {
  auto version = read_share_pragma_integer(connection, "PRAGMA user_version");
  if (!version) return std::unexpected(share_storage_error(version.error(), health, OpenFailure::Schema, "read-schema-version"));
  if (*version != static_cast<std::int64_t>(schema.version)) {
    return std::unexpected(share_value_error(health, OpenFailure::Schema, "validate-schema-version"));
  }
  auto statement = db::prepare_single_statement(connection, schema.select_metadata());
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, OpenFailure::Schema, "prepare-schema-metadata"));
  }
  if (sqlite3_bind_parameter_count(statement->get()) != 0) {
    return std::unexpected(share_value_error(health, OpenFailure::Schema, "read-schema-metadata"));
  }
  auto first = db::detail::step(connection, statement->get());
  if (!first) return std::unexpected(share_storage_error(first.error(), health, OpenFailure::Schema, "read-schema-metadata"));
  if (!*first) return std::unexpected(share_value_error(health, OpenFailure::Schema, "validate-schema-metadata"));
  db::Row row(statement->get());
  auto singleton = row.integer(0);
  auto stored_version = singleton ? row.integer(1) : std::expected<std::int64_t, db::SqliteError>(std::unexpected(singleton.error()));
  auto digest = stored_version ? row.blob(2) : std::expected<db::Blob, db::SqliteError>(std::unexpected(stored_version.error()));
  if (!digest) return std::unexpected(share_storage_error(digest.error(), health, OpenFailure::Schema, "decode-schema-metadata"));
  auto second = db::detail::step(connection, statement->get());
  if (!second) return std::unexpected(share_storage_error(second.error(), health, OpenFailure::Schema, "read-schema-metadata"));
  bool matches = !*second && *singleton == 1 && *stored_version == *version &&
                 std::equal(digest->begin(), digest->end(), schema.digest.begin(), schema.digest.end());
  if (!matches) return std::unexpected(share_value_error(health, OpenFailure::Schema, "validate-schema-metadata"));
  return {};
}

[[nodiscard]] std::expected<void, ShareError> run_share_quick_check(db::Connection& connection, ShareStorageHealth& health) {
  auto statement = db::prepare_single_statement(connection, "PRAGMA quick_check");
  if (!statement) {
    return std::unexpected(share_storage_error(statement.error(), health, OpenFailure::Integrity, "prepare-quick-check"));
  }
  if (sqlite3_bind_parameter_count(statement->get()) != 0) {
    return std::unexpected(share_value_error(health, OpenFailure::Integrity, "run-quick-check"));
  }
  auto first = db::detail::step(connection, statement->get());
  if (!first) return std::unexpected(share_storage_error(first.error(), health, OpenFailure::Integrity, "read-quick-check"));
  if (!*first) return std::unexpected(share_value_error(health, OpenFailure::Integrity, "validate-quick-check"));
  auto verdict = db::Row(statement->get()).text(0);
  if (!verdict) {
    return std::unexpected(share_storage_error(verdict.error(), health, OpenFailure::Integrity, "decode-quick-check"));
  }
  auto second = db::detail::step(connection, statement->get());
  if (!second) return std::unexpected(share_storage_error(second.error(), health, OpenFailure::Integrity, "read-quick-check"));
  if (*second || *verdict != "ok") return std::unexpected(share_value_error(health, OpenFailure::Integrity, "validate-quick-check"));
  return {};
}

[[nodiscard]] std::expected<void, ShareError> refuse_failed_share_storage(const ShareStorageHealth& health) {
  if (auto failure = health.failure()) {
    return std::unexpected(ShareError::storage("ensure-share-storage-healthy", *failure));
  }
  return {};
}

[[nodiscard]] std::expected<ShareConnection, ShareError> open_configured_share_connection(ShareRepositoryState& state,
                                                                                         ShareConnectionRole role) {
  auto connection = role == ShareConnectionRole::Writer
                        ? open_share_connection(state, kShareWriterOpenFlags, "open-writer")
                        : open_share_connection(state, kShareReaderOpenFlags, "open-reader");
  if (!connection) return connection;
  if (auto configured = configure_share_connection(connection->connection(), state.health, role); !configured) {
    return std::unexpected(configured.error());
  }
  if (auto valid = validate_share_schema(connection->connection(), *state.schema, state.health); !valid) {
    return std::unexpected(valid.error());
  }
  return connection;
}

[[nodiscard]] std::expected<void, ShareError> inspect_share_directory(const std::filesystem::path& directory) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected(ShareError::storage("inspect-generation-directory", OpenFailure::Io));
  }
  return {};
}

}  // namespace

ShareConnection::~ShareConnection() {
  if (!registry_) return;
  connection_ = db::Connection();
  release_share_registration(*registry_);
}

ShareReader::ShareReader(ShareConnection connection, std::shared_ptr<ShareReaderPool> pool,
                         std::shared_ptr<ShareConnectionRegistry> registry)
    : connection_(std::make_unique<ShareConnection>(std::move(connection))),
      pool_(std::move(pool)),
      registry_(std::move(registry)) {}

ShareReader::~ShareReader() {
  if (!connection_ || !pool_) return;
  std::unique_lock pool_lock(pool_->mutex);
  bool closed = false;
  {
    std::lock_guard registry_lock(registry_->mutex);
    closed = registry_->closed;
  }
  if (!closed && pool_->idle.size() < pool_->idle_limit) {
    pool_->idle.push_back(std::move(*connection_));
    connection_.reset();
    return;
  }
  pool_lock.unlock();
  connection_.reset();
}

std::uint64_t ShareRepository::open_connections() const {
  std::lock_guard lock(state_->registry->mutex);
  return state_->registry->open_connections;
}

std::size_t ShareRepository::idle_readers() const {
  std::lock_guard lock(state_->pool->mutex);
  return state_->pool->idle.size();
}

std::size_t default_share_reader_idle_limit() {
  return std::max<std::size_t>(2, 2 * rt::usable_processors());
}

std::expected<ShareRepository, ShareError> open_share_repository(std::filesystem::path path,
                                                                 std::shared_ptr<const ShareSchema> schema,
                                                                 std::size_t idle_reader_limit) {
  auto state = std::make_shared<ShareRepositoryState>();
  state->path = std::move(path);
  state->schema = std::move(schema);
  state->pool->idle_limit = idle_reader_limit;
  ShareRepository repository(state);
  if (state->path.filename() != kShareDatabaseFileName) {
    return std::unexpected(ShareError::storage("validate-database-path", OpenFailure::Schema));
  }
  if (!state->path.has_parent_path()) {
    return std::unexpected(ShareError::storage("validate-generation-directory", OpenFailure::Schema));
  }
  if (auto directory = inspect_share_directory(state->path.parent_path()); !directory) {
    return std::unexpected(directory.error());
  }
  struct stat info {};
  if (::lstat(state->path.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(ShareError::storage("inspect-database", OpenFailure::Io));
    int fd = ::open(state->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(ShareError::storage("create-database", OpenFailure::Io));
    ::close(fd);
    auto writer = open_share_connection(*state, kShareWriterOpenFlags, "open-writer");
    if (!writer) return std::unexpected(writer.error());
    auto& connection = writer->connection();
    if (auto done = configure_share_connection(connection, state->health, ShareConnectionRole::Writer); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = create_share_schema(connection, *state->schema, state->health); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = validate_share_schema(connection, *state->schema, state->health); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = run_share_quick_check(connection, state->health); !done) return std::unexpected(done.error());
    // Created empty here: every row from now on is written by this process's writer.
    state->name_filter->mark_complete();
    return repository;
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(ShareError::storage("inspect-database", OpenFailure::Io));
  {
    auto reader = open_configured_share_connection(*state, ShareConnectionRole::Reader);
    if (!reader) return std::unexpected(reader.error());
    if (auto done = run_share_quick_check(reader->connection(), state->health); !done) {
      return std::unexpected(done.error());
    }
  }
  {
    auto writer = open_share_writer(repository);
    if (!writer) return std::unexpected(writer.error());
    if (auto done = run_share_quick_check(writer->connection(), state->health); !done) {
      return std::unexpected(done.error());
    }
  }
  return repository;
}

std::expected<ShareReader, ShareError> open_share_reader(const ShareRepository& repository) {
  auto& state = ShareRepositoryAccess::state(repository);
  if (auto healthy = refuse_failed_share_storage(state.health); !healthy) return std::unexpected(healthy.error());
  {
    std::lock_guard lock(state.pool->mutex);
    if (!state.pool->idle.empty()) {
      ShareConnection connection = std::move(state.pool->idle.back());
      state.pool->idle.pop_back();
      return ShareReader(std::move(connection), state.pool, state.registry);
    }
  }
  auto connection = open_configured_share_connection(state, ShareConnectionRole::Reader);
  if (!connection) return std::unexpected(connection.error());
  return ShareReader(std::move(*connection), state.pool, state.registry);
}

std::expected<ShareConnection, ShareError> open_share_writer(const ShareRepository& repository) {
  auto& state = ShareRepositoryAccess::state(repository);
  if (auto healthy = refuse_failed_share_storage(state.health); !healthy) return std::unexpected(healthy.error());
  return open_configured_share_connection(state, ShareConnectionRole::Writer);
}

void release_share_connection_memory(db::Connection& connection) {
  (void)sqlite3_db_release_memory(connection.get());
  // A new limit maps the file again; one below the limit in force and then the limit itself leave
  // a fresh mapping of the same reach. -1 only reads the limit.
  sqlite3_int64 limit = -1;
  if (sqlite3_file_control(connection.get(), "main", SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK || limit <= 0) return;
  const sqlite3_int64 in_force = limit;
  limit = in_force - 1;
  (void)sqlite3_file_control(connection.get(), "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
  limit = in_force;
  (void)sqlite3_file_control(connection.get(), "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
}

std::size_t close_idle_share_readers(const ShareRepository& repository, std::size_t keep) {
  auto& state = ShareRepositoryAccess::state(repository);
  std::vector<ShareConnection> closing;  // closed outside the lock
  {
    std::lock_guard lock(state.pool->mutex);
    auto& idle = state.pool->idle;
    // Which readers stay does not matter: those kept give back their caches below.
    while (idle.size() > keep) {
      closing.push_back(std::move(idle.back()));
      idle.pop_back();
    }
    // An idle reader is used by no one while it sits in the pool, and leaving it takes this lock.
    for (auto& reader : idle) release_share_connection_memory(reader.connection());
  }
  return closing.size();
}

void close_share_repository(const ShareRepository& repository) {
  auto& state = ShareRepositoryAccess::state(repository);
  std::vector<ShareConnection> idle;
  {
    std::lock_guard pool_lock(state.pool->mutex);
    {
      std::lock_guard registry_lock(state.registry->mutex);
      state.registry->closed = true;
    }
    idle.swap(state.pool->idle);
  }
  idle.clear();
  std::unique_lock lock(state.registry->mutex);
  state.registry->drained.wait(lock, [&] { return state.registry->open_connections == 0; });
}

}  // namespace korvane::shares
