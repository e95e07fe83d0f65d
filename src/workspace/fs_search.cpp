#include "workspace/fs_search.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "base/file_system.h"
#include "base/text.h"
#include "platform/subprocess.h"
#include "workspace/fs_bridge.h"
#include "workspace/ripgrep_output.h"
#include "workspace/vault_walk.h"

namespace brindlex {
namespace {

// Globs that both ripgrep runs pass, each behind its own "-g".
constexpr std::string_view kSearchExcludeGlobs[] = {
    "!.git",    "!node_modules", "!.next",       "!dist",     "!build",  "!out",
    "!venv",    "!.venv",        "!__pycache__", "!coverage", "!.turbo", "!.yarn",
    "!Library", "!Applications", "!.Trash",      "!AppData",  "!*.app",  "!*.photoslibrary"};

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

namespace {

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
