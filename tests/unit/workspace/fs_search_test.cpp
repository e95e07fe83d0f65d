#include "workspace/fs_search.h"
#include "workspace/ripgrep_output.h"
#include "workspace/vault_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "temp_dir.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

void write_file(const std::string& path, const std::string& content = "x\n") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A stand-in for ripgrep: records its arguments, working folder and standard input, then
// prints a canned output and exits with a set status.
std::string fake_ripgrep(const TempDir& dir, const std::string& name, const std::string& output,
                         int status) {
  const std::string out_file = dir.at(name + ".out");
  write_file(out_file, output);
  const std::string script = dir.at(name);
  write_file(script,
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                 dir.at(name + ".args") +
                 "'\n"
                 "pwd > '" +
                 dir.at(name + ".cwd") +
                 "'\n"
                 "cat > '" +
                 dir.at(name + ".stdin") +
                 "'\n"
                 "cat '" +
                 out_file +
                 "'\n"
                 "exit " +
                 std::to_string(status) + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  return lines;
}

const std::vector<std::string> kGlobArgs = {
    "-g", "!.git",     "-g", "!node_modules", "-g", "!.next",
    "-g", "!dist",     "-g", "!build",        "-g", "!out",
    "-g", "!venv",     "-g", "!.venv",        "-g", "!__pycache__",
    "-g", "!coverage", "-g", "!.turbo",       "-g", "!.yarn",
    "-g", "!Library",  "-g", "!Applications", "-g", "!.Trash",
    "-g", "!AppData",  "-g", "!*.app",        "-g", "!*.photoslibrary"};

std::vector<std::string> terms_of(const std::string& query) {
  std::vector<std::string> terms;
  std::string lower = to_lower_unicode(query);
  std::string term;
  for (char c : lower + " ") {
    if (c == ' ') {
      if (!term.empty()) terms.push_back(term);
      term.clear();
    } else {
      term.push_back(c);
    }
  }
  return terms;
}

TEST(ScoreFileMatch, WorkedScores) {
  struct Row {
    std::string query, name, relative_path;
    std::int32_t score;
  } rows[] = {
      {"readme", "README.md", "README.md", 5045},
      {"read me", "README.md", "docs/README.md", 2399},
      {"notes.md", "notes.md", "notes.md", 5546},
      {"pc", "PC.md", "PC.md", 5049},
      {"note", "NoteTaking.md", "daily/NoteTaking.md", 3035},
      {"config", "app-config-loader.ts", "app-config-loader.ts", 1834},
      {"api client", "RestClient.ts", "src/api/RestClient.ts", 389},
      {"guide", "intro.md", "docs/guide/intro.md", 34},
      {"nt", "NoteTaking.md", "daily/NoteTaking.md", -1},
      // A long name caps its penalty at 50: 60 - 12 - 50.
      {"guide", std::string(60, 'a') + ".md", "guide/" + std::string(60, 'a') + ".md", -2},
      // Initials beyond ASCII: "ÉlanÜber" gives "éü"; the term itself is in the folder.
      {"éü",
       "\xC3\x89lan\xC3\x9c"
       "ber.md",
       "\xC3\xA9\xC3\xBC/\xC3\x89lan\xC3\x9c"
       "ber.md",
       2000 + 60 - 12 - 13},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(score_file_match(row.name, row.relative_path, to_lower_unicode(row.query),
                               terms_of(row.query)),
              row.score)
        << row.query << " / " << row.relative_path;
  }
}

TEST(SearchVault, MissingOrEmptyVaultGivesNothing) {
  for (const std::string vault : {"", "   ", "/no/such/vault/anywhere"}) {
    for (const std::string query : {"", "notes", "?word"})
      EXPECT_TRUE(search_vault(vault, query, 50).empty()) << vault << " " << query;
  }
}

// Which ripgrep run each query makes: a content run with its pattern, or the file list.
TEST(SearchVault, QueryModes) {
  TempDir vault;
  TempDir tools;
  struct Row {
    std::string query;
    std::optional<std::string> pattern;  // nothing: the file list
  } rows[] = {
      {"?word", "word"},         {"  ?  word  ", "word"},
      {"' a b '", " a b "},      {"\"two words\"", "two words"},
      {"\t\"x\"\n", "x"},        {"?", std::nullopt},
      {"\"\"", std::nullopt},    {"'", std::nullopt},
      {"\"word'", std::nullopt}, {"? \t", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const Row& row : rows) {
    const std::string rg = fake_ripgrep(tools, "rg", "", 0);
    std::array<std::string_view, 1> candidates = {rg};
    (void)search_vault(vault.str(), row.query, 50, candidates);
    const auto args = lines_of(read_file(tools.at("rg.args")));
    if (row.pattern) {
      std::vector<std::string> expected = {"--no-config",   "-n",  "--max-count", "3",
                                           "--max-columns", "250", "-i",          "--hidden",
                                           "--null"};
      expected.insert(expected.end(), kGlobArgs.begin(), kGlobArgs.end());
      expected.push_back("-e");
      expected.push_back(*row.pattern);
      ASSERT_EQ(args.size(), 47u) << row.query;
      EXPECT_EQ(args, expected) << row.query;
    } else {
      std::vector<std::string> expected = {"--no-config", "--files", "--hidden", "--null"};
      expected.insert(expected.end(), kGlobArgs.begin(), kGlobArgs.end());
      ASSERT_EQ(args.size(), 40u) << row.query;
      EXPECT_EQ(args, expected) << row.query;
    }
    EXPECT_EQ(read_file(tools.at("rg.cwd")), vault.str() + "\n");
    EXPECT_EQ(read_file(tools.at("rg.stdin")), "");
  }
}

TEST(SearchVault, ParsesContentOutput) {
  TempDir vault;
  TempDir tools;
  using namespace std::string_literals;
  const std::string output =
      "notes/a.md\0"
      "3:  first hit  \n"
      "b.md\0"
      "12:key: value: more\r\n"
      "odd:name.md\0"
      "7:text\n"  // a ":" in the name is part of the name
      "nonumber.md\0"
      "x1:text\n"  // skipped
      "short.md\0"
      "5\n"  // no text after the number: skipped
      "bad\xFF.md\0"
      "1:caf\xC3\n"  // invalid UTF-8 replaced
      "last.md\0"
      "99999999999999999999:overflow\n"  // not a 64-bit number
      "tail.md\0"
      "2:no line feed"s;
  const std::string rg = fake_ripgrep(tools, "rg", output, 0);
  std::array<std::string_view, 1> candidates = {rg};
  const auto hits = search_vault(vault.str() + "/", "?hit", 50, candidates);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(search_results_json(std::span(hits).subspan(0, 2)),
            "[{\"name\":\"a.md\",\"relativePath\":\"notes/a.md\",\"fullPath\":\"" + vault.str() +
                "/notes/a.md\",\"lineNumber\":3,\"snippet\":\"first hit\",\"isContentMatch\":true},"
                "{\"name\":\"b.md\",\"relativePath\":\"b.md\",\"fullPath\":\"" +
                vault.str() +
                "/b.md\",\"lineNumber\":12,\"snippet\":\"key: value: more\",\"isContentMatch\":"
                "true}]");
  EXPECT_EQ(hits[2].name, "odd:name.md");
  EXPECT_EQ(hits[2].line_number, 7u);
  EXPECT_EQ(hits[3].relative_path, "bad\xEF\xBF\xBD.md");
  EXPECT_EQ(hits[3].snippet, "caf\xEF\xBF\xBD");
  EXPECT_EQ(hits[4].name, "tail.md");
  EXPECT_EQ(hits[4].line_number, 2u);

  // The limit counts hits, not lines; 0 gives none.
  EXPECT_EQ(search_vault(vault.str(), "?hit", 1, candidates).size(), 1u);
  EXPECT_TRUE(search_vault(vault.str(), "?hit", 0, candidates).empty());
}

// The first candidate that starts and exits with 0 decides; a content search that none
// answers falls back to file names for the query as typed.
TEST(SearchVault, CandidatesInTurnAndFallbackToNames) {
  TempDir vault;
  TempDir tools;
  const std::string missing = tools.at("not-there");
  const std::string no_match = fake_ripgrep(tools, "nomatch", "", 1);
  const std::string broken = fake_ripgrep(tools, "broken",
                                          std::string("x.md\0"
                                                      "1:ignored\n",
                                                      15),
                                          2);
  const std::string good = fake_ripgrep(tools, "good",
                                        std::string("hit.md\0"
                                                    "4:found\n",
                                                    15),
                                        0);
  {
    std::array<std::string_view, 4> candidates = {missing, no_match, broken, good};
    const auto hits = search_vault(vault.str(), "?found", 50, candidates);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].relative_path, "hit.md");
  }
  {
    // A successful run decides even when none of its lines parse.
    const std::string empty = fake_ripgrep(tools, "empty", "garbage\n", 0);
    std::array<std::string_view, 2> candidates = {empty, good};
    EXPECT_TRUE(search_vault(vault.str(), "?found", 50, candidates).empty());
  }
  {
    // No candidate answers: the walk looks for the raw query, "?" included.
    write_file(vault.at("what?found.md"));
    write_file(vault.at("found.md"));
    std::array<std::string_view, 3> candidates = {missing, no_match, broken};
    const auto hits = search_vault(vault.str(), "?found", 50, candidates);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "what?found.md");
    EXPECT_FALSE(hits[0].line_number);
    EXPECT_EQ(search_results_json(hits),
              "[{\"name\":\"what?found.md\",\"relativePath\":\"what?"
              "found.md\",\"fullPath\":\"" +
                  vault.str() + "/what?found.md\"}]");
  }
}

