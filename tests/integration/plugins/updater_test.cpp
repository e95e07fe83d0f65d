#include "plugins/updater.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "fake_plugin_host.h"
#include "plugins/update_signature.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Two key pairs made with minisign itself, so the checks meet the real tool's format.
class Keys {
 public:
  static Keys& get() {
    static Keys keys;
    return keys;
  }
  fs::path dir = fs::temp_directory_path() / ("updater-keys-" + std::to_string(::getpid()));

  // The minisign signature file of data, made with key "a" or "b" as a release of that
  // version is signed: the trusted comment names the package and the version.
  std::string sign(const std::string& data, const std::string& key, const std::string& version,
                   bool legacy = false) {
    return sign_with_comment(data, key, "brindlex-desktop " + version, legacy);
  }
  std::string sign_with_comment(const std::string& data, const std::string& key,
                                const std::string& comment, bool legacy = false) {
    std::lock_guard lock(mutex_);
    const fs::path file = dir / "to-sign";
    write_file(file, data);
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
        (dir / (key + ".sec")).string() + " -m " + file.string() + " -x " +
        (dir / "out.sig").string() + " -t '" + comment + "'");
    return read_file(dir / "out.sig");
  }
  ~Keys() {
    std::error_code error;
    fs::remove_all(dir, error);
  }

  std::string public_file(const std::string& key) { return read_file(dir / (key + ".pub")); }
  // As the configuration holds it: Base64 of the public-key file.
  std::string pubkey(const std::string& key) { return base64_encode(public_file(key)); }

 private:
  Keys() {
    fs::create_directories(dir);
    for (const char* key : {"a", "b"})
      run("minisign -G -f -W -p " + (dir / (std::string(key) + ".pub")).string() + " -s " +
          (dir / (std::string(key) + ".sec")).string());
  }
  std::mutex mutex_;
};

TEST(MinisignSignature, VerifiesOnlyTheSignedBytesUnderTheRightKey) {
  Keys& keys = Keys::get();
  const std::string data = "the new executable\n";
  const std::string good = keys.sign(data, "a", "1.0.0");
  const std::string legacy = keys.sign(data, "a", "1.0.0", /*legacy=*/true);
  const std::string other_key = keys.sign(data, "b", "1.0.0");
  // The version named in the comment is what the updater decides on: it cannot be raised.
  std::string altered_comment = good;
  altered_comment.replace(altered_comment.find("brindlex-desktop 1.0.0"), 22,
                          "brindlex-desktop 9.9.9");

  struct Case {
    std::string name, data, signature, key;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"good", data, good, keys.pubkey("a"), true},
      {"good, Base64 of the signature", data, base64_encode(good), keys.pubkey("a"), true},
      {"good, key file as it is", data, good, keys.public_file("a"), true},
      {"legacy format", data, legacy, keys.pubkey("a"), true},
      {"other bytes", data + "!", good, keys.pubkey("a"), false},
      {"other bytes, legacy", "x" + data, legacy, keys.pubkey("a"), false},
      {"signed by another key", data, other_key, keys.pubkey("a"), false},
      {"trusted comment changed", data, altered_comment, keys.pubkey("a"), false},
      {"empty signature", data, "", keys.pubkey("a"), false},
      {"garbage signature", data, "bm90IGEgc2lnbmF0dXJl", keys.pubkey("a"), false},
      {"garbage key", data, good, "bm90IGEga2V5", false},
  };
  for (const Case& c : cases) {
    const Result<std::string> comment = verify_minisign(c.data, c.signature, c.key);
    ASSERT_EQ(comment.ok(), c.ok) << c.name << ": " << (comment ? *comment : comment.error());
    if (comment) EXPECT_EQ(*comment, "brindlex-desktop 1.0.0") << c.name;
  }
}

