// Vault search against the real ripgrep, and with no ripgrep to be found.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "command_harness.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "workspace/fs_search.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vault_ = new testing::TempDir;
    const fs::path& v = vault_->path();
    write_file(v / "notes/alpha.md", "# Alpha\n\n   The needle is here.   \nno match\n");
    write_file(v / "notes/many.md", "needle 1\nneedle 2\nneedle 3\nneedle 4\nneedle 5\n");
    write_file(v / "docs/README.md", "read me\n");
    write_file(v / "docs/readme-extra.md", "more\n");
    write_file(v / ".hidden/secret.md", "needle in a hidden folder\n");
    write_file(v / ".env.example", "KEY=needle\n");
    write_file(v / "deep/Library/skipped.md", "needle\n");
    write_file(v / "node_modules/pkg/index.md", "needle\n");
    write_file(v / "odd:name.md", "needle\n");
    write_file(v / "bytes.md", std::string("needle \xFF\xFE end\n"));
    write_file(v / "what?(.md", "x\n");
    write_file(v / "with\nnewline.md", "needle\n");
    write_file(v / "notes/a:12:b.md", "first\nsecond needle\n");
    write_file(v / " spaced name.md ", "needle\n");
  }
  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
  }

  Json search(const Json& args) {
    const auto reply = harness_.call("fs_search_vault_files", args);
    EXPECT_TRUE(reply.ok) << reply.text;
    Json parsed;
    EXPECT_TRUE(parse_json(reply.text, parsed)) << reply.text;
    return parsed;
  }
  static std::string vault() { return vault_->str(); }
  static std::vector<std::string> relative_paths(const Json& hits) {
    std::vector<std::string> paths;
    for (const Json& hit : hits) paths.push_back(hit["relativePath"].get<std::string>());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static testing::TempDir* vault_;
  CommandHarness harness_;
};

testing::TempDir* SearchTest::vault_ = nullptr;

TEST_F(SearchTest, ContentHitsWithLinesAndSnippets) {
  const Json hits = search({{"vaultPath", "  " + vault() + "  "}, {"query", " ? needle "}});
  // At most three lines a file; build and tool folders are left out, hidden files are not.
  // Names with colons, a line feed or spaces at their ends come back as themselves.
  EXPECT_EQ(relative_paths(hits),
            (std::vector<std::string>{" spaced name.md ", ".env.example", ".hidden/secret.md",
                                      "bytes.md", "notes/a:12:b.md", "notes/alpha.md",
                                      "notes/many.md", "notes/many.md", "notes/many.md",
                                      "odd:name.md", "with\nnewline.md"}));
  for (const Json& hit : hits) {
    EXPECT_EQ(hit["isContentMatch"], true);
    // Every hit names the file it was found in.
    EXPECT_TRUE(fs::is_regular_file(hit["fullPath"].get<std::string>())) << hit.dump();
    if (hit["relativePath"] == "notes/a:12:b.md") {
      EXPECT_EQ(hit["name"], "a:12:b.md");
      EXPECT_EQ(hit["lineNumber"], 2);
      EXPECT_EQ(hit["snippet"], "second needle");
    }
    if (hit["relativePath"] == "notes/alpha.md") {
      EXPECT_EQ(hit.dump(), "{\"fullPath\":" + Json(vault() + "/notes/alpha.md").dump() +
                                ",\"isContentMatch\":true,\"lineNumber\":3,\"name\":\"alpha.md\","
                                "\"relativePath\":\"notes/alpha.md\",\"snippet\":\"The needle is "
                                "here.\"}");
    }
    if (hit["relativePath"] == "bytes.md") {
      EXPECT_EQ(hit["snippet"], "needle \xEF\xBF\xBD\xEF\xBF\xBD end");
    }
  }
  // The reply keeps the record's own key order.
  const auto reply = harness_.call("fs_search_vault_files",
                                   Json{{"vaultPath", vault()}, {"query", "'The needle'"}});
  EXPECT_EQ(reply.text,
            "[{\"name\":\"alpha.md\",\"relativePath\":\"notes/alpha.md\","
            "\"fullPath\":" +
                Json(vault() + "/notes/alpha.md").dump() +
                ",\"lineNumber\":3,\"snippet\":\"The needle is here.\","
                "\"isContentMatch\":true}]");

  EXPECT_EQ(search({{"vaultPath", vault()}, {"query", "?needle"}, {"limit", 2}}).size(), 2u);
}