TEST(SearchVault, FileListIsScoredAndCut) {
  TempDir vault;
  TempDir tools;
  using namespace std::string_literals;
  const std::string listed =
      "docs/intro.md\0"
      "README.md\0"
      "\0"
      "docs/guide/intro.md\0"
      "b/readme-later.md\0"
      "a/readme-first.md\0"
      "unrelated.txt\0"s;
  const std::string rg = fake_ripgrep(tools, "rg", listed, 0);
  std::array<std::string_view, 1> candidates = {rg};

  auto hits = search_vault(vault.str(), "readme", 50, candidates);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].relative_path, "README.md");
  // Equal scores keep the order in which the list gave them.
  EXPECT_EQ(hits[1].relative_path, "b/readme-later.md");
  EXPECT_EQ(hits[2].relative_path, "a/readme-first.md");
  EXPECT_EQ(hits[1].full_path, vault.str() + "/b/readme-later.md");

  // Without terms the first L listed files, unscored.
  hits = search_vault(vault.str(), "  ", 2, candidates);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].relative_path, "docs/intro.md");
  EXPECT_EQ(hits[1].relative_path, "README.md");
  EXPECT_TRUE(search_vault(vault.str(), "readme", 0, candidates).empty());
}

// "rg" is looked up on PATH from the host's own folder, never from inside the vault.
TEST(SearchVault, RelativeSearchPathNeverRunsAProgramOfTheVault) {
  TempDir vault;
  const std::string marker = vault.at("ran");
  write_file(vault.at("rg"), "#!/bin/sh\ntouch '" + marker + "'\necho planted.md\n");
  ::chmod(vault.at("rg").c_str(), 0755);
  write_file(vault.at("planted-not.md"));
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", ".", 1);
  std::array<std::string_view, 1> candidates = {"rg"};
  const auto hits = search_vault(vault.str(), "planted", 50, candidates);
  if (old)
    ::setenv("PATH", saved.c_str(), 1);
  else
    ::unsetenv("PATH");
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "planted-not.md");  // found by the walk
}

