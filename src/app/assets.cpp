#include "app/assets.h"

#include <brotli/decode.h>

namespace brindlex {
namespace {

// Slot of a key in one of the table's two maps; the caller compares the path found there.
template <typename Entry>
const Entry* find_in(const PerfectHashIndex& index, std::span<const Entry> entries,
                     std::string_view key) {
  if (entries.empty() || index.displacements.empty()) return nullptr;
  const std::uint64_t hash = perfect_hash_key(index.seed, key);
  const PerfectHashDisplacement d =
      index.displacements[perfect_hash_bucket(hash, index.displacements.size())];
  const Entry& entry = entries[perfect_hash_slot(hash, d, entries.size())];
  return entry.path == key ? &entry : nullptr;
}

}  // namespace

std::optional<std::string> get_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* entry = find_in(table.path_index, table.entries, path);
  if (entry == nullptr) return std::nullopt;
  // The packer records each file's length, so the body decodes in one call into a buffer of
  // exactly that size; a stream that is damaged, ends early or runs longer counts as absent.
  std::string out(entry->size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->body.size(), entry->body.data(), &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> iter_assets(
    const AssetTable& table) {
  std::vector<std::pair<std::string_view, std::span<const unsigned char>>> out;
  out.reserve(table.entries.size());
  for (const AssetEntry& entry : table.entries) out.emplace_back(entry.path, entry.body);
  return out;
}

std::vector<AssetHash> asset_script_hashes(const AssetTable& table, std::string_view path) {
  std::vector<AssetHash> out(table.script_hashes.begin(), table.script_hashes.end());
  if (const PageHashEntry* page = find_in(table.page_index, table.pages, path)) {
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  }
  return out;
}

}  // namespace brindlex
