#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace brindlex {

// The embedded web application: every file of the front-end folder under its URL path,
// Brotli-compressed, with the script hashes that the content security policy receives.
// Generated at build time by tools/ (a perfect-hash map: one hash, one table read, one
// comparison). Constant, shared by every thread.
struct AssetTable;

enum class HashKind { Script, Style };

struct AssetHash {
  HashKind kind;
  std::string_view source;  // "'sha256-...'"
};

// The table compiled into this executable.
const AssetTable& embedded_asset_table();

// The decompressed file at exactly that path, or nothing (a body that fails to decode
// counts as absent).
std::optional<std::string> get_asset(const AssetTable& table, std::string_view path);

// Every entry in entry order, bodies still compressed.
std::vector<std::pair<std::string_view, std::span<const unsigned char>>> iter_assets(
    const AssetTable& table);

// The script hash list, then the page's own inline hashes when the page map holds the path.
std::vector<AssetHash> asset_script_hashes(const AssetTable& table, std::string_view path);

// One response of the page scheme.
struct ServedAsset {
  std::string key;           // the table path that was served, e.g. "/index.html"
  std::string body;          // decompressed; an HTML page with its nonces filled in
  std::string content_type;  // e.g. "text/html"
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// Serves the path of a page-scheme URL (the URL's path, still percent-encoded) from the
// table under the configured policy; fails with "asset not found: {}".
Result<ServedAsset> serve_asset_request(const AssetTable& table,
                                        std::string_view content_security_policy,
                                        std::string_view url_path);

}  // namespace brindlex