// A local update server: the manifest, the update, and a download that stops half-way.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Get("/desktop/updates.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (manifest_status_ != 200) {
        res.status = manifest_status_;
        return;
      }
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/download/brindlex", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(update_, "application/octet-stream");
    });
    server_.Get("/download/short", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string body = update_;
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // the connection drops
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    // /hop/N/anything redirects N times before it reaches /anything.
    server_.Get(R"(/hop/(\d+)(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const int hops = std::stoi(req.matches[1]);
      const std::string rest = req.matches[2];
      res.set_redirect(hops > 1 ? url("/hop/" + std::to_string(hops - 1) + rest) : url(rest));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void set_manifest(std::string text, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(text);
    manifest_status_ = status;
  }
  void set_update(std::string bytes) {
    std::lock_guard lock(mutex_);
    update_ = std::move(bytes);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string update_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(BRINDLEX_UPDATER) && !BRINDLEX_UPDATER
    GTEST_SKIP() << "this build has no updater";
#endif
    root = fs::temp_directory_path() /
           ("updater-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    install_path = root / "bin" / "brindlex";
    write_file(install_path, "old executable");
    ::chmod(install_path.c_str(), 0750);
    server.set_update(new_bytes);
  }
  void TearDown() override { fs::remove_all(root); }

  UpdaterSettings settings(std::vector<std::string> endpoints = {}) {
    UpdaterSettings s;
    s.endpoints = endpoints.empty() ? std::vector<std::string>{server.url("/desktop/updates.json")}
                                    : std::move(endpoints);
    s.pubkey = Keys::get().pubkey("a");
    s.current_version = "1.1.12";
    s.target = "linux-x86_64";
    s.install_path = install_path;
    return s;
  }

  // A manifest in the static form: one entry per platform.
  std::string manifest(const std::string& version, const Json& entry) {
    return to_json_text(Json{{"version", version},
                             {"notes", "Fixes"},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms", {{"linux-x86_64", entry}}}});
  }
  Json entry(const std::string& path, const std::string& signature) {
    return Json{{"url", server.url(path)}, {"signature", base64_encode(signature)}};
  }

  // The install folder holds the one install file: nothing half written beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(install_path), "old executable");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root / "bin"))
      names.push_back(item.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"brindlex"});
  }

  // A real program: on Linux an update is the executable itself.
  const std::string new_bytes = read_file("/usr/bin/true");
  UpdateServer server;
  fs::path root;
  fs::path install_path;
};

TEST_F(UpdaterTest, AGoodSignatureInstallsThroughThePageCalls) {
  server.set_manifest(
      manifest("1.2.0", entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "1.2.0"))));
  testing::PluginHarness plugins(root / "home", settings());

  CommandReply reply = plugins.call("plugin:updater|check");
  ASSERT_TRUE(reply.ok) << reply.text;
  const Json found = Json::parse(reply.text);
  EXPECT_EQ(found["version"], "1.2.0");
  EXPECT_EQ(found["currentVersion"], "1.1.12");
  EXPECT_EQ(found["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(found["body"], "Fixes");
  EXPECT_TRUE(reply.text.starts_with("{\"rid\":")) << reply.text;

  // Installing before anything is downloaded changes nothing.
  reply = plugins.call("plugin:updater|install", Json{{"rid", found["rid"]}});
  EXPECT_FALSE(reply.ok);
  expect_untouched();

  reply = plugins.call("plugin:updater|download_and_install", Json{{"rid", found["rid"]}});
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(read_file(install_path), new_bytes);
  struct stat info {};
  ASSERT_EQ(::stat(install_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "bin"), fs::directory_iterator()), 1);
}

TEST_F(UpdaterTest, DownloadThenInstallAsTwoSteps) {
  server.set_manifest(
      manifest("2.0.0-beta.1",
               entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "2.0.0-beta.1"))));
  testing::PluginHarness plugins(root / "home", settings());
  const CommandReply check = plugins.call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.text;
  const Json rid = Json::parse(check.text)["rid"];
  ASSERT_TRUE(plugins.call("plugin:updater|download", Json{{"rid", rid}}).ok);
  EXPECT_EQ(read_file(install_path), "old executable");
  ASSERT_TRUE(plugins.call("plugin:updater|install", Json{{"rid", rid}}).ok);
  EXPECT_EQ(read_file(install_path), new_bytes);
}

