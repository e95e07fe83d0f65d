#include "app/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "base/base64.h"

namespace brindlex {

// Packed at build time from tests/fixtures/assets.
const AssetTable& fixture_asset_table();

namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "object-src 'none'";

const std::vector<std::string> kFixturePaths = {
    "/6f1c2a3e-0b7d-4c1e-9a55-2d3c4b5a6f70.pdf",
    "/LICENSE",
    "/about",
    "/assets/app-AbCd1234.js",
    "/assets/index-Qw3rTy12.css",
    "/assets/vendor-Xy_9-8zQ.mjs",
    "/assets/\xc3\xbcn\xc3\xaf"
    "code file.txt",
    "/ding.mp3",
    "/docs/index.html",
    "/favicon.ico",
    "/guide.html",
    "/guide/index.html",
    "/index.html",
    "/legacy.htm",
    "/logo.png",
    "/notes",
    "/page.html",
    "/photo.jpg",
    "/picture.dat",
    "/sw.js",
    "/wordmark.svg",
};

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr), 1);
  return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<char*>(digest), length)) +
         "'";
}

using Policy = std::vector<std::pair<std::string, std::vector<std::string>>>;

Policy parse(std::string_view text) {
  Policy out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find("; ", start), text.size());
    std::string_view part = text.substr(start, end - start);
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < part.size()) {
      const std::size_t space = std::min(part.find(' ', pos), part.size());
      words.emplace_back(part.substr(pos, space - pos));
      pos = space + 1;
    }
    out.emplace_back(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    start = end + 2;
  }
  return out;
}

const std::vector<std::string>& sources_of(const Policy& policy, std::string_view name) {
  for (const auto& [directive, sources] : policy) {
    if (directive == name) return sources;
  }
  ADD_FAILURE() << "no directive " << name;
  static const std::vector<std::string> none;
  return none;
}

std::vector<std::string> file_script_hashes() {
  std::vector<std::string> out;
  for (const char* path : {"/assets/app-AbCd1234.js", "/assets/vendor-Xy_9-8zQ.mjs", "/sw.js"}) {
    out.push_back(sha256_source(*get_asset(fixture_asset_table(), path)));
  }
  return out;
}

// A copy of the fixture table whose body for one path is replaced.
struct AlteredTable {
  AlteredTable(std::string_view path, std::vector<unsigned char> new_body)
      : body(std::move(new_body)) {
    const AssetTable& original = fixture_asset_table();
    entries.assign(original.entries.begin(), original.entries.end());
    for (AssetEntry& entry : entries) {
      if (entry.path == path) entry.body = body;
    }
    table = original;
    table.entries = entries;
  }
  std::vector<unsigned char> body;
  std::vector<AssetEntry> entries;
  AssetTable table;
};

TEST(AssetTable, EveryPathIsFoundAndNearMissesAreAbsent) {
  const AssetTable& table = fixture_asset_table();
  std::vector<std::string> paths;
  for (const auto& [path, body] : iter_assets(table)) {
    paths.emplace_back(path);
    EXPECT_FALSE(body.empty()) << path;
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, kFixturePaths);

  const std::set<std::string> known(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    EXPECT_TRUE(get_asset(table, path)) << path;
    std::vector<std::string> misses = {path.substr(0, path.size() - 1), path + "x", path + "/",
                                       path.substr(1), " " + path};
    for (std::size_t i = 0; i < path.size(); ++i) {
      std::string flipped = path;
      flipped[i] = static_cast<char>(flipped[i] ^ 0x20);
      misses.push_back(flipped);
    }
    for (const std::string& miss : misses) {
      if (!known.contains(miss)) {
        EXPECT_FALSE(get_asset(table, miss)) << miss;
      }
    }
  }
  EXPECT_FALSE(get_asset(table, ""));
  EXPECT_FALSE(get_asset(table, "index.html"));
}

TEST(AssetTable, BodiesDecompressToTheFiles) {
  const AssetTable& table = fixture_asset_table();
  EXPECT_EQ(get_asset(table, "/assets/app-AbCd1234.js"), "export const answer = 42;\n");
  EXPECT_EQ(get_asset(table, "/about"), "plain text without an extension\n");
  const std::string png = *get_asset(table, "/logo.png");
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The page keeps its CR LF line ends byte for byte.
  EXPECT_NE(get_asset(table, "/page.html")->find("\r\n"), std::string::npos);
}

