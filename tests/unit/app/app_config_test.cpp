#include "app/app_config.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/assets.h"
#include "base/base64.h"

namespace brindlex {
namespace {

const GeneratedContext& context() {
  static const GeneratedContext value = build_generated_context(embedded_asset_table());
  return value;
}

TEST(AppConfig, IdentityAndPackage) {
  const GeneratedContext& c = context();
  EXPECT_EQ(c.config.product_name, "Brindlex");
  EXPECT_EQ(c.config.version, "1.1.12");
  EXPECT_EQ(c.config.identifier, "com.brindlex.app");
  EXPECT_EQ(c.package.name, "Brindlex");
  EXPECT_EQ(c.package.version_text, "1.1.12");
  EXPECT_EQ(c.package.version.major, 1u);
  EXPECT_EQ(c.package.version.minor, 1u);
  EXPECT_EQ(c.package.version.patch, 12u);
  EXPECT_EQ(c.package.package_name, "brindlex-desktop");
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_FALSE(c.package.description.empty());
  EXPECT_EQ(c.assets, &embedded_asset_table());
}

TEST(AppConfig, MainWindow) {
  ASSERT_EQ(context().config.windows.size(), 1u);
  const WindowSettings& w = context().config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brindlex");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_TRUE(w.hidden_title);
  ASSERT_TRUE(w.traffic_light_position);
  EXPECT_EQ(w.traffic_light_position->x, 12.0);
  EXPECT_EQ(w.traffic_light_position->y, 20.0);
  EXPECT_TRUE(w.devtools);
  EXPECT_TRUE(w.create);

  // Every other key keeps the default of a record that names nothing.
  const WindowSettings d;
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
  const bool on[] = {w.resizable,
                     w.maximizable,
                     w.minimizable,
                     w.closable,
                     w.focus,
                     w.focusable,
                     w.visible,
                     w.decorations,
                     w.shadow,
                     w.allow_link_preview,
                     w.general_autofill_enabled};
  for (bool value : on) EXPECT_TRUE(value);
  const bool off[] = {w.fullscreen,
                      w.transparent,
                      w.always_on_top,
                      w.always_on_bottom,
                      w.visible_on_all_workspaces,
                      w.content_protected,
                      w.skip_taskbar,
                      w.accept_first_mouse,
                      w.incognito,
                      w.zoom_hotkeys_enabled,
                      w.browser_extensions_enabled,
                      w.use_https_scheme,
                      w.javascript_disabled};
  for (bool value : off) EXPECT_FALSE(value);
  const std::optional<std::string> unset[] = {
      w.user_agent,         w.theme,  w.background_color, w.window_effects,
      w.tabbing_identifier, w.parent, w.proxy_url,        w.data_directory};
  for (const auto& value : unset) EXPECT_FALSE(value);
}

TEST(AppConfig, ContentSecurityPolicyDirectiveByDirective) {
  const std::vector<std::string> expected = {
      "default-src 'self' ipc: http://ipc.localhost https://ipc.localhost brindlex: asset: "
      "http://asset.localhost https://asset.localhost",
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'",
      "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com",
      "font-src 'self' data: https://fonts.gstatic.com",
      "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: https: "
      "http://localhost:* http://127.0.0.1:*",
      "media-src 'self' asset: data: blob: https: http://localhost:* http://127.0.0.1:*",
      "connect-src 'self' blob: ipc: http://ipc.localhost https://ipc.localhost brindlex: https: "
      "wss: http://localhost:* ws://localhost:* http://127.0.0.1:* ws://127.0.0.1:*",
      "worker-src 'self' blob:",
      "frame-src 'self' blob: data:",
      "object-src 'none'",
      "base-uri 'self'",
      "frame-ancestors 'none'",
  };
  std::vector<std::string> actual;
  std::string_view text = context().config.content_security_policy;
  for (std::size_t pos; (pos = text.find("; ")) != std::string_view::npos;) {
    actual.emplace_back(text.substr(0, pos));
    text.remove_prefix(pos + 2);
  }
  actual.emplace_back(text);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << i;
  EXPECT_EQ(context().config.security.page_scheme, "brindlex");
}

TEST(AppConfig, UpdaterSettings) {
  const UpdaterSettings& updater = context().config.updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  const std::string& endpoint = updater.endpoints[0];
  // The running version, and nothing that would stand in for the machine or the installed file.
  EXPECT_EQ(updater.current_version, context().config.version);
  EXPECT_TRUE(updater.target.empty());
  EXPECT_TRUE(updater.install_path.empty());
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/desktop/updates.json"));

  // A minisign public-key file: a comment line, then "Ed" + key id + Ed25519 key in Base64.
  const std::string& pubkey = updater.pubkey;
  EXPECT_EQ(pubkey.size(), 152u);
  Result<std::string> file = base64_decode_strict(pubkey);
  ASSERT_TRUE(file) << file.error();
  const std::size_t newline = file->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file->starts_with("untrusted comment: "));
  std::string key_line = file->substr(newline + 1);
  if (key_line.ends_with('\n')) key_line.pop_back();
  Result<std::string> key = base64_decode_strict(key_line);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), 42u);
  EXPECT_TRUE(key->starts_with("Ed"));
}

