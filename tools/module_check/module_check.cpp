// The module check: reads every module's declared dependencies (the DEPS and TEST_DEPS of its
// CMakeLists.txt) and every quoted #include of its sources and tests, and fails when
//   - a source includes a header of a module that its DEPS do not reach (directly or through
//     the DEPS of its DEPS); a test may also use its module's TEST_DEPS,
//   - the declared dependencies form a loop, or
//   - the includes between modules form a loop.
// It runs as a test (ctest) so that scripts/test.sh and CI refuse such a change.
//
// usage: korvane_module_check <source root>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Module {
    std::string name;  // the CMake target, e.g. korvane_rt
    fs::path sources;  // folder of the sources (and of its headers)
    fs::path tests;    // folder of its tests (may not exist)
    std::vector<std::string> deps;
    std::vector<std::string> test_deps;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words of one CMake call `head(...)` with comments removed; nullopt when absent.
std::optional<std::vector<std::string>> call_words(const std::string& text, const std::string& head) {
    const auto start = text.find(head + "(");
    if (start == std::string::npos) return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    int depth = 1;
    for (auto i = start + head.size() + 1; i < text.size() && depth > 0; ++i) {
        const char c = text[i];
        if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (std::isspace(static_cast<unsigned char>(c)) || depth == 0) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        word.push_back(c);
    }
    return words;
}

// Splits the words after the target name into DEPS and TEST_DEPS; other keywords end a list.
void read_dep_lists(const std::vector<std::string>& words, std::size_t from, Module& module) {
    std::vector<std::string>* list = nullptr;
    for (auto i = from; i < words.size(); ++i) {
        const auto& w = words[i];
        if (w == "DEPS") {
            list = &module.deps;
        } else if (w == "TEST_DEPS") {
            list = &module.test_deps;
        } else if (w == "NAME" || w == "SOURCES" || w == "TESTS" || w == "INCLUDE") {
            list = nullptr;
            ++i;  // skip the keyword's value
        } else if (list != nullptr && w.starts_with("korvane_")) {
            list->push_back(w);
        }
    }
}

std::vector<Module> read_modules(const fs::path& root) {
    std::vector<Module> modules;
    const auto server_src = root / "server" / "src";
    for (const auto& entry : fs::recursive_directory_iterator(server_src)) {
        if (entry.path().filename() != "CMakeLists.txt") continue;
        const auto words = call_words(read_file(entry.path()), "korvane_module");
        if (!words || words->empty()) continue;
        Module module;
        module.name = "korvane_" + (*words)[0];
        module.sources = entry.path().parent_path();
        module.tests = root / "server" / "tests" / fs::relative(module.sources, server_src);
        read_dep_lists(*words, 1, module);
        modules.push_back(std::move(module));
    }
    for (const char* area : {"encoding", "protocol", "os_file"}) {
        const auto dir = root / "shared" / area;
        const auto words = call_words(read_file(dir / "CMakeLists.txt"), "korvane_area");
        if (!words) continue;
        Module module;
        module.name = std::string("korvane_") + area;
        module.sources = dir / "src";
        module.tests = dir / "tests";
        read_dep_lists(*words, 0, module);
        modules.push_back(std::move(module));
    }
    // The protocol tests' helper library.
    modules.push_back({"korvane_release_watch", root / "shared/protocol/testing", {}, {"korvane_protocol"}, {}});
    std::ranges::sort(modules, {}, &Module::name);
    return modules;
}

struct Owner {
    const Module* module = nullptr;
    bool test = false;
};

// A module's source or test folder as text, so that finding a file's module compares strings
// instead of splitting paths: the check looks up a module for every file and every include.
struct OwnedDir {
    std::string dir;  // with a trailing separator
    std::size_t depth = 0;
    Owner owner;
};

std::vector<OwnedDir> owned_dirs_of(const std::vector<Module>& modules) {
    std::vector<OwnedDir> dirs;
    for (const auto& m : modules) {
        for (bool test : {false, true}) {
            const auto& dir = test ? m.tests : m.sources;
            if (dir.empty()) continue;
            const auto normal = dir.lexically_normal();
            std::string text = normal.native();
            if (!text.ends_with(fs::path::preferred_separator)) text.push_back(fs::path::preferred_separator);
            const auto depth = static_cast<std::size_t>(std::distance(normal.begin(), normal.end()));
            dirs.push_back({std::move(text), depth, {&m, test}});
        }
    }
    return dirs;
}

// The module whose folder holds the file most closely (modules nest). `file` is absolute and
// normal, as are the folders.
Owner owner_of(const std::vector<OwnedDir>& dirs, const fs::path& file) {
    Owner best;
    std::size_t best_depth = 0;
    const std::string& text = file.native();
    for (const auto& d : dirs) {
        if (!text.starts_with(d.dir) || d.depth <= best_depth) continue;
        best = d.owner;
        best_depth = d.depth;
    }
    return best;
}

std::vector<std::string> quoted_includes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] != '#') continue;
        pos = line.find_first_not_of(" \t", pos + 1);
        if (pos == std::string::npos || line.compare(pos, 7, "include") != 0) continue;
        const auto open = line.find('"', pos);
        if (open == std::string::npos) continue;
        const auto close = line.find('"', open + 1);
        if (close == std::string::npos) continue;
        out.push_back(line.substr(open + 1, close - open - 1));
    }
    return out;
}

