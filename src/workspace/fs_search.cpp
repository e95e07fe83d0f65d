#include "workspace/fs_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/file_system.h"
#include "base/text.h"
#include "platform/subprocess.h"
#include "workspace/fs_bridge.h"

namespace brindlex {
namespace {

// Globs that both ripgrep runs pass, each behind its own "-g".
constexpr std::string_view kSearchExcludeGlobs[] = {
    "!.git",    "!node_modules", "!.next",       "!dist",     "!build",  "!out",
    "!venv",    "!.venv",        "!__pycache__", "!coverage", "!.turbo", "!.yarn",
    "!Library", "!Applications", "!.Trash",      "!AppData",  "!*.app",  "!*.photoslibrary"};

// Hits the walk keeps when the query has no terms, whatever the limit.
constexpr std::size_t kWalkUntermedCap = 50;
// The walk enters no further folder once it holds more hits than this.
constexpr std::size_t kWalkFolderCutoff = 999;

// Both runs pass --no-config: a user's RIPGREP_CONFIG_PATH could otherwise change the output
// format (--heading, --column) or the files searched (--type), and the readers below expect
// the program's own.
std::vector<std::string> content_arguments(std::string_view pattern) {
  // --null puts a NUL after each path: a name may hold ":" or a line feed.
  std::vector<std::string> args = {"--no-config", "-n", "--max-count", "3",     "--max-columns",
                                   "250",         "-i", "--hidden",    "--null"};
  for (std::string_view glob : kSearchExcludeGlobs) {
    args.emplace_back("-g");
    args.emplace_back(glob);
  }
  args.emplace_back("-e");
  args.emplace_back(pattern);
  return args;
}

std::vector<std::string> file_list_arguments() {
  std::vector<std::string> args = {"--no-config", "--files", "--hidden", "--null"};
  for (std::string_view glob : kSearchExcludeGlobs) {
    args.emplace_back("-g");
    args.emplace_back(glob);
  }
  return args;
}

// Runs program (looked up on PATH when it has no "/") in cwd with args, the arguments
// handed over as they are, never through a shell. Standard input is the null device,
// standard error is discarded, standard output goes to on_output as it arrives. Returns
// the exit status, or nothing when the program could not be started or did not exit.
std::optional<int> run_program(std::string_view program, const std::string& cwd,
                               const std::vector<std::string>& args,
                               const std::function<void(std::string_view)>& on_output) {
  SubprocessOptions options;
  options.program = std::string(program);
  // Looked up in the host's own folder, never in cwd: the vault's files must not supply it.
  options.lookup = ProgramLookup::SearchPath;
  options.arguments = args;
  options.working_dir = cwd;
  options.on_output = on_output;
  options.discard_error_output = true;
  const Result<SubprocessOutput> run = run_subprocess(options);
  if (!run || !WIFEXITED(run->wait_status)) return std::nullopt;
  return WEXITSTATUS(run->wait_status);
}

// The part of a path after its last "/", or the whole path.
std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined;
  joined.reserve(base.size() + name.size() + 1);
  joined.append(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

// The terms of a lower-cased query: its pieces between runs of white space.
std::vector<std::string> split_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_unicode_white_space(c)) {
      if (start != std::string_view::npos) terms.emplace_back(text.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) terms.emplace_back(text.substr(start));
  return terms;
}

bool is_decimal_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Content search with one program: the hits when it exits with status 0.
std::optional<std::vector<SearchFileResult>> run_content_search(std::string_view program,
                                                                const std::string& vault,
                                                                std::string_view pattern,
                                                                std::uint64_t limit) {
  std::vector<SearchFileResult> hits;
  RipgrepContentReader reader([&](RipgrepContentReader::Hit hit) {
    // Later output is still drained so that ripgrep runs to its end and reports its status.
    if (hits.size() >= limit) return;
    SearchFileResult result;
    result.name = std::string(last_component(hit.path));
    result.full_path = join_path(vault, hit.path);
    result.relative_path = std::move(hit.path);
    result.line_number = hit.line_number;
    result.snippet = std::string(trim_unicode(hit.text));
    result.is_content_match = true;
    hits.push_back(std::move(result));
  });
  const auto status = run_program(program, vault, content_arguments(pattern),
                                  [&](std::string_view chunk) { reader.feed(chunk); });
  if (!status || *status != 0) return std::nullopt;
  reader.finish();
  return hits;
}

// File-name search with one program's file list: the collected hits on status 0.
std::optional<std::vector<ScoredFileResult>> run_file_list(std::string_view program,
                                                           const std::string& vault,
                                                           std::string_view query_lower,
                                                           const std::vector<std::string>& terms,
                                                           std::uint64_t limit) {
  std::vector<ScoredFileResult> hits;
  RipgrepFileListReader reader([&](std::string listed) {
    const std::string_view name = last_component(listed);
    std::int32_t score = 0;
    if (!terms.empty()) {
      score = score_file_match(name, listed, query_lower, terms);
      if (score < 1) return;
    } else if (hits.size() >= limit) {
      return;
    }
    ScoredFileResult hit;
    hit.result.name = std::string(name);
    hit.result.relative_path = std::move(listed);
    // fullPath is joined once the list is cut: most hits of a broad query are dropped.
    hit.score = score;
    hits.push_back(std::move(hit));
  });
  const auto status = run_program(program, vault, file_list_arguments(),
                                  [&](std::string_view chunk) { reader.feed(chunk); });
  if (!status || *status != 0) return std::nullopt;
  reader.finish();
  return hits;
}

}  // namespace

RipgrepContentReader::RipgrepContentReader(std::function<void(Hit)> on_hit)
    : on_hit_(std::move(on_hit)) {}

void RipgrepContentReader::feed(std::string_view chunk) {
  pending_.append(chunk);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = pending_.find('\0', std::max(start, scanned_));
    if (nul == std::string::npos) {
      scanned_ = pending_.size();
      break;
    }
    const std::size_t end = pending_.find('\n', nul + 1);
    if (end == std::string::npos) {
      scanned_ = nul;
      break;
    }
    take(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
    scanned_ = start;
  }
  pending_.erase(0, start);
  scanned_ -= start;
}

void RipgrepContentReader::finish() {
  if (pending_.find('\0') != std::string::npos) take(pending_);
  pending_.clear();
  scanned_ = 0;
}

void RipgrepContentReader::take(std::string_view record) {
  // "{path}\0{line number}:{text}": the path ends at its NUL, the number at the first ":".
  const std::size_t nul = record.find('\0');
  const std::string_view rest = record.substr(nul + 1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  std::uint64_t number = 0;
  if (!is_decimal_number(rest.substr(0, colon), number)) return;
  Hit hit;
  hit.path = to_text_lossy(record.substr(0, nul));
  if (hit.path.empty()) return;
  hit.line_number = number;
  std::string_view text = rest.substr(colon + 1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  hit.text = to_text_lossy(text);
  on_hit_(std::move(hit));
}

RipgrepFileListReader::RipgrepFileListReader(std::function<void(std::string)> on_path)
    : on_path_(std::move(on_path)) {}

void RipgrepFileListReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t nul = chunk.find('\0');
    if (nul == std::string_view::npos) {
      pending_.append(chunk);
      return;
    }
    if (pending_.empty()) {
      take(chunk.substr(0, nul));
    } else {
      pending_.append(chunk.substr(0, nul));
      take(pending_);
      pending_.clear();
    }
    chunk.remove_prefix(nul + 1);
  }
}

void RipgrepFileListReader::finish() {
  take(pending_);
  pending_.clear();
}

void RipgrepFileListReader::take(std::string_view path) {
  // The name exactly as listed: spaces and line feeds are part of it.
  if (path.empty()) return;
  on_path_(to_text_lossy(path));
}

namespace {

struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

struct Walk {
  const std::string& root;
  const std::unordered_set<std::string>& ignored;
  std::string_view query_lower;
  const std::vector<std::string>& terms;
  std::vector<ScoredFileResult>& results;
  // The folders on the current path, the root first. A symbolic link to one of them would
  // never end; a folder reached again by another path is listed under that path too.
  std::vector<FolderId> open_folders;
};

// The entry's path with the root taken off its front, as the walk joined it.
std::optional<std::string> relative_to_root(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  std::string_view rest = std::string_view(path).substr(root.size());
  if (!root.empty() && root.back() != '/') {
    if (rest.empty() || rest.front() != '/') return std::nullopt;
  }
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return to_text_lossy(rest);
}

// Lists the open folder fd (taking it over) whose path is folder.
void walk_folder(Walk& walk, int fd, const std::string& folder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  const FolderId id{st.st_dev, st.st_ino};
  if (std::find(walk.open_folders.begin(), walk.open_folders.end(), id) !=
      walk.open_folders.end()) {
    ::close(fd);
    return;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  walk.open_folders.push_back(id);
  std::string name_text;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view raw_name(entry->d_name);
    if (raw_name == "." || raw_name == "..") continue;
    name_text.clear();
    append_text_lossy(name_text, raw_name);
    if (walk.ignored.contains(name_text)) continue;
    if (name_text.front() == '.' && name_text != ".env.example") continue;

    bool is_folder = entry->d_type == DT_DIR;
    bool is_file = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat target {};
      if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) continue;  // broken link
      is_folder = S_ISDIR(target.st_mode);
      is_file = S_ISREG(target.st_mode);
    }