TEST(AssetTable, ScriptHashesCoverEveryScriptThenThePagesInlineScripts) {
  const AssetTable& table = fixture_asset_table();
  const std::vector<std::string> files = file_script_hashes();
  // Inline script text as the browser hashes it: CR LF read as LF, the comment's fake script
  // and the external script left out.
  const std::string inline_hash =
      sha256_source("\n  document.title = \"ready\";\n  console.log(1 < 2);\n");

  struct Row {
    const char* path;
    std::vector<std::string> expected;
  } rows[] = {
      {"/index.html", files},   {"/page.html", {files[0], files[1], files[2], inline_hash}},
      {"/guide.html", files},   {"/assets/app-AbCd1234.js", files},
      {"/nowhere.html", files},
  };
  for (const Row& row : rows) {
    std::vector<std::string> sources;
    for (const AssetHash& hash : asset_script_hashes(table, row.path)) {
      EXPECT_EQ(hash.kind, HashKind::Script);
      EXPECT_EQ(hash.source.size(), 53u);
      sources.emplace_back(hash.source);
    }
    EXPECT_EQ(sources, row.expected) << row.path;
  }
}

TEST(AssetServer, CandidatesInOrder) {
  struct Row {
    const char* url;
    const char* key;
  } rows[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/page", "/page.html"},
      {"/guide", "/guide.html"},  // the ".html" candidate before the folder's index
      {"/guide/", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/about", "/about"},
      {"assets/app-AbCd1234.js", "/assets/app-AbCd1234.js"},
      {"/assets/%C3%BCn%C3%AFcode%20file.txt",
       "/assets/\xc3\xbcn\xc3\xaf"
       "code file.txt"},
      {"/settings/profile", "/index.html"},  // a route of the web application
      {"/assets/missing-00000000.js", "/index.html"},
  };
  for (const Row& row : rows) {
    Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, row.url);
    ASSERT_TRUE(served) << row.url << ": " << served.error();
    EXPECT_EQ(served->key, row.key) << row.url;
  }
}

TEST(AssetServer, HostilePathsReachOnlyTableEntries) {
  struct Row {
    const char* url;
    const char* key;
  } rows[] = {
      {"/../index.html", "/index.html"},
      {"/assets/../../../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/assets%2F..%2F..%2Fetc%2Fpasswd", "/index.html"},
      {"/assets%2Fapp-AbCd1234.js", "/assets/app-AbCd1234.js"},  // decodes to a table path
      {"/index.html%00", "/index.html"},
      {"/%00", "/index.html"},
      {"/%FF%FE%C0%AF", "/index.html"},
      {"/\xff\xfe", "/index.html"},
      {"/%", "/index.html"},
      {"/%zz%4", "/index.html"},
      {"//etc/passwd", "/index.html"},
  };
  const std::set<std::string> known(kFixturePaths.begin(), kFixturePaths.end());
  for (const Row& row : rows) {
    Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, row.url);
    ASSERT_TRUE(served) << row.url;
    EXPECT_EQ(served->key, row.key) << row.url;
    EXPECT_TRUE(known.contains(served->key));
  }
}

TEST(AssetServer, MainPageGetsThePolicyWithNoncesAndEveryScriptHash) {
  Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "text/html");
  ASSERT_TRUE(served->content_security_policy);
  EXPECT_EQ(served->body.find("__BRINDLEX_"), std::string::npos);

  // The numbers in the page, in order of occurrence.
  std::vector<std::string> numbers;
  for (std::size_t pos = 0; (pos = served->body.find("nonce=\"", pos)) != std::string::npos;) {
    pos += 7;
    const std::size_t end = served->body.find('"', pos);
    numbers.push_back(served->body.substr(pos, end - pos));
  }
  ASSERT_EQ(numbers.size(), 3u);  // the style sheet's, then the two scripts'
  for (const std::string& n : numbers) {
    EXPECT_FALSE(n.empty());
    EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
  EXPECT_NE(numbers[1], numbers[2]);

  const Policy policy = parse(*served->content_security_policy);
  const Policy configured = parse(kPolicy);
  ASSERT_EQ(policy.size(), configured.size());
  for (std::size_t i = 0; i < policy.size(); ++i) EXPECT_EQ(policy[i].first, configured[i].first);

  std::vector<std::string> script = {"'self'", "'unsafe-inline'", "'nonce-" + numbers[1] + "'",
                                     "'nonce-" + numbers[2] + "'"};
  for (const std::string& hash : file_script_hashes()) script.push_back(hash);
  EXPECT_EQ(sources_of(policy, "script-src"), script);  // "'self'" is not added twice
  EXPECT_EQ(sources_of(policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + numbers[0] + "'"}));
  EXPECT_EQ(sources_of(policy, "default-src"), std::vector<std::string>{"'self'"});
  EXPECT_EQ(sources_of(policy, "object-src"), std::vector<std::string>{"'none'"});

  // Each request makes fresh numbers.
  Result<ServedAsset> again = serve_asset_request(fixture_asset_table(), kPolicy, "/index.html");
  ASSERT_TRUE(again);
  EXPECT_NE(again->content_security_policy, served->content_security_policy);
}