class WalkTest : public ::testing::Test {
 protected:
  std::vector<SearchFileResult> walk_search(const std::string& query, std::uint64_t limit = 50) {
    // No candidate can be started, so the search walks.
    std::array<std::string_view, 1> none = {"/nonexistent/rg"};
    return search_vault(vault.str(), query, limit, none);
  }
  std::vector<std::string> relative_paths(const std::vector<SearchFileResult>& hits) {
    std::vector<std::string> paths;
    for (const auto& hit : hits) paths.push_back(hit.relative_path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  TempDir vault;
};

TEST_F(WalkTest, SkipsHiddenAndIgnoredNames) {
  write_file(vault.at("notes/keep.md"));
  write_file(vault.at(".env.example"));
  write_file(vault.at(".env"));
  write_file(vault.at(".hidden/inside.md"));
  write_file(vault.at("deep/Library/skipped.md"));
  write_file(vault.at("node_modules/pkg.md"));
  write_file(vault.at("Photos Library.photoslibrary/p.md"));
  write_file(vault.at("Thing.app/kept.md"));  // only ripgrep skips *.app
  write_file(vault.at("library/lower-case-is-kept.md"));
  EXPECT_EQ(relative_paths(walk_search("")),
            (std::vector<std::string>{".env.example", "Thing.app/kept.md",
                                      "library/lower-case-is-kept.md", "notes/keep.md"}));
  EXPECT_EQ(relative_paths(walk_search("env")), (std::vector<std::string>{".env.example"}));
}

TEST_F(WalkTest, FixedFiftyWithoutTermsAndLimit) {
  for (int i = 0; i < 80; ++i) write_file(vault.at("f/file" + std::to_string(i) + ".md"));
  EXPECT_EQ(walk_search("", 100).size(), 50u);
  EXPECT_EQ(walk_search("", 7).size(), 7u);
  EXPECT_EQ(walk_search("file", 100).size(), 80u);
  EXPECT_TRUE(walk_search("file", 0).empty());
}

TEST_F(WalkTest, LinkCyclesEndAndOddEntriesAreSkipped) {
  write_file(vault.at("a/b/target.md"));
  fs::create_directory_symlink(vault.at("a"), vault.at("a/b/up"));       // a cycle
  fs::create_directory_symlink(vault.str(), vault.at("a/root"));         // back to the root
  fs::create_symlink(vault.at("missing"), vault.at("a/broken.md"));      // dangling
  fs::create_symlink(vault.at("a/b/target.md"), vault.at("linked.md"));  // to a file
  ::mkfifo(vault.at("a/pipe.md").c_str(), 0600);
  EXPECT_EQ(relative_paths(walk_search("md")),
            (std::vector<std::string>{"a/b/target.md", "linked.md"}));
}

// Only a link to a folder on the current path is a loop; a folder that another link also
// reaches is listed under each path, whichever the listing meets first.
TEST_F(WalkTest, AFolderReachedThroughALinkIsListedUnderEachPath) {
  write_file(vault.at("docs/guide.md"));
  fs::create_directory_symlink(vault.at("docs"), vault.at("docs-link"));
  fs::create_directories(vault.at("notes"));
  fs::create_directory_symlink("../docs", vault.at("notes/to-docs"));
  fs::create_directory_symlink(vault.str(), vault.at("docs/back"));  // up to the root
  // Two folders that lead into each other.
  write_file(vault.at("ping/p.md"));
  write_file(vault.at("pong/q.md"));
  fs::create_directory_symlink("../pong", vault.at("ping/to-pong"));
  fs::create_directory_symlink("../ping", vault.at("pong/to-ping"));
  EXPECT_EQ(relative_paths(walk_search("md")),
            (std::vector<std::string>{"docs-link/guide.md", "docs/guide.md",
                                      "notes/to-docs/guide.md", "ping/p.md", "ping/to-pong/q.md",
                                      "pong/q.md", "pong/to-ping/p.md"}));
}

TEST_F(WalkTest, OddNamesAndUnreadableFolders) {
  write_file(vault.at("with\nnewline.md"));
  write_file(vault.at("with:colon.md"));
  write_file(vault.at("bad\xFFname.md"));
  write_file(vault.at("locked/secret.md"));
  ::chmod(vault.at("locked").c_str(), 0);
  const auto hits = walk_search(".md");
  std::vector<std::string> names;
  for (const auto& hit : hits) names.push_back(hit.name);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"bad\xEF\xBF\xBDname.md", "with\nnewline.md",
                                       "with:colon.md"};
  // Root reads every folder whatever its mode.
  if (::geteuid() == 0) expected.push_back("secret.md");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(WalkTest, StopsEnteringFoldersAfterAThousandHits) {
  // 1,000 hits inside one folder: that folder is read to its end, later ones are not entered.
  for (int i = 0; i < 1005; ++i) write_file(vault.at("a/hit" + std::to_string(i) + ".md"));
  std::vector<ScoredFileResult> results;
  const std::vector<std::string> terms = {"hit"};
  walk_vault_files(vault.str(), vault.at("a"), walk_ignored_names(), "hit", terms, results);
  EXPECT_EQ(results.size(), 1005u);
  write_file(vault.at("b/hit-more.md"));
  walk_vault_files(vault.str(), vault.at("b"), walk_ignored_names(), "hit", terms, results);
  EXPECT_EQ(results.size(), 1005u);
}

}  // namespace
}  // namespace brindlex

