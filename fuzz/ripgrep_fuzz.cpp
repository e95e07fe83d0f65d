// ripgrep's --null output. Two checks on each input:
//   the input read as ripgrep output, content and file list, gives the same records whole,
//   cut once at every point, and one byte at a time;
//   the input cut at NUL bytes gives names and texts, which are written as ripgrep writes
//   them and must come back as themselves (a name with ":" or a line feed included).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "workspace/ripgrep_output.h"

namespace {

using namespace brindlex;

// Feeds bytes cut at the given points, then ends the output.
template <typename Reader>
void feed_in_pieces(Reader& reader, std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t end = i < cuts.size() ? cuts[i] : bytes.size();
    reader.feed(bytes.substr(at, end - at));
    at = end;
  }
  reader.finish();
}

std::vector<std::string> read_content(std::string_view bytes,
                                      const std::vector<std::size_t>& cuts) {
  std::vector<std::string> out;
  RipgrepContentReader reader([&](RipgrepContentReader::Hit hit) {
    if (hit.path.empty() || !is_valid_utf8(hit.path) || !is_valid_utf8(hit.text)) {
      std::fprintf(stderr, "a content hit without a path, or not UTF-8\n");
      std::abort();
    }
    out.push_back(hit.path + '\0' + std::to_string(hit.line_number) + '\0' + hit.text);
  });
  feed_in_pieces(reader, bytes, cuts);
  return out;
}

std::vector<std::string> read_list(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> out;
  RipgrepFileListReader reader([&](std::string path) { out.push_back(std::move(path)); });
  feed_in_pieces(reader, bytes, cuts);
  return out;
}

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "ripgrep output read wrongly: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto content = read_content(input, {});
  const auto list = read_list(input, {});
  std::vector<std::size_t> every;
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    if (read_content(input, {cut}) != content) wrong("content cut once");
    if (read_list(input, {cut}) != list) wrong("file list cut once");
    if (cut > 0 && cut < input.size()) every.push_back(cut);
  }
  if (read_content(input, every) != content) wrong("content one byte at a time");
  if (read_list(input, every) != list) wrong("file list one byte at a time");

  // Pieces between NULs, taken in pairs: a name and the text of its line.
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t nul = input.find('\0', at);
    pieces.push_back(input.substr(at, nul == std::string_view::npos ? nul : nul - at));
    if (nul == std::string_view::npos) break;
    at = nul + 1;
  }
  std::string rg_content, rg_list;
  std::vector<std::string> want_content, want_list;
  for (std::size_t i = 0; i < pieces.size(); i += 2) {
    const std::string_view name = pieces[i];
    std::string text(i + 1 < pieces.size() ? pieces[i + 1] : std::string_view());
    std::erase(text, '\n');
    const std::string number = std::to_string(i + 1);
    rg_content += std::string(name) + '\0' + number + ':' + text + '\n';
    rg_list += std::string(name) + '\0';
    if (name.empty()) continue;
    std::string_view shown = text;
    if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);
    want_content.push_back(to_text_lossy(name) + '\0' + number + '\0' + to_text_lossy(shown));
    want_list.push_back(to_text_lossy(name));
  }
  if (read_content(rg_content, {}) != want_content) wrong("a name or text did not come back");
  if (read_list(rg_list, {}) != want_list) wrong("a listed name did not come back");
  return 0;
}