    if (is_folder) {
      if (walk.results.size() > kWalkFolderCutoff) continue;
      const int child = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child < 0) continue;
      walk_folder(walk, child, join_path(folder, raw_name));
    } else if (is_file) {
      std::string path = join_path(folder, raw_name);
      auto relative = relative_to_root(walk.root, path);
      if (!relative) continue;
      std::int32_t score = 0;
      if (!walk.terms.empty()) {
        score = score_file_match(name_text, *relative, walk.query_lower, walk.terms);
        if (score < 1) continue;
      } else if (walk.results.size() >= kWalkUntermedCap) {
        continue;
      }
      ScoredFileResult hit;
      hit.result.name = name_text;
      hit.result.relative_path = std::move(*relative);
      hit.result.full_path = to_text_lossy(path);
      hit.score = score;
      walk.results.push_back(std::move(hit));
    }
  }
  ::closedir(dir);
  walk.open_folders.pop_back();
}

// to_lower_unicode into a buffer that keeps its storage; ASCII text needs no ICU.
void lower_into(std::string& out, std::string_view text) {
  out.clear();
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = to_lower_unicode(text);
      return;
    }
    out.push_back(ascii_lower(c));
  }
}

bool is_quote_wrapped(std::string_view text) {
  if (text.size() < 2) return false;
  return (text.front() == '"' && text.back() == '"') ||
         (text.front() == '\'' && text.back() == '\'');
}