TEST(AppConfig, BuildPackagingAndShellSettings) {
  const AppConfiguration& c = context().config;
  EXPECT_EQ(c.build.dev_url.text, "http://localhost:3000/");
  EXPECT_EQ(c.build.dev_url.scheme, "http");
  EXPECT_EQ(c.build.dev_url.host, "localhost");
  EXPECT_EQ(c.build.dev_url.port, 3000);
  EXPECT_EQ(c.build.dev_url.path, "/");
  EXPECT_EQ(
      c.packaging.icon_files,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.packaging.minimum_macos_version, "10.13");
  EXPECT_TRUE(c.packaging.hardened_runtime);
  EXPECT_EQ(c.packaging.disk_image.window_width, 660u);
  EXPECT_EQ(c.packaging.disk_image.window_height, 400u);
  EXPECT_TRUE(c.app.with_global_page_api);
  EXPECT_FALSE(c.app.macos_private_api);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_TRUE(c.security.add_page_nonces_and_hashes);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_FALSE(c.security.dev_content_security_policy);
}

TEST(AppConfig, DefaultWindowIcon) {
  const std::vector<unsigned char>& icon = context().default_window_icon_rgba;
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  auto alpha = [&](int x, int y) { return icon[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);      // the rounded corner is transparent
  EXPECT_EQ(alpha(16, 16), 255);  // the middle is opaque
}

TEST(SemanticVersion, Parses) {
  struct Row {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
  } rows[] = {
      {"1.1.12", true, 1, 1, 12},
      {"0.0.0", true, 0, 0, 0},
      {"10.20.30-rc.1+build.7", true, 10, 20, 30},
      {"1.2.3-alpha-1.0a", true, 1, 2, 3},
      {"18446744073709551615.0.0", true, UINT64_MAX, 0, 0},
      {"18446744073709551616.0.0", false, 0, 0, 0},
      {"1.2", false, 0, 0, 0},
      {"1.2.3.4", false, 0, 0, 0},
      {"01.2.3", false, 0, 0, 0},
      {"1.2.3-01", false, 0, 0, 0},
      {"1.2.3-", false, 0, 0, 0},
      {"1.2.3+", false, 0, 0, 0},
      {"1.2.3-a..b", false, 0, 0, 0},
      {"v1.2.3", false, 0, 0, 0},
      {" 1.2.3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    Result<SemanticVersion> v = parse_semantic_version(row.text);
    ASSERT_EQ(v.ok(), row.ok) << row.text;
    if (!row.ok) {
      EXPECT_EQ(v.error(), std::string("invalid semantic version: ") + row.text);
      continue;
    }
    EXPECT_EQ(v->major, row.major) << row.text;
    EXPECT_EQ(v->minor, row.minor) << row.text;
    EXPECT_EQ(v->patch, row.patch) << row.text;
  }
}

}  // namespace
}  // namespace brindlex