TEST(AssetServer, PageWithInlineScriptGetsItsHash) {
  Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, "/page");
  ASSERT_TRUE(served);
  const Policy policy = parse(*served->content_security_policy);
  std::vector<std::string> script = {"'self'", "'unsafe-inline'"};
  for (const std::string& hash : file_script_hashes()) script.push_back(hash);
  script.push_back(sha256_source("\n  document.title = \"ready\";\n  console.log(1 < 2);\n"));
  EXPECT_EQ(sources_of(policy, "script-src"), script);
  // No style placeholder in this page: style-src stays as configured.
  EXPECT_EQ(sources_of(policy, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
}

// The type served decides whether a response is a page: every text/html one gets the policy
// and its nonces, whatever its name, and nothing else does.
TEST(AssetServer, EveryHtmlResponseGetsThePolicyWhateverItsName) {
  struct Row {
    const char* url;
    const char* type;
    bool policy;
  } rows[] = {
      {"/index.html", "text/html", true},
      {"/legacy.htm", "text/html", true},
      {"/legacy.HTM", nullptr, false},  // paths are exact: falls through to the main page
      {"/notes", "text/html", true},    // no extension, sniffed as HTML
      {"/about", "text/plain", false},  // no extension, plain text
      {"/wordmark.svg", "image/svg+xml", false},
  };
  for (const Row& row : rows) {
    Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, row.url);
    ASSERT_TRUE(served) << row.url;
    if (row.type == nullptr) {
      EXPECT_EQ(served->key, "/index.html") << row.url;
      continue;
    }
    EXPECT_EQ(served->content_type, row.type) << row.url;
    ASSERT_EQ(served->content_security_policy.has_value(), row.policy) << row.url;
    if (!row.policy) {
      EXPECT_EQ(served->body.find("__BRINDLEX_"), std::string::npos) << row.url;
      continue;
    }
    const std::size_t at = served->body.find("nonce=\"");
    ASSERT_NE(at, std::string::npos) << row.url;
    const std::string nonce =
        served->body.substr(at + 7, served->body.find('"', at + 7) - (at + 7));
    EXPECT_EQ(served->body.find("__BRINDLEX_"), std::string::npos) << row.url;
    EXPECT_NE(served->content_security_policy->find("'nonce-" + nonce + "'"), std::string::npos)
        << row.url;
    const Policy policy = parse(*served->content_security_policy);
    const std::vector<std::string>& script = sources_of(policy, "script-src");
    for (const std::string& hash : file_script_hashes()) {
      EXPECT_NE(std::find(script.begin(), script.end(), hash), script.end()) << row.url;
    }
  }
}

TEST(AssetServer, SelfIsAddedOnceAndAMissingDirectiveIsCreated) {
  Result<ServedAsset> served = serve_asset_request(
      fixture_asset_table(), "img-src *;  script-src  'unsafe-inline' ;", "/guide.html");
  ASSERT_TRUE(served);
  std::string expected = "img-src *; script-src 'unsafe-inline' 'self'";
  for (const std::string& hash : file_script_hashes()) expected += " " + hash;
  EXPECT_EQ(*served->content_security_policy, expected);

  served = serve_asset_request(fixture_asset_table(), "img-src *", "/guide.html");
  ASSERT_TRUE(served);
  expected = "img-src *; script-src 'self'";
  for (const std::string& hash : file_script_hashes()) expected += " " + hash;
  EXPECT_EQ(*served->content_security_policy, expected);
}

TEST(AssetServer, PolicyUnchangedWithoutHashesOrNonces) {
  AssetTable table = fixture_asset_table();
  table.script_hashes = {};
  Result<ServedAsset> served = serve_asset_request(table, kPolicy, "/guide.html");
  ASSERT_TRUE(served);
  EXPECT_EQ(*served->content_security_policy, kPolicy);
}

