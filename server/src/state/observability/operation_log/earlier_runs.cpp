#include "state/observability/operation_log/earlier_runs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "base/json/value_tree.hpp"
#include "state/observability/operation_log/operation_event.hpp"
#include "state/observability/operation_log/operation_file.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::string_view kIdStart = "{\"id\":\"";
constexpr std::string_view kArchiveStart = "operations-";
constexpr std::string_view kArchiveEnd = ".jsonl";

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

// One file's lines from its end, newest first, holding at most one chunk and one line.
class BackwardLines {
 public:
  explicit BackwardLines(int fd, std::uint64_t size) : fd_(fd), position_(size) {}
  BackwardLines(const BackwardLines&) = delete;
  BackwardLines& operator=(const BackwardLines&) = delete;
  ~BackwardLines() { ::close(fd_); }

  // The next older line (without its line end); none at the start of the file.
  std::expected<std::optional<std::string>, std::error_code> next() {
    for (;;) {
      if (!buffer_.empty() && buffer_.back() == '\n') buffer_.pop_back();
      const auto cut = buffer_.rfind('\n');
      if (cut != std::string::npos) {
        std::string line = buffer_.substr(cut + 1);
        buffer_.resize(cut);
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        return line;
      }
      if (position_ == 0) {
        if (buffer_.empty()) return std::optional<std::string>{};
        std::string line = std::move(buffer_);
        buffer_.clear();
        if (skipping_) return std::optional<std::string>{};
        return line;
      }
      if (buffer_.size() > kEarlierLineBound) {
        // A line past the bound: its start is dropped as it is read, the rest at its line feed.
        skipping_ = true;
        buffer_.clear();
      }
      if (auto read = read_before(); !read) return std::unexpected(read.error());
    }
  }

 private:
  std::expected<void, std::error_code> read_before() {
    const std::uint64_t size = std::min<std::uint64_t>(position_, kReadChunk);
    std::string chunk(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t got = ::pread(fd_, chunk.data() + done, chunk.size() - done,
                                  static_cast<off_t>(position_ - size + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(errno_code());
      if (got == 0) break;  // cut short since it was measured: read what is there
      done += static_cast<std::size_t>(got);
    }
    chunk.resize(done);
    position_ -= size;
    buffer_.insert(0, chunk);
    return {};
  }

  int fd_;
  std::uint64_t position_;
  std::string buffer_;
  bool skipping_ = false;
};

// The line's category word when it is one complete event object; none otherwise.
std::optional<std::string> complete_event_category(std::string_view line) {
  auto value = json::parse_to_value(line);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* category = value->as_object().if_contains("category");
  if (!category || !category->is_string()) return std::nullopt;
  return std::string(category->as_string());
}

std::optional<std::uint64_t> prefix_of_id(std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t prefix = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + colon, prefix);
  if (error != std::errc{} || end != id.data() + colon) return std::nullopt;
  return prefix;
}

}  // namespace

std::optional<std::string_view> event_line_id(std::string_view line) {
  if (!line.starts_with(kIdStart)) return std::nullopt;
  const auto rest = line.substr(kIdStart.size());
  const auto end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

std::vector<std::filesystem::path> operation_files_newest_first(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (std::filesystem::is_regular_file(directory / kOperationFileName, error)) {
    files.push_back(directory / kOperationFileName);
  }
  std::vector<std::filesystem::path> archives;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "operations-YYYY-MM-DD.jsonl": the names sort as their days do.
    if (name.size() != kArchiveStart.size() + 10 + kArchiveEnd.size()) continue;
    if (!name.starts_with(kArchiveStart) || !name.ends_with(kArchiveEnd)) continue;
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;
    archives.push_back(it->path());
  }
  std::sort(archives.begin(), archives.end(), std::greater<>());
  files.insert(files.end(), archives.begin(), archives.end());
  return files;
}

std::expected<EarlierRunsPage, std::error_code> read_earlier_runs(const std::vector<std::filesystem::path>& files,
                                                                  const EarlierRunsQuery& query) {
  EarlierRunsPage page;
  std::vector<std::string_view> shown;
  for (const auto code : query.categories) shown.push_back(category_word(code));
  bool collecting = !query.before_id.has_value();
  std::vector<std::string> newest_first;
  for (const auto& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // renamed or removed since it was listed
      return std::unexpected(errno_code());
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      const auto error = errno_code();
      ::close(fd);
      return std::unexpected(error);
    }
    BackwardLines lines(fd, static_cast<std::uint64_t>(status.st_size));
    for (;;) {
      auto line = lines.next();
      if (!line) return std::unexpected(line.error());
      if (!*line) break;
      const auto id = event_line_id(**line);
      if (!id) continue;
      if (!collecting) {
        collecting = *id == *query.before_id;
        continue;
      }
      const auto prefix = prefix_of_id(*id);
      if (!prefix || *prefix == query.current_prefix) continue;
      const auto category = complete_event_category(**line);
      if (!category || std::find(shown.begin(), shown.end(), *category) == shown.end()) continue;
      if (newest_first.size() == query.limit) {
        page.has_earlier = true;
        break;
      }
      newest_first.push_back(std::move(**line));
    }
    if (page.has_earlier) break;
  }
  page.found_before = collecting;
  page.events.assign(std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend()));
  return page;
}

}  // namespace korvane::operation_log