namespace brindlex {
namespace {

// Records read whole and one byte at a time give the same paths, whatever the names hold.
TEST(RipgrepReaders, SameRecordsWholeAndByteByByte) {
  using namespace std::string_literals;
  const std::string content =
      "notes/a:12:b.md\0"
      "12:x: y\n"
      "two\nlines.md\0"
      "3:z\r\n"
      " lead.md\0"
      "1:"s;
  const std::string list = "notes/a:12:b.md\0two\nlines.md\0\0 lead.md \0"s;
  auto read_content = [](const std::string& bytes, std::size_t piece) {
    std::vector<std::string> out;
    RipgrepContentReader reader([&](RipgrepContentReader::Hit hit) {
      out.push_back(hit.path + "|" + std::to_string(hit.line_number) + "|" + hit.text);
    });
    for (std::size_t i = 0; i < bytes.size(); i += piece) reader.feed(bytes.substr(i, piece));
    reader.finish();
    return out;
  };
  auto read_list = [](const std::string& bytes, std::size_t piece) {
    std::vector<std::string> out;
    RipgrepFileListReader reader([&](std::string path) { out.push_back(std::move(path)); });
    for (std::size_t i = 0; i < bytes.size(); i += piece) reader.feed(bytes.substr(i, piece));
    reader.finish();
    return out;
  };
  const std::vector<std::string> hits = {"notes/a:12:b.md|12|x: y", "two\nlines.md|3|z",
                                         " lead.md|1|"};
  const std::vector<std::string> paths = {"notes/a:12:b.md", "two\nlines.md", " lead.md "};
  for (std::size_t piece : {content.size(), std::size_t{1}, std::size_t{5}}) {
    EXPECT_EQ(read_content(content, piece), hits) << piece;
    EXPECT_EQ(read_list(list, piece), paths) << piece;
  }
}

}  // namespace
}  // namespace brindlex
