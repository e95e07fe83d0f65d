// Packs the front-end folder into a C++ source for the asset table: every file compressed with
// Brotli into one blob that the assembler embeds with .incbin, the perfect-hash index over the
// paths, the script hash list and the inline script hashes of each HTML page.
//
//   brindlex_asset_packer FOLDER FUNCTION OUT_SOURCE OUT_BLOB
//
// FUNCTION names the function that returns the table: a plain name is defined in namespace
// brindlex, a qualified one ("a::b::f") in its own namespaces. The output is a pure function
// of the folder's contents, so a rebuild of the same folder gives the same bytes.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/assets.h"

namespace fs = std::filesystem;

namespace {

struct PackedFile {
  std::string path;  // table path, "/" + relative path
  fs::path source;
  std::string bytes;
  std::string compressed;
  std::vector<std::string> inline_hashes;  // HTML pages only
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "brindlex_asset_packer: " << message << "\n";
  std::exit(1);
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(buffer).str();
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return lower_ascii(path.substr(dot + 1));
}

bool is_script_path(std::string_view path) {
  const std::string ext = extension_of(path);
  return ext == "js" || ext == "mjs";
}

bool is_html_path(std::string_view path) { return ends_with(path, ".html"); }

// Formats that are compressed already: a quick pass is all Brotli can do with them, and the
// slowest quality would only cost build time.
bool is_precompressed(std::string_view path) {
  static constexpr std::string_view kKinds[] = {"png",   "jpg", "jpeg", "gif", "webp", "avif",
                                                "mp3",   "mp4", "m4a",  "ogg", "webm", "woff",
                                                "woff2", "zip", "gz",   "br",  "pdf"};
  const std::string ext = extension_of(path);
  return std::find(std::begin(kKinds), std::end(kKinds), ext) != std::end(kKinds);
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha256(), nullptr) != 1) {
    die("SHA-256 failed");
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), encoded_len) + "'";
}

// The browser hashes a script element's text after the HTML parser's newline normalisation:
// CR LF and a lone CR both become LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool matches_tag_at(std::string_view html, std::size_t pos, std::string_view tag) {
  if (pos + tag.size() > html.size()) return false;
  if (lower_ascii(html.substr(pos, tag.size())) != tag) return false;
  const std::size_t after = pos + tag.size();
  return after == html.size() || is_html_space(html[after]) || html[after] == '>' ||
         html[after] == '/';
}

// Whether the attribute text of a start tag names a "src" attribute.
bool has_src_attribute(std::string_view attributes) {
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (is_html_space(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t name_start = i;
    while (i < attributes.size() && !is_html_space(attributes[i]) && attributes[i] != '=' &&
           attributes[i] != '/') {
      ++i;
    }
    if (lower_ascii(attributes.substr(name_start, i - name_start)) == "src") return true;
    while (i < attributes.size() && is_html_space(attributes[i])) ++i;
    if (i < attributes.size() && attributes[i] == '=') {
      ++i;
      while (i < attributes.size() && is_html_space(attributes[i])) ++i;
      if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
        const char quote = attributes[i++];
        while (i < attributes.size() && attributes[i] != quote) ++i;
        ++i;
      } else {
        while (i < attributes.size() && !is_html_space(attributes[i])) ++i;
      }
    }
    if (i == name_start) ++i;
  }
  return false;
}

// The texts of the inline script elements of a page, in document order. A tokenizer of the
// little that matters here: comments, quoted attribute values and the script end tag.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (html[i] != '<' || !matches_tag_at(html, i + 1, "script")) {
      ++i;
      continue;
    }
    std::size_t k = i + 7;
    char quote = 0;
    while (k < html.size() && (quote != 0 || html[k] != '>')) {
      if (quote != 0 && html[k] == quote) {
        quote = 0;
      } else if (quote == 0 && (html[k] == '"' || html[k] == '\'')) {
        quote = html[k];
      }
      ++k;
    }
    if (k >= html.size()) break;
    const std::string_view attributes = html.substr(i + 7, k - (i + 7));
    const std::size_t content_start = k + 1;
    std::size_t close = content_start;
    while (close < html.size() &&
           !(html[close] == '<' && close + 1 < html.size() && html[close + 1] == '/' &&
             matches_tag_at(html, close + 2, "script"))) {
      ++close;
    }
    if (!has_src_attribute(attributes)) {
      scripts.push_back(normalize_newlines(html.substr(content_start, close - content_start)));
    }
    i = close;
  }
  return scripts;
}

std::string compress(const PackedFile& file) {
  const int quality = is_precompressed(file.path) ? 5 : BROTLI_MAX_QUALITY;
  const BrotliEncoderMode mode =
      (is_script_path(file.path) || is_html_path(file.path) || extension_of(file.path) == "css")
          ? BROTLI_MODE_TEXT
          : BROTLI_MODE_GENERIC;
  std::string out(BrotliEncoderMaxCompressedSize(file.bytes.size()), '\0');
  if (out.empty()) out.resize(file.bytes.size() + 1024);
  std::size_t out_size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, file.bytes.size(),
                             reinterpret_cast<const uint8_t*>(file.bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    die("cannot compress " + file.source.string());
  }
  out.resize(out_size);
  return out;
}

