#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shell/command.h"

namespace brindlex {

// One search hit. The JSON object keeps this field order and leaves absent fields out.
struct SearchFileResult {
  std::string name;
  std::string relative_path;
  std::string full_path;
  std::optional<std::uint64_t> line_number;  // content hits only, counted from 1
  std::optional<std::string> snippet;        // content hits only, trimmed
  std::optional<bool> is_content_match;      // content hits only, always true
};

// A file-name hit with the score that orders it (0 when the query has no terms).
struct ScoredFileResult {
  SearchFileResult result;
  std::int32_t score = 0;
};

// The ripgrep programs tried, in order; the last is looked up on PATH.
inline constexpr std::string_view kRipgrepCandidates[] = {"/opt/homebrew/bin/rg",
                                                          "/usr/local/bin/rg", "/usr/bin/rg", "rg"};

// Entry names the fallback walk never enters or lists (exact, case-sensitive).
const std::unordered_set<std::string>& walk_ignored_names();

// Searches the vault for the query and returns at most limit hits. A query that starts
// with "?" or is wrapped in matching quotes searches contents through ripgrep; everything
// else, and a content search that no ripgrep answers with status 0, searches file names
// through ripgrep's file list, or by walking the folder when no ripgrep runs. Never fails:
// a missing vault gives no hits. candidates are the ripgrep programs to try in order.
std::vector<SearchFileResult> search_vault(
    std::string_view vault_path, std::string_view query, std::uint64_t limit,
    std::span<const std::string_view> candidates = kRipgrepCandidates);

// JSON text of an array of hits.
std::string search_results_json(std::span<const SearchFileResult> results);

// Walks folder depth first (root is the vault path that relative paths are taken from) and
// appends the files whose score is 1 or more, or with no terms the first 50 files. Enters
// no further folder once more than 999 hits are held. Follows symbolic links, but enters
// each folder (by device and inode) once, so link cycles end.
void walk_vault_files(const std::string& root, const std::string& folder,
                      const std::unordered_set<std::string>& ignored, std::string_view query_lower,
                      const std::vector<std::string>& terms,
                      std::vector<ScoredFileResult>& results);

// The rank of a file for a lower-cased query and its terms: -1 when some term occurs in
// neither the name nor the relative path.
std::int32_t score_file_match(std::string_view name, std::string_view relative_path,
                              std::string_view query_lower, const std::vector<std::string>& terms);

// Reads the output of a content run as it arrives. With --null each hit is "{path}\0{line
// number}:{text}\n", so a path comes back whole whatever it holds (":", a line feed). A
// record whose number is not a decimal number is skipped; text that is not UTF-8 gets U+FFFD.
class RipgrepContentReader {
 public:
  struct Hit {
    std::string path;
    std::uint64_t line_number = 0;
    std::string text;  // the line as printed, a CR at its end removed, not trimmed
  };
  explicit RipgrepContentReader(std::function<void(Hit)> on_hit);
  void feed(std::string_view chunk);
  // The output has ended: a last record without its line feed still counts.
  void finish();

 private:
  void take(std::string_view record);
  std::function<void(Hit)> on_hit_;
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ holds no NUL before this, or no line feed after it
};

// Reads the output of a file-list run (--files --null): every path followed by a NUL, taken
// exactly as listed; empty ones are skipped.
class RipgrepFileListReader {
 public:
  explicit RipgrepFileListReader(std::function<void(std::string)> on_path);
  void feed(std::string_view chunk);
  void finish();

 private:
  void take(std::string_view path);
  std::function<void(std::string)> on_path_;
  std::string pending_;
};

// The command: {vaultPath: string, query?: string, limit?: u64 (50)} -> search_vault's hits
// as [{name, relativePath, fullPath, lineNumber?, snippet?, isContentMatch?}], [] for a
// missing vault. Errors: ArgReader's only.
CommandOutcome fs_search_vault_files(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