TEST_F(UpdaterTest, ABadSignatureInstallsNothing) {
  struct Case {
    std::string name;
    std::string signature;
  };
  const std::vector<Case> cases = {
      {"signature of other bytes", Keys::get().sign("something else", "a", "1.2.0")},
      {"signed by another key", Keys::get().sign(new_bytes, "b", "1.2.0")},
      {"not a signature", "this is not a signature"},
  };
  for (const Case& c : cases) {
    server.set_manifest(manifest("1.2.0", entry("/download/brindlex", c.signature)));
    Updater updater(settings(), make_curl_update_http());
    auto found = updater.check({});
    ASSERT_TRUE(found && *found) << c.name;
    auto downloaded = updater.download(**found, {});
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_TRUE(downloaded.error().starts_with("the update's signature does not verify"))
        << c.name << ": " << downloaded.error();
    expect_untouched();
  }
  // Through the page as well.
  testing::PluginHarness plugins(root / "home", settings());
  const CommandReply check = plugins.call("plugin:updater|check");
  ASSERT_TRUE(check.ok);
  const CommandReply reply = plugins.call("plugin:updater|download_and_install",
                                          Json{{"rid", Json::parse(check.text)["rid"]}});
  EXPECT_FALSE(reply.ok);
  expect_untouched();
}

TEST_F(UpdaterTest, AMissingSignatureIsRefusedAtTheCheck) {
  Updater updater(settings(), make_curl_update_http());
  for (const Json& bad :
       {Json{{"url", server.url("/download/brindlex")}},
        Json{{"url", server.url("/download/brindlex")}, {"signature", ""}},
        Json{{"url", server.url("/download/brindlex")}, {"signature", nullptr}}}) {
    server.set_manifest(manifest("1.2.0", bad));
    auto found = updater.check({});
    ASSERT_FALSE(found) << bad;
    EXPECT_EQ(found.error(), "the update manifest gives no signature for linux-x86_64");
  }
  expect_untouched();
}

TEST_F(UpdaterTest, MalformedManifestsAreClearErrors) {
  const std::string sig = base64_encode(Keys::get().sign(new_bytes, "a", "1.2.0"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json at all", "malformed update manifest: not a JSON object"},
      {R"({"version":"1.2.0","notes":)" + std::string(50000, '[') + std::string(50000, ']') + "}",
       "malformed update manifest: JSON nested deeper than 512 levels"},
      {"[1,2]", "malformed update manifest: not a JSON object"},
      {R"({"platforms":{}})", "malformed update manifest: the update manifest has no \"version\""},
      {R"({"version":"one","platforms":{}})",
       "malformed update manifest: \"one\" is not a semantic version"},
      {R"({"version":"1.2","platforms":{}})",
       "malformed update manifest: \"1.2\" is not a semantic version"},
      {R"({"version":"1.2.0","platforms":[]})",
       "malformed update manifest: \"platforms\" is not an object"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{}}})",
       "the update manifest has no update for linux-x86_64"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":")" + sig + R"("}}})",
       "malformed update manifest: the update manifest has no \"url\" for linux-x86_64"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"file:///bin/sh","signature":")" +
           sig + R"("}}})",
       "malformed update manifest: the address file:///bin/sh is not http or https"},
  };
  Updater updater(settings(), make_curl_update_http());
  for (const auto& [text, error] : cases) {
    server.set_manifest(text);
    auto found = updater.check({});
    ASSERT_FALSE(found) << text;
    EXPECT_EQ(found.error(), error) << text;
  }
  expect_untouched();
}

TEST_F(UpdaterTest, OffersOnlyANewerVersionUnlessDowngradesAreAllowed) {
  const Json good = entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "1.2.0"));
  Updater updater(settings(), make_curl_update_http());
  struct Case {
    std::string version;
    bool downgrades;
    bool offered;
  };
  for (const Case& c : std::vector<Case>{{"1.1.12", false, false},
                                         {"1.1.11", false, false},
                                         {"1.1.12-rc.1", false, false},
                                         {"v1.1.13", false, true},
                                         {"1.10.0", false, true},
                                         {"1.1.11", true, true},
                                         {"1.1.12", true, false}}) {
    server.set_manifest(manifest(c.version, good));
    UpdateCheckOptions options;
    options.allow_downgrades = c.downgrades;
    auto found = updater.check(options);
    ASSERT_TRUE(found) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
  }
  // One address for every platform is read as well.
  server.set_manifest(to_json_text(Json{{"version", "1.2.0"},
                                        {"url", server.url("/download/brindlex")},
                                        {"signature", good["signature"]}}));
  auto found = updater.check({});
  ASSERT_TRUE(found && *found);
  EXPECT_TRUE(updater.download(**found, {}));
}