void append_result_json(std::string& out, const SearchFileResult& hit) {
  out.append("{\"name\":");
  append_json_string(out, hit.name);
  out.append(",\"relativePath\":");
  append_json_string(out, hit.relative_path);
  out.append(",\"fullPath\":");
  append_json_string(out, hit.full_path);
  if (hit.line_number) {
    out.append(",\"lineNumber\":");
    out.append(std::to_string(*hit.line_number));
  }
  if (hit.snippet) {
    out.append(",\"snippet\":");
    append_json_string(out, *hit.snippet);
  }
  if (hit.is_content_match) {
    out.append(",\"isContentMatch\":");
    out.append(*hit.is_content_match ? "true" : "false");
  }
  out.push_back('}');
}

}  // namespace

const std::unordered_set<std::string>& walk_ignored_names() {
  static const std::unordered_set<std::string> names = {"node_modules",
                                                        ".git",
                                                        ".next",
                                                        "dist",
                                                        "build",
                                                        "out",
                                                        ".turbo",
                                                        ".cache",
                                                        ".venv",
                                                        "venv",
                                                        "__pycache__",
                                                        ".DS_Store",
                                                        ".idea",
                                                        ".vscode",
                                                        ".yarn",
                                                        "coverage",
                                                        ".pytest_cache",
                                                        "Library",
                                                        "Applications",
                                                        ".Trash",
                                                        "AppData",
                                                        "$Recycle.Bin",
                                                        "Photos Library.photoslibrary"};
  return names;
}