// A hash-and-displace index: keys are hashed once, bucketed by the high half of the hash, and
// the largest buckets are placed first, each with the first displacement pair that puts all
// its keys in free slots.
struct BuiltIndex {
  std::uint64_t seed = 0;
  std::vector<brindlex::PerfectHashDisplacement> displacements;
  std::vector<std::size_t> slot_of_key;
};

std::optional<BuiltIndex> try_build_index(const std::vector<std::string>& keys,
                                          std::uint64_t seed) {
  const std::size_t n = keys.size();
  constexpr std::size_t kKeysPerBucket = 5;
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = brindlex::perfect_hash_key(seed, keys[i]);
    buckets[brindlex::perfect_hash_bucket(hashes[i], bucket_count)].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  BuiltIndex index;
  index.seed = seed;
  index.displacements.resize(bucket_count);
  index.slot_of_key.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::uint64_t> tried(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::size_t> slots;
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        slots.clear();
        bool fits = true;
        for (std::size_t key : buckets[b]) {
          const std::size_t slot = brindlex::perfect_hash_slot(hashes[key], {d1, d2}, n);
          if (taken[slot] || tried[slot] == generation) {
            fits = false;
            break;
          }
          tried[slot] = generation;
          slots.push_back(slot);
        }
        if (!fits) continue;
        index.displacements[b] = {d1, d2};
        for (std::size_t j = 0; j < slots.size(); ++j) {
          taken[slots[j]] = true;
          index.slot_of_key[buckets[b][j]] = slots[j];
        }
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return index;
}

BuiltIndex build_index(const std::vector<std::string>& keys) {
  if (keys.empty()) return {};
  for (std::uint64_t seed = 0x6272696e646c6578ULL, tries = 0; tries < 1000; ++seed, ++tries) {
    if (auto index = try_build_index(keys, seed)) return *index;
  }
  die("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

// A C++ string literal holding exactly these bytes (octal escapes keep it unambiguous).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

std::string string_view_expr(std::string_view bytes) {
  return "std::string_view(" + cpp_literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string hash_list_expr(const std::vector<std::string>& sources) {
  std::string out;
  for (const auto& source : sources) {
    out += "    {HashKind::Script, " + string_view_expr(source) + "},\n";
  }
  return out;
}

struct FunctionName {
  std::vector<std::string> namespaces;
  std::string name;
  std::string symbol;  // for the blob's assembler label
};

FunctionName parse_function_name(std::string_view text) {
  FunctionName result;
  std::string_view rest = text;
  for (std::size_t sep; (sep = rest.find("::")) != std::string_view::npos;) {
    result.namespaces.emplace_back(rest.substr(0, sep));
    rest.remove_prefix(sep + 2);
  }
  result.name = rest;
  if (result.namespaces.empty()) result.namespaces.push_back("brindlex");
  auto is_identifier = [](std::string_view id) {
    if (id.empty() || (id[0] >= '0' && id[0] <= '9')) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
  };
  if (!is_identifier(result.name)) die("not a function name: " + std::string(text));
  for (const auto& ns : result.namespaces) {
    if (!is_identifier(ns)) die("not a function name: " + std::string(text));
    result.symbol += ns + "_";
  }
  result.symbol = "brindlex_asset_blob_" + result.symbol + result.name;
  return result;
}

// The path as the assembler's quoted string wants it.
std::string asm_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_file_or_die(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) die("cannot write " + path.string());
}

std::vector<PackedFile> collect(const fs::path& folder) {
  std::vector<PackedFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) die("cannot read folder " + folder.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) die("cannot read folder " + folder.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    PackedFile file;
    file.source = it->path();
    file.path = "/" + it->path().lexically_relative(folder).generic_string();
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.path < b.path; });
  return files;
}

void read_and_compress(std::vector<PackedFile>& files) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      PackedFile& file = files[i];
      if (!read_file(file.source, file.bytes)) die("cannot read " + file.source.string());
      if (is_html_path(file.path)) {
        for (const auto& script : inline_scripts(file.bytes)) {
          file.inline_hashes.push_back(sha256_source(script));
        }
      }
      file.compressed = compress(file);
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: brindlex_asset_packer FOLDER FUNCTION OUT_SOURCE OUT_BLOB\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const FunctionName function = parse_function_name(argv[2]);
  const fs::path out_source = argv[3];
  const fs::path out_blob = fs::absolute(argv[4]);

  std::vector<PackedFile> files = collect(folder);
  read_and_compress(files);

  std::vector<std::string> paths;
  std::vector<std::string> script_hashes;
  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    paths.push_back(files[i].path);
    if (is_script_path(files[i].path)) script_hashes.push_back(sha256_source(files[i].bytes));
    if (is_html_path(files[i].path)) pages.push_back(i);
  }
  const BuiltIndex path_index = build_index(paths);
  std::vector<std::string> page_paths;
  for (std::size_t i : pages) page_paths.push_back(files[i].path);
  const BuiltIndex page_index = build_index(page_paths);

  // Bodies in slot order, so the blob reads in the same order as the entries.
  std::vector<std::size_t> file_in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[path_index.slot_of_key[i]] = i;
  std::string blob;
  std::vector<std::size_t> offsets(files.size());
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const PackedFile& file = files[file_in_slot[slot]];
    offsets[slot] = blob.size();
    blob += file.compressed;
  }
  write_file_or_die(out_blob, blob);

  std::string src;
  src += "// Generated by brindlex_asset_packer from " + folder.generic_string() +
         "; rebuilt whenever a file there changes.\n";
  src += "#include \"app/assets.h\"\n\n";
  src += "extern \"C\" const unsigned char " + function.symbol + "[" +
         std::to_string(blob.size() + 1) + "];\n";
  const std::string label = function.symbol;
  const std::string asm_lines[] = {
      "\t.section .rodata." + label + ",\"a\",@progbits\n",
      "\t.balign 16\n",
      "\t.type " + label + ", @object\n",
      label + ":\n",
      "\t.incbin " + asm_quoted(out_blob.string()) + "\n",
      "\t.byte 0\n",
      "\t.size " + label + ", .-" + label + "\n",
      "\t.previous\n",
  };
  src += "__asm__(\n";
  for (const auto& line : asm_lines) src += "    " + cpp_literal(line) + "\n";
  src += ");\n\n";

  for (const auto& ns : function.namespaces) src += "namespace " + ns + " {\n";
  src +=
      "namespace {\n\nusing brindlex::AssetEntry;\nusing brindlex::AssetHash;\n"
      "using brindlex::AssetTable;\nusing brindlex::HashKind;\n"
      "using brindlex::PageHashEntry;\nusing brindlex::PerfectHashDisplacement;\n\n";

  auto emit_displacements = [&](const std::string& name, const BuiltIndex& index) {
    if (index.displacements.empty()) return;
    src += "constexpr PerfectHashDisplacement " + name + "[] = {\n";
    for (const auto& d : index.displacements) {
      src += "    {" + std::to_string(d.first) + "u, " + std::to_string(d.second) + "u},\n";
    }
    src += "};\n\n";
  };
  emit_displacements("kPathDisplacements", path_index);
  emit_displacements("kPageDisplacements", page_index);

  if (!script_hashes.empty()) {
    src += "constexpr AssetHash kScriptHashes[] = {\n" + hash_list_expr(script_hashes) + "};\n\n";
  }
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& hashes = files[pages[p]].inline_hashes;
    if (hashes.empty()) continue;
    src += "constexpr AssetHash kPage" + std::to_string(p) + "[] = {\n" + hash_list_expr(hashes) +
           "};\n\n";
  }

  if (!files.empty()) {
    src += "constinit const AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      const PackedFile& file = files[file_in_slot[slot]];
      src += "    {" + string_view_expr(file.path) + ", {" + label + " + " +
             std::to_string(offsets[slot]) + ", " + std::to_string(file.compressed.size()) + "}, " +
             std::to_string(file.bytes.size()) + "},\n";
    }
    src += "};\n\n";
  }
  if (!pages.empty()) {
    std::vector<std::size_t> page_in_slot(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) page_in_slot[page_index.slot_of_key[p]] = p;
    src += "constexpr PageHashEntry kPages[] = {\n";
    for (std::size_t slot = 0; slot < pages.size(); ++slot) {
      const std::size_t p = page_in_slot[slot];
      const PackedFile& page = files[pages[p]];
      src += "    {" + string_view_expr(page.path) + ", " +
             (page.inline_hashes.empty() ? std::string("{}") : "kPage" + std::to_string(p)) +
             "},\n";
    }
    src += "};\n\n";
  }

  auto span_or_empty = [](bool present, const std::string& name) {
    return present ? name : std::string("{}");
  };
  src += "constinit const AssetTable kTable{\n";
  src += "    {" + std::to_string(path_index.seed) + "ull, " +
         span_or_empty(!path_index.displacements.empty(), "kPathDisplacements") + "},\n";
  src += "    " + span_or_empty(!files.empty(), "kEntries") + ",\n";
  src += "    " + span_or_empty(!script_hashes.empty(), "kScriptHashes") + ",\n";
  src += "    {" + std::to_string(page_index.seed) + "ull, " +
         span_or_empty(!page_index.displacements.empty(), "kPageDisplacements") + "},\n";
  src += "    " + span_or_empty(!pages.empty(), "kPages") + ",\n";
  src += "};\n\n}  // namespace\n\n";
  src += "const brindlex::AssetTable& " + function.name + "() { return kTable; }\n\n";
  for (auto it = function.namespaces.rbegin(); it != function.namespaces.rend(); ++it) {
    src += "}  // namespace " + *it + "\n";
  }
  write_file_or_die(out_source, src);
  return 0;
}