// The manifest is not signed: only the version that the signature's trusted comment names
// decides, and allowDowngrades applies to it.
TEST_F(UpdaterTest, TheSignedVersionDecidesWhatIsInstalled) {
  Keys& keys = Keys::get();
  // A manifest that says 9.9.9 over an old signed release offers it, and installs nothing.
  for (const bool downgrades : {false, true}) {
    server.set_manifest(
        manifest("9.9.9", entry("/download/brindlex", keys.sign(new_bytes, "a", "1.0.0"))));
    testing::PluginHarness plugins(root / "home", settings());
    const CommandReply check =
        plugins.call("plugin:updater|check", Json{{"allowDowngrades", downgrades}});
    ASSERT_TRUE(check.ok) << check.text;
    EXPECT_EQ(Json::parse(check.text)["version"], "9.9.9");
    const CommandReply reply = plugins.call(
        "plugin:updater|download_and_install",
        Json{{"rid", Json::parse(check.text)["rid"]}, {"allowDowngrades", downgrades}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text,
              "the update is signed as version 1.0.0, not as 9.9.9 that the manifest offers; "
              "nothing was installed");
    expect_untouched();
  }

  // Offered and asked for as what it is, an older release needs the page's allowDowngrades.
  // The check's allowance carries over to the install.
  server.set_manifest(
      manifest("1.0.0", entry("/download/brindlex", keys.sign(new_bytes, "a", "1.0.0"))));
  {
    testing::PluginHarness plugins(root / "home", settings());
    EXPECT_EQ(plugins.call("plugin:updater|check").text, "null");
    const CommandReply check =
        plugins.call("plugin:updater|check", Json{{"allowDowngrades", true}});
    ASSERT_TRUE(check.ok) << check.text;
    const CommandReply reply = plugins.call("plugin:updater|download_and_install",
                                            Json{{"rid", Json::parse(check.text)["rid"]}});
    ASSERT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(read_file(install_path), new_bytes);
    write_file(install_path, "old executable");
  }

  // The download decides by itself, whatever the check was told.
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string signature;
    bool downgrades;
    std::string error;  // empty: verified
  };
  const std::vector<Case> cases = {
      {"older", "1.0.0", keys.sign(new_bytes, "a", "1.0.0"), false,
       "the update is signed as version 1.0.0, which is older than the running version 1.1.12; "
       "nothing was installed"},
      {"older, downgrades allowed", "1.0.0", keys.sign(new_bytes, "a", "1.0.0"), true, ""},
      {"the running version", "1.1.12", keys.sign(new_bytes, "a", "1.1.12"), true,
       "the update is signed as version 1.1.12, which is the running version 1.1.12; nothing "
       "was installed"},
      {"newer, written with a v", "v1.2.0", keys.sign(new_bytes, "a", "1.2.0"), false, ""},
      {"another number", "1.2.0", keys.sign(new_bytes, "a", "1.3.0"), false,
       "the update is signed as version 1.3.0, not as 1.2.0 that the manifest offers; nothing "
       "was installed"},
      {"no version in the comment", "1.2.0", keys.sign_with_comment(new_bytes, "a", "nightly"),
       false,
       "the update's signature names no version of brindlex-desktop (its trusted comment is "
       "\"nightly\"); nothing was installed"},
      {"another product", "1.2.0", keys.sign_with_comment(new_bytes, "a", "brindlex-server 1.2.0"),
       false,
       "the update's signature names no version of brindlex-desktop (its trusted comment is "
       "\"brindlex-server 1.2.0\"); nothing was installed"},
  };
  Updater updater(settings(), make_curl_update_http());
  for (const Case& c : cases) {
    AvailableUpdate update;
    update.version = c.manifest_version;
    update.url = server.url("/download/brindlex");
    update.signature = base64_encode(c.signature);
    UpdateCheckOptions options;
    options.allow_downgrades = c.downgrades;
    auto verified = updater.download(update, options);
    EXPECT_EQ(verified ? std::string() : verified.error(), c.error) << c.name;
    expect_untouched();
  }
}

