#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The rank of a file for a lower-cased query and its terms: -1 when some term occurs in
// neither the name nor the relative path.
std::int32_t score_file_match(std::string_view name, std::string_view relative_path,
                              std::string_view query_lower, const std::vector<std::string>& terms);

// The command: {vaultPath: string, query?: string, limit?: u64 (50)} -> search_vault's hits
// as [{name, relativePath, fullPath, lineNumber?, snippet?, isContentMatch?}], [] for a
// missing vault. Errors: ArgReader's only.
CommandOutcome fs_search_vault_files(CommandContext& ctx, ArgReader& args);

}  // namespace brindlex