TEST(AssetServer, OtherFilesHaveNoPolicyAndTypedContent) {
  struct Row {
    const char* url;
    const char* type;
  } rows[] = {
      {"/assets/app-AbCd1234.js", "text/javascript"},
      {"/assets/vendor-Xy_9-8zQ.mjs", "text/javascript"},
      {"/assets/index-Qw3rTy12.css", "text/css"},
      {"/sw.js", "text/javascript"},
      {"/logo.png", "image/png"},
      {"/photo.jpg", "image/jpeg"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/wordmark.svg", "image/svg+xml"},
      {"/ding.mp3", "audio/mpeg"},
      {"/6f1c2a3e-0b7d-4c1e-9a55-2d3c4b5a6f70.pdf", "application/pdf"},
      {"/about", "text/plain"},  // no extension: the content decides
      {"/LICENSE", "text/plain"},
      {"/picture.dat", "image/png"},  // unknown extension: the content decides
  };
  for (const Row& row : rows) {
    Result<ServedAsset> served = serve_asset_request(fixture_asset_table(), kPolicy, row.url);
    ASSERT_TRUE(served) << row.url;
    EXPECT_EQ(served->key, row.url);
    EXPECT_EQ(served->content_type, row.type) << row.url;
    EXPECT_FALSE(served->content_security_policy) << row.url;
  }
  EXPECT_EQ(asset_content_type("/x.bin", std::string("\0\1\2", 3)), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/x", "<!DOCTYPE html><p>"), "text/html");
  EXPECT_EQ(asset_content_type("/X.PNG", ""), "image/png");
}

TEST(AssetServer, CorruptBodyFallsThroughToTheNextCandidate) {
  const std::vector<unsigned char> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  AlteredTable guide("/guide.html", garbage);
  EXPECT_FALSE(get_asset(guide.table, "/guide.html"));
  Result<ServedAsset> served = serve_asset_request(guide.table, kPolicy, "/guide");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/guide/index.html");

  // A stream cut short is as absent as a damaged one.
  const auto whole =
      std::find_if(fixture_asset_table().entries.begin(), fixture_asset_table().entries.end(),
                   [](const AssetEntry& e) { return e.path == "/page.html"; });
  AlteredTable cut("/page.html",
                   std::vector<unsigned char>(whole->body.begin(), whole->body.end() - 2));
  EXPECT_FALSE(get_asset(cut.table, "/page.html"));
  served = serve_asset_request(cut.table, kPolicy, "/page");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
}

TEST(AssetServer, NotFoundNamesTheCleanedPath) {
  AlteredTable broken("/index.html", {0x01, 0x02, 0x03});
  struct Row {
    const char* url;
    const char* error;
  } rows[] = {
      {"/", "asset not found: index.html"},
      {"", "asset not found: index.html"},
      {"/settings/profile/", "asset not found: settings/profile"},
      {"/a%20b", "asset not found: a b"},
      {"/%FF", "asset not found: \xef\xbf\xbd"},
  };
  for (const Row& row : rows) {
    Result<ServedAsset> served = serve_asset_request(broken.table, kPolicy, row.url);
    ASSERT_FALSE(served) << row.url;
    EXPECT_EQ(served.error(), row.error);
  }
  EXPECT_TRUE(serve_asset_request(broken.table, kPolicy, "/page.html"));
}

TEST(AssetServer, EmptyTableFindsNothing) {
  const AssetTable empty{};
  EXPECT_FALSE(get_asset(empty, "/index.html"));
  EXPECT_TRUE(iter_assets(empty).empty());
  EXPECT_TRUE(asset_script_hashes(empty, "/index.html").empty());
  Result<ServedAsset> served = serve_asset_request(empty, kPolicy, "/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: index.html");
}

// The stand-in front-end that ships until the real one is dropped into the folder.
TEST(EmbeddedAssets, StandInFrontEndServesUnderTheConfiguredPolicy) {
  const GeneratedContext context = build_generated_context(embedded_asset_table());
  Result<ServedAsset> served =
      serve_asset_request(*context.assets, context.config.content_security_policy, "/");
  ASSERT_TRUE(served);
  EXPECT_NE(served->body.find("Brindlex"), std::string::npos);
  EXPECT_NE(served->body.find("src=\"/assets/index.js\""), std::string::npos);
  Result<ServedAsset> script = serve_asset_request(
      *context.assets, context.config.content_security_policy, "/assets/index.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("fs_get_wsl_info"), std::string::npos);
  const std::string script_hash = sha256_source(script->body);
  EXPECT_NE(served->content_security_policy->find(script_hash), std::string::npos);

  // The second page's inline script is allowed by its hash.
  Result<ServedAsset> about =
      serve_asset_request(*context.assets, context.config.content_security_policy, "/about");
  ASSERT_TRUE(about);
  EXPECT_EQ(asset_script_hashes(*context.assets, "/about.html").size(), 2u);
  EXPECT_NE(about->content_security_policy->find(
                std::string(asset_script_hashes(*context.assets, "/about.html").back().source)),
            std::string::npos);
}

}  // namespace
}  // namespace brindlex
