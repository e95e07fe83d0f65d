// The asset paths of the embedded table: a lookup finds exactly the entry of that path or
// nothing, and a request is answered with a table entry (the one its path names, when it
// names one plainly) or "asset not found", whatever the path holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app/assets.h"

namespace {

using namespace brindlex;

const std::set<std::string_view>& entry_paths() {
  static const std::set<std::string_view> paths = [] {
    std::set<std::string_view> all;
    for (const auto& [path, body] : iter_assets(embedded_asset_table())) all.insert(path);
    return all;
  }();
  return paths;
}

[[noreturn]] void wrong(const char* what, std::string_view path) {
  std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(path.size()), path.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AssetTable& table = embedded_asset_table();
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  // An entry's own path, mutated by the input's first byte, half the time: the lookups then
  // meet real keys and their near misses.
  std::string key(path);
  if (size > 0 && data[0] % 2 == 0 && !entry_paths().empty()) {
    auto it = entry_paths().begin();
    std::advance(it, data[0] / 2 % entry_paths().size());
    key = std::string(*it) + std::string(path.substr(1));
  }
  const bool entry = entry_paths().count(key) != 0;
  if (get_asset(table, key).has_value() != entry)
    wrong(entry ? "an entry is not found" : "a path that is no entry is found", key);

  const Result<ServedAsset> served = serve_asset_request(table, "default-src 'self'", key);
  if (!served) {
    if (!served.error().starts_with("asset not found: ")) wrong("another error", key);
    if (entry_paths().count("/index.html")) wrong("not found, with a main page to fall to", key);
    return 0;
  }
  if (!entry_paths().count(served->key)) wrong("served what is not an entry", key);
  const bool plain = key.find('%') == std::string::npos && !key.ends_with('/');
  if (plain && entry && served->key != (key.starts_with('/') ? key : "/" + key))
    wrong("another entry than the one named", key);
  if (!served->key.ends_with(".html") && served->body != get_asset(table, served->key))
    wrong("a body other than the entry's", key);
  return 0;
}