std::int32_t score_file_match(std::string_view name, std::string_view relative_path,
                              std::string_view query_lower, const std::vector<std::string>& terms) {
  // Scored once for every listed file: reuse the buffers of the lower-cased texts.
  thread_local std::string name_lower;
  thread_local std::string path_lower;
  lower_into(name_lower, name);
  lower_into(path_lower, relative_path);
  const std::string_view nl = name_lower;
  const std::string_view rl = path_lower;

  bool all_in_name = true;
  for (const std::string& term : terms) {
    const bool in_name = nl.find(term) != std::string_view::npos;
    if (!in_name && rl.find(term) == std::string_view::npos) return -1;
    all_in_name = all_in_name && in_name;
  }

  std::int64_t score = 0;
  if (nl == query_lower) {
    score = 5000;
  } else if (nl.starts_with(query_lower)) {
    score = 2500;
  } else if (all_in_name) {
    score = 1500;
  }

  std::string initials;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_code_point(name, pos);
    if (is_unicode_uppercase(c)) {
      if (c < 0x80) {
        initials.push_back(ascii_lower(static_cast<char>(c)));
      } else {
        initials.append(lower_code_point(c));
      }
    }
  }
  if (std::string_view(initials).starts_with(query_lower)) score += 2000;

  for (const std::string& term : terms) {
    if (nl.starts_with(term)) {
      score += 500;
    } else if (nl.find(term) != std::string_view::npos) {
      score += 300;
    }
    if (rl.find(term) != std::string_view::npos) score += 60;
  }

  const auto pieces = 1 + std::count(relative_path.begin(), relative_path.end(), '/');
  score -= 6 * static_cast<std::int64_t>(pieces);
  score -= static_cast<std::int64_t>(std::min<std::size_t>(name.size(), 50));
  return static_cast<std::int32_t>(score);
}

void walk_vault_files(const std::string& root, const std::string& folder,
                      const std::unordered_set<std::string>& ignored, std::string_view query_lower,
                      const std::vector<std::string>& terms,
                      std::vector<ScoredFileResult>& results) {
  if (results.size() > kWalkFolderCutoff) return;
  if (folder.find('\0') != std::string::npos) return;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Walk walk{root, ignored, query_lower, terms, results, {}};
  walk_folder(walk, fd, folder);
}

std::vector<SearchFileResult> search_vault(std::string_view vault_path, std::string_view query,
                                           std::uint64_t limit,
                                           std::span<const std::string_view> candidates) {
  const std::string vault = normalize_bridge_path(vault_path);
  if (!path_exists(vault)) return {};

  // "?word" and quoted text search contents; an empty content text searches names.
  const std::string_view trimmed = trim_unicode(query);
  std::optional<std::string_view> content_text;
  if (trimmed.starts_with('?')) {
    content_text = trim_unicode(trimmed.substr(1));
  } else if (is_quote_wrapped(trimmed)) {
    content_text = trimmed.substr(1, trimmed.size() - 2);
  }
  if (content_text && !content_text->empty()) {
    for (std::string_view program : candidates) {
      if (auto hits = run_content_search(program, vault, *content_text, limit))
        return std::move(*hits);
    }
  }

  // File names, always for the query as typed.
  const std::string query_lower = to_lower_unicode(query);
  const std::vector<std::string> terms = split_terms(query_lower);
  std::optional<std::vector<ScoredFileResult>> found;
  for (std::string_view program : candidates) {
    found = run_file_list(program, vault, query_lower, terms, limit);
    if (found) break;
  }
  const bool listed = found.has_value();
  if (!found) {
    found.emplace();
    walk_vault_files(vault, vault, walk_ignored_names(), query_lower, terms, *found);
  }
  std::vector<ScoredFileResult>& scored = *found;
  const bool from_walk = !listed;
  // Sorted by reference, so that the hits themselves move once.
  std::vector<std::pair<std::int32_t, std::uint32_t>> order(scored.size());
  for (std::size_t i = 0; i < scored.size(); ++i)
    order[i] = {scored[i].score, static_cast<std::uint32_t>(i)};
  if (!terms.empty() && order.size() >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  std::vector<SearchFileResult> results;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, order.size()));
  results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    SearchFileResult& hit = scored[order[i].second].result;
    if (!from_walk) hit.full_path = join_path(vault, hit.relative_path);
    results.push_back(std::move(hit));
  }
  return results;
}

std::string search_results_json(std::span<const SearchFileResult> results) {
  std::string out = "[";
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_result_json(out, results[i]);
  }
  out.push_back(']');
  return out;
}

CommandOutcome fs_search_vault_files(CommandContext&, ArgReader& args) {
  const auto vault_path = args.required<std::string>("vaultPath");
  const auto query = args.optional<std::string>("query");
  const auto limit = args.optional<std::uint64_t>("limit");
  if (args.failed()) return args.outcome();
  const auto results = search_vault(vault_path, query.value_or(std::string()), limit.value_or(50));
  return CommandOutcome::success_text(search_results_json(results));
}

}  // namespace brindlex
