#include "app/window.h"

#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "shell/app_handle.h"

namespace brindlex {
namespace {

constexpr double kMinWidth = 900.0;
constexpr double kMinHeight = 600.0;
constexpr double kDefaultWidth = 1400.0;
constexpr double kDefaultHeight = 900.0;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::int32_t saturating_add(std::int32_t a, std::int64_t d) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + d;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// The window to cascade from: the focused one, else "main" when it is open.
std::optional<std::string> find_anchor(AppHandle& app, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    const auto focused = app.is_focused(label);
    if (focused.ok() && *focused) return label;
  }
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return std::string("main");
  return std::nullopt;
}

}  // namespace

std::uint64_t take_window_number(WindowManagerState& state) {
  return state.next_window_number.fetch_add(1, std::memory_order_seq_cst);
}

std::string random_uuid_v4() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      std::perror("getrandom");
      std::abort();  // no random bytes: nothing sound is left to do
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

namespace {

// The page of a secondary window for an optional route: "index.html?window=secondary" or
// "index.html?uri={encoded}&window=secondary".
std::string secondary_window_page(const std::optional<std::string>& target) {
  const std::string_view trimmed = target ? trim_unicode(*target) : std::string_view();
  if (trimmed.empty() || trimmed == "/" || trimmed == "/index.html")
    return "index.html?window=secondary";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string page = "index.html?uri=";
  for (const char ch : trimmed) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      page.push_back(ch);
    } else {
      page.push_back('%');
      page.push_back(kHex[c >> 4]);
      page.push_back(kHex[c & 15]);
    }
  }
  return page + "&window=secondary";
}

// The settings a secondary window is built from (the position is filled by
// open_secondary_window).
WindowSettings secondary_window_settings(std::uint64_t number, const std::string& short_id,
                                         const std::optional<std::string>& target,
                                         const std::optional<std::string>& title,
                                         std::optional<double> width,
                                         std::optional<double> height) {
  WindowSettings s;
  s.label = "brindlex-win-" + std::to_string(number) + "-" + short_id;
  s.url = secondary_window_page(target);
  const std::string_view trimmed_title = title ? trim_unicode(*title) : std::string_view();
  s.title = trimmed_title.empty() ? "Brindlex" : std::string(trimmed_title);
  // fmax ignores a value that is not a number.
  s.width = width ? std::fmax(*width, kMinWidth) : kDefaultWidth;
  s.height = height ? std::fmax(*height, kMinHeight) : kDefaultHeight;
  s.min_width = kMinWidth;
  s.min_height = kMinHeight;
  s.resizable = true;
  s.fullscreen = false;
  s.drag_drop_enabled = false;
  s.title_bar_style = TitleBarStyle::Overlay;
  s.hidden_title = true;
  s.traffic_light_position = LogicalPoint{12.0, 20.0};
  s.maximized = false;
  s.center = true;
  return s;
}

}  // namespace

Result<std::string> open_secondary_window(AppHandle& app, std::uint64_t number,
                                          const std::optional<std::string>& target,
                                          const std::optional<std::string>& title,
                                          std::optional<double> width,
                                          std::optional<double> height) {
  const std::string uuid = random_uuid_v4();
  const auto dash = uuid.find('-');
  const std::string short_id = dash == std::string::npos ? "win" : uuid.substr(0, dash);
  WindowSettings settings =
      secondary_window_settings(number, short_id, target, title, width, height);

  const std::vector<std::string> labels = app.window_labels();
  if (const auto anchor = find_anchor(app, labels)) {
    if (const auto position = app.outer_position(*anchor); position.ok()) {
      const std::int64_t d = 28 * static_cast<std::int64_t>((number % 8) + 1);
      settings.x = static_cast<double>(saturating_add(position->x, d));
      settings.y = static_cast<double>(saturating_add(position->y, d));
      settings.center = false;
    }
  }

  if (Status built = app.create_window(settings); !built)
    return fail("Failed to create Brindlex window: " + built.error());
  (void)app.set_focus(settings.label);
  return settings.label;
}

MediaPermissionDecision grant_media_permission(MediaPermissionKind kind) {
  switch (kind) {
    case MediaPermissionKind::Microphone:
    case MediaPermissionKind::Camera:
      return MediaPermissionDecision::Allow;
    default:
      return MediaPermissionDecision::Default;
  }
}

CommandOutcome window_create(WindowManagerState& state, CommandContext& ctx, ArgReader& args) {
  const auto uri = args.optional<std::string>("uri");
  const auto path = args.optional<std::string>("path");
  const auto title = args.optional<std::string>("title");
  const auto width = args.optional<double>("width");
  const auto height = args.optional<double>("height");
  if (args.failed()) return args.outcome();
  const std::optional<std::string> target = uri ? uri : path;
  const std::uint64_t number = take_window_number(state);
  auto label = open_secondary_window(*ctx.app, number, target, title, width, height);
  if (!label) return CommandOutcome::failure(label.error());
  return CommandOutcome::success_text(json_string_text(*label));
}

CommandOutcome window_list_labels(CommandContext& ctx, ArgReader&) {
  std::vector<std::string> labels = ctx.app->window_labels();
  std::sort(labels.begin(), labels.end());
  return CommandOutcome::success(Json(labels));
}

CommandOutcome window_set_title(CommandContext& ctx, ArgReader& args) {
  const auto label = args.optional<std::string>("label");
  const auto title = args.required<std::string>("title");
  if (args.failed()) return args.outcome();
  const auto result = ctx.app->set_title(label.value_or("main"), title);
  if (!result) return CommandOutcome::failure(result.error());
  return CommandOutcome::success_text(*result ? "true" : "false");
}

}  // namespace brindlex