TEST_F(SearchTest, RejectedOrUnmatchedPatternSearchesNames) {
  // "(" is not a valid expression: ripgrep exits 2 and the raw query is looked up in names.
  Json hits = search({{"vaultPath", vault()}, {"query", "?("}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["name"], "what?(.md");
  EXPECT_FALSE(hits[0].contains("lineNumber"));
  EXPECT_FALSE(hits[0].contains("snippet"));
  EXPECT_FALSE(hits[0].contains("isContentMatch"));
  // Found nowhere (status 1): names are searched for the query, quotes and all; none matches.
  EXPECT_TRUE(search({{"vaultPath", vault()}, {"query", "\"zzz-nowhere\""}}).empty());
}

TEST_F(SearchTest, FileNamesThroughTheList) {
  Json hits = search({{"vaultPath", vault()}, {"query", "readme"}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["relativePath"], "docs/README.md");
  EXPECT_EQ(hits[1]["relativePath"], "docs/readme-extra.md");
  EXPECT_EQ(hits[0]["fullPath"], vault() + "/docs/README.md");
  // The list includes hidden files but not the excluded folders.
  EXPECT_EQ(relative_paths(search({{"vaultPath", vault()}, {"query", "secret"}})),
            std::vector<std::string>{".hidden/secret.md"});
  EXPECT_TRUE(search({{"vaultPath", vault()}, {"query", "skipped"}}).empty());
  // Names with a line feed, colons or spaces at their ends are listed as themselves.
  const std::pair<std::string, std::string> odd_names[] = {
      {"with\nnewline.md", "newline"}, {"notes/a:12:b.md", "a:12"}, {" spaced name.md ", "spaced"}};
  for (const auto& [wanted, query] : odd_names) {
    const Json found = search({{"vaultPath", vault()}, {"query", query}});
    ASSERT_EQ(found.size(), 1u) << query << ": " << found.dump();
    EXPECT_EQ(found[0]["relativePath"], wanted);
    EXPECT_EQ(found[0]["fullPath"], vault() + "/" + wanted);
    EXPECT_TRUE(fs::is_regular_file(found[0]["fullPath"].get<std::string>()));
  }
  EXPECT_EQ(search({{"vaultPath", vault()}, {"query", nullptr}, {"limit", 3}}).size(), 3u);
}

TEST_F(SearchTest, LimitZeroAndMissingVault) {
  for (const char* query : {"", "readme", "?needle", "'needle'"}) {
    EXPECT_TRUE(search({{"vaultPath", vault()}, {"query", query}, {"limit", 0}}).empty()) << query;
    EXPECT_TRUE(search({{"vaultPath", vault() + "/missing"}, {"query", query}}).empty());
  }
  const auto reply =
      harness_.call("fs_search_vault_files", Json{{"vaultPath", vault()}, {"limit", -1}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("invalid args `limit` for command `fs_search_vault_files`"))
      << reply.text;
}

TEST_F(SearchTest, WithoutRipgrepTheWalkAnswers) {
  // No candidate exists and PATH finds no "rg".
  const testing::TempDir empty;
  const testing::ScopedEnv path("PATH", empty.str());
  const std::array<std::string_view, 2> none = {"/nonexistent/bin/rg", "rg"};

  auto names = [](const std::vector<SearchFileResult>& hits) {
    std::vector<std::string> paths;
    for (const auto& hit : hits) paths.push_back(hit.relative_path);
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  // A content query falls back to names for the query as typed.
  EXPECT_EQ(names(search_vault(vault(), "?(", 50, none)), std::vector<std::string>{"what?(.md"});
  // Hidden entries are skipped, ".env.example" is not, and neither are odd names.
  EXPECT_EQ(
      names(search_vault(vault(), "", 100, none)),
      (std::vector<std::string>{" spaced name.md ", ".env.example", "bytes.md", "docs/README.md",
                                "docs/readme-extra.md", "notes/a:12:b.md", "notes/alpha.md",
                                "notes/many.md", "odd:name.md", "what?(.md", "with\nnewline.md"}));
  EXPECT_TRUE(search_vault(vault(), "secret", 50, none).empty());
  EXPECT_TRUE(search_vault(vault(), "skipped", 50, none).empty());
}

// A user's ripgrep configuration changes neither what is searched nor how the output reads:
// each hostile option alone, then all of them, give exactly the hits of a run without one.
TEST_F(SearchTest, RipgrepConfigurationOfTheUserIsIgnored) {
  const Json queries[] = {"?needle", "'The needle'", "readme", nullptr};
  // ripgrep searches files in parallel: the hits are compared as a set.
  const auto hits_of = [&](const Json& query) {
    std::vector<std::string> hits;
    for (const Json& hit : search({{"vaultPath", vault()}, {"query", query}}))
      hits.push_back(hit.dump());
    std::sort(hits.begin(), hits.end());
    return hits;
  };
  std::vector<std::vector<std::string>> plain;
  for (const Json& query : queries) plain.push_back(hits_of(query));
  ASSERT_EQ(plain[0].size(), 11u);

  const testing::TempDir config_dir;
  const std::string hostile[] = {"--heading\n", "--column\n", "--type=py\n",
                                 "--heading\n--column\n--type=py\n--files-with-matches\n"};
  for (const std::string& options : hostile) {
    const fs::path config = config_dir.path() / "ripgreprc";
    write_file(config, options);
    const testing::ScopedEnv env("RIPGREP_CONFIG_PATH", config.string());
    for (std::size_t i = 0; i < std::size(queries); ++i)
      EXPECT_EQ(hits_of(queries[i]), plain[i])
          << options << " with the query " << queries[i].dump();
  }
}

}  // namespace
}  // namespace brindlex
