#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/served_asset.h"

namespace brindlex {

// The embedded web application: every file of the front-end folder under its URL path,
// Brotli-compressed, with the script hashes that the content security policy receives.
// Generated at build time by tools/ (a perfect-hash map: one hash, one table read, one
// comparison). Constant, shared by every thread. Laid out below.
struct AssetTable;

enum class HashKind { Script, Style };

struct AssetHash {
  HashKind kind;
  std::string_view source;  // "'sha256-...'"
};

// The layout the packer writes (tools/asset_packer.cpp). Everything in it is constant data.

// One bucket's displacement pair of a perfect-hash index.
struct PerfectHashDisplacement {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// A map from text keys to slots 0..size-1 without collisions for its own keys: the key is
// hashed once, the hash picks a bucket, the bucket's displacement pair places the key in
// its slot. Any other key lands on some slot whose key differs, so one comparison decides.
struct PerfectHashIndex {
  std::uint64_t seed = 0;
  std::span<const PerfectHashDisplacement> displacements;
};

struct AssetEntry {
  std::string_view path;                // "/" + the file's path in the front-end folder
  std::span<const unsigned char> body;  // Brotli stream of the file
  std::size_t size = 0;                 // length of the file itself
};

struct PageHashEntry {
  std::string_view path;              // an HTML page of the table
  std::span<const AssetHash> hashes;  // its inline scripts, in document order
};

struct AssetTable {
  PerfectHashIndex path_index;
  std::span<const AssetEntry> entries;       // entry i sits in slot i of path_index
  std::span<const AssetHash> script_hashes;  // every script file, by path
  PerfectHashIndex page_index;
  std::span<const PageHashEntry> pages;  // entry i sits in slot i of page_index
};

// The key hash shared by the packer and the lookups: 64-bit FNV-1a over the seed and the
// key, finished with a 64-bit mixer so that every output bit depends on every input byte.
constexpr std::uint64_t perfect_hash_key(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The slot of a key's hash among slot_count slots (slot_count > 0). The bucket comes from
// the high half, the two displaced terms from the low half and a remix of the whole hash.
constexpr std::size_t perfect_hash_slot(std::uint64_t hash, PerfectHashDisplacement d,
                                        std::size_t slot_count) {
  const std::uint64_t f1 = hash & 0xffffffffULL;
  const std::uint64_t f2 = (hash * 0x9e3779b97f4a7c15ULL) >> 32;
  return static_cast<std::size_t>((f2 + f1 * d.first + d.second) % slot_count);
}

constexpr std::size_t perfect_hash_bucket(std::uint64_t hash, std::size_t bucket_count) {
  return static_cast<std::size_t>((hash >> 32) % bucket_count);
}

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

// The content type of a served file: from the path's extension, and from the first bytes of
// the content where the extension does not settle it.
std::string asset_content_type(std::string_view path, std::string_view body);

// Serves the path of a page-scheme URL (the URL's path, still percent-encoded) from the
// table under the configured policy; fails with "asset not found: {}".
Result<ServedAsset> serve_asset_request(const AssetTable& table,
                                        std::string_view content_security_policy,
                                        std::string_view url_path);

}  // namespace brindlex