// An address that starts on https may not be redirected to http; one that starts on http
// may still be redirected. There is no TLS server here, so the https side is shown on the
// option the client sets: libcurl given it refuses a redirect to http.
TEST_F(UpdaterTest, ARedirectMayNotLeaveHttps) {
  for (const auto& [url, protocols] : std::vector<std::pair<std::string, std::string>>{
           {"https://releases.example.com/desktop/updates.json", "https"},
           {"HTTPS://releases.example.com/", "https"},
           {"http://127.0.0.1:8080/updates.json", "http,https"},
           {"httpsx://x", "http,https"}}) {
    EXPECT_EQ(update_redirect_protocols(url), protocols) << url;
  }

  server.set_manifest(
      manifest("1.2.0", entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "1.2.0"))));
  // The client follows redirects from http.
  Updater updater(settings({server.url("/hop/3/desktop/updates.json")}), make_curl_update_http());
  auto found = updater.check({});
  ASSERT_TRUE(found && *found) << (found ? "nothing offered" : found.error());

  // What the client sets for an https address, on a chain of plain redirects: the first
  // redirect to http is refused, and the manifest past it is never fetched.
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  const std::string chain = server.url("/hop/2/desktop/updates.json");
  curl_easy_setopt(curl, CURLOPT_URL, chain.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   update_redirect_protocols("https://releases.example.com/"));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_UNSUPPORTED_PROTOCOL);
  EXPECT_EQ(body.find("1.2.0"), std::string::npos);
  curl_easy_cleanup(curl);
}

TEST_F(UpdaterTest, ADownloadCutShortInstallsNothing) {
  server.set_manifest(
      manifest("1.2.0", entry("/download/short", Keys::get().sign(new_bytes, "a", "1.2.0"))));
  testing::PluginHarness plugins(root / "home", settings());
  const CommandReply check = plugins.call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.text;
  const CommandReply reply = plugins.call("plugin:updater|download_and_install",
                                          Json{{"rid", Json::parse(check.text)["rid"]}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.text.starts_with("could not download the update: ")) << reply.text;
  expect_untouched();
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  server.set_manifest(
      manifest("1.2.0", entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "1.2.0"))));
  Updater first_fails(settings({server.url("/nothing-here"), server.url("/desktop/updates.json")}),
                      make_curl_update_http());
  auto found = first_fails.check({});
  ASSERT_TRUE(found && *found) << (found ? "" : found.error());

  server.set_manifest("", 503);
  Updater all_fail(settings(), make_curl_update_http());
  found = all_fail.check({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "could not fetch the update manifest: " +
                               server.url("/desktop/updates.json") + " answered HTTP status 503");
  Updater none({}, make_curl_update_http());
  EXPECT_FALSE(none.check({}));
}

TEST_F(UpdaterTest, OnlyAProgramForThisMachineIsInstalled) {
  // A signed archive, as releases once shipped, must not be written over the program.
  write_file(root / "payload.txt", "inside the archive");
  run("tar -czf " + (root / "payload.tar.gz").string() + " -C " + root.string() + " payload.txt");
  std::string other_machine = new_bytes;
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x40);
  std::string object_file = new_bytes;
  object_file[16] = 1;  // ET_REL
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"tar.gz archive", read_file(root / "payload.tar.gz")},
      {"shell script", "#!/bin/sh\necho new\n"},
      {"ELF for another machine", other_machine},
      {"ELF object file", object_file},
      {"ELF header cut short", new_bytes.substr(0, 12)},
  };
  for (const auto& [name, bytes] : refused) {
    server.set_update(bytes);
    server.set_manifest(
        manifest("1.2.0", entry("/download/brindlex", Keys::get().sign(bytes, "a", "1.2.0"))));
    Updater updater(settings(), make_curl_update_http());
    auto found = updater.check({});
    ASSERT_TRUE(found && *found) << name;
    auto verified = updater.download(**found, {});
    ASSERT_TRUE(verified) << name << ": " << verified.error();
    const Status installed = updater.install(*verified);
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(),
              "the update is not a program for this system (an ELF executable or AppImage); "
              "nothing was installed")
        << name;
    expect_untouched();
  }
}