using Graph = std::map<std::string, std::set<std::string>>;

std::set<std::string> reach_of(const Graph& deps, const std::vector<std::string>& start) {
    std::set<std::string> seen;
    std::vector<std::string> todo(start.begin(), start.end());
    while (!todo.empty()) {
        auto name = std::move(todo.back());
        todo.pop_back();
        if (!seen.insert(name).second) continue;
        if (const auto it = deps.find(name); it != deps.end()) {
            todo.insert(todo.end(), it->second.begin(), it->second.end());
        }
    }
    return seen;
}

// The strongly connected components of more than one node (Tarjan), each a loop.
std::vector<std::vector<std::string>> loops_of(const Graph& graph) {
    std::map<std::string, int> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> loops;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        if (const auto it = graph.find(v); it != graph.end()) {
            for (const auto& w : it->second) {
                if (!index.contains(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (on_stack.contains(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        }
        if (low[v] == index[v]) {
            std::vector<std::string> component;
            std::string w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack.erase(w);
                component.push_back(w);
            } while (w != v);
            if (component.size() > 1) {
                std::ranges::sort(component);
                loops.push_back(std::move(component));
            }
        }
    };
    for (const auto& [v, _] : graph) {
        if (!index.contains(v)) visit(v);
    }
    return loops;
}

bool is_source_file(const fs::path& p) {
    const auto ext = p.extension();
    return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".inc";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <source root>\n", argv[0]);
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    const auto modules = read_modules(root);
    const std::vector<fs::path> include_roots = {root / "server/src", root / "shared/protocol/src",
                                                 root / "shared/encoding/src", root / "shared/os_file/src",
                                                 root / "shared/protocol/testing"};

    Graph declared;
    for (const auto& m : modules) {
        declared[m.name].insert(m.deps.begin(), m.deps.end());
    }

    int faults = 0;
    Graph included;
    // One example include per module pair, to show where a loop's edges come from.
    std::map<std::pair<std::string, std::string>, std::string> include_example;
    std::vector<fs::path> files;
    for (const auto& m : modules) {
        for (const auto* dir : {&m.sources, &m.tests}) {
            if (!fs::exists(*dir)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(*dir)) {
                if (entry.is_regular_file() && is_source_file(entry.path())) files.push_back(entry.path());
            }
        }
    }
    std::ranges::sort(files);
    files.erase(std::unique(files.begin(), files.end()), files.end());

    const auto owned_dirs = owned_dirs_of(modules);
    std::map<std::string, std::set<std::string>> reach_cache, test_reach_cache;
    for (const auto& file : files) {
        const auto from = owner_of(owned_dirs, file.lexically_normal());
        if (from.module == nullptr) continue;
        for (const auto& name : quoted_includes(file)) {
            std::optional<fs::path> target;
            if (auto local = file.parent_path() / name; fs::exists(local)) {
                target = local.lexically_normal();
            } else {
                std::vector<fs::path> search = include_roots;
                if (from.test) search.push_back(from.module->tests);
                for (const auto& dir : search) {
                    if (auto p = dir / name; fs::exists(p)) {
                        target = p.lexically_normal();
                        break;
                    }
                }
            }
            if (!target) continue;  // generated or outside the modules
            const auto to = owner_of(owned_dirs, *target);
            if (to.module == nullptr || to.module == from.module) continue;
            // Test helpers are headers that tests share; only the code that modules build is checked.
            if (to.test) continue;
            if (!from.test && included[from.module->name].insert(to.module->name).second) {
                include_example[{from.module->name, to.module->name}] =
                    fs::relative(file, root).string() + " -> \"" + name + "\"";
            }
            auto& cache = from.test ? test_reach_cache : reach_cache;
            auto it = cache.find(from.module->name);
            if (it == cache.end()) {
                std::vector<std::string> start = from.module->deps;
                if (from.test) start.insert(start.end(), from.module->test_deps.begin(), from.module->test_deps.end());
                it = cache.emplace(from.module->name, reach_of(declared, start)).first;
            }
            if (!it->second.contains(to.module->name)) {
                std::printf("undeclared include: %s -> \"%s\" (%s does not reach %s)\n",
                            fs::relative(file, root).c_str(), name.c_str(), from.module->name.c_str(),
                            to.module->name.c_str());
                ++faults;
            }
        }
    }

    for (const auto& [what, graph] : {std::pair{"declared", &declared}, std::pair{"include", &included}}) {
        for (const auto& loop : loops_of(*graph)) {
            std::string names;
            for (const auto& n : loop) names += (names.empty() ? "" : " ") + n;
            std::printf("%s loop: %s\n", what, names.c_str());
            ++faults;
            if (graph != &included) continue;
            for (const auto& a : loop) {
                for (const auto& b : loop) {
                    if (const auto it = include_example.find({a, b}); it != include_example.end()) {
                        std::printf("  %s -> %s: %s\n", a.c_str(), b.c_str(), it->second.c_str());
                    }
                }
            }
        }
    }

    std::printf("%zu modules, %zu files, %d faults\n", modules.size(), files.size(), faults);
    return faults == 0 ? 0 : 1;
}