TEST_F(UpdaterTest, AProgramOfTheSystemsPackagesIsNotOffered) {
  server.set_manifest(
      manifest("1.2.0", entry("/download/brindlex", Keys::get().sign(new_bytes, "a", "1.2.0"))));
  for (const char* packaged : {"/usr/bin/brindlex", "/usr/lib/brindlex-desktop/brindlex"}) {
    UpdaterSettings s = settings();
    s.install_path = packaged;
    auto found = Updater(s, make_curl_update_http()).check({});
    ASSERT_TRUE(found) << packaged << ": " << found.error();
    EXPECT_FALSE(found->has_value()) << packaged;
  }
  // Installed by hand where the user may write, the same copy is offered the update.
  UpdaterSettings by_hand = settings();
  by_hand.install_path = root / "usr" / "local" / "bin" / "brindlex";
  fs::create_directories(by_hand.install_path.parent_path());
  auto found = Updater(by_hand, make_curl_update_http()).check({});
  ASSERT_TRUE(found && *found);
}

// The older build runs from a folder of its own, installs the newer one over its file twice in
// the same run, and restarts: the same process then runs the newer build.
TEST_F(UpdaterTest, TheInstalledBuildIsTheOneTheRestartRuns) {
  const fs::path app = root / "bin" / "brindlex";
  fs::copy_file(BRINDLEX_UPDATER_PROBE_OLD, app, fs::copy_options::overwrite_existing);
  ::chmod(app.c_str(), 0755);
  const std::string newer = read_file(BRINDLEX_UPDATER_PROBE_NEW);
  server.set_update(newer);
  server.set_manifest(
      to_json_text(Json{{"version", "2.0.0"},
                        {"url", server.url("/download/brindlex")},
                        {"signature", base64_encode(Keys::get().sign(newer, "a", "2.0.0"))}}));
  const std::string command =
      app.string() + " " + server.url("/desktop/updates.json") + " " + Keys::get().pubkey("a");
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
  const int status = ::pclose(out);
  EXPECT_EQ(status, 0) << text;

  std::istringstream lines(text);
  std::string pid;
  lines >> pid >> pid;  // the second word of the first line
  const std::string p = " " + pid + " ";
  EXPECT_EQ(text, "1.1.12" + p + "started\n1.1.12" + p + "installed\n1.1.12" + p +
                      "installed\n2.0.0" + p + "started\n2.0.0" + p + "up to date\n");
  EXPECT_EQ(read_file(app), newer);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root / "bin"))
    names.push_back(item.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"brindlex"});
}

#if defined(BRINDLEX_UPDATER) && !BRINDLEX_UPDATER
// Built for a distribution: a check finds nothing, even when the server offers an update, and
// nothing can be downloaded.
TEST(UpdaterLeftOut, ChecksFindNothingAndNothingDownloads) {
  UpdaterSettings settings;
  settings.endpoints = {"http://127.0.0.1:9/desktop/updates.json"};
  settings.current_version = "1.1.12";
  Updater updater(settings, make_curl_update_http());
  auto found = updater.check({});
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
  AvailableUpdate update;
  update.url = "http://127.0.0.1:9/download/brindlex";
  update.signature = "x";
  auto downloaded = updater.download(update, {});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "this build is updated through the system's packages");
}
#endif

TEST(UpdaterSettingsFrom, ReadsTheConfiguredMember) {
  auto settings = updater_settings_from(
      Json{{"endpoints", {"https://updates.example.com/desktop/updates.json"}}, {"pubkey", "abc"}});
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->pubkey, "abc");
  EXPECT_FALSE(updater_settings_from(nullptr));
  EXPECT_FALSE(updater_settings_from(Json{{"endpoints", "x"}, {"pubkey", "abc"}}));
  EXPECT_FALSE(updater_settings_from(Json{{"endpoints", Json::array()}}));
}

}  // namespace
}  // namespace brindlex
