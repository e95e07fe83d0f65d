// The keyboard of a headless Wayland seat, for the window tests: a virtual keyboard
// (zwp_virtual_keyboard_v1) holding the full default keymap for as long as it runs, so that
// the toolkit's accelerators see the same keys as on a real keyboard. It reads commands from
// its standard input, one a line, and answers each with one line ("ok", or "error: ..."):
//   key COMBO...   presses each combination in turn: ctrl+w, ctrl+alt+n, alt+f, Escape, F11
//   type TEXT      types the text, character by character
//   token          opens a small window, presses a key in it and asks the compositor for an
//                  activation token with that key's serial, as a launcher does when the user
//                  starts a program from it; answers "token TEXT". The window stays until the
//                  next command or the end.
// It ends at the end of its input.
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kWaitMilliseconds = 10000;

struct Globals {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wm_base = nullptr;
  xdg_activation_v1* activation = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
};

// A key of the keymap and the shift level that gives the wanted symbol.
struct KeyStroke {
  xkb_keycode_t keycode = 0;
  bool shifted = false;
};

// The small window that the token command opens, with what the compositor said to it.
struct LauncherWindow {
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool configured = false;
  bool focused = false;
  std::optional<uint32_t> key_serial;
  std::optional<std::string> token;
};

uint32_t now_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

class Keyboard {
 public:
  bool connect(std::string& error);
  std::string run_command(const std::string& line);
  wl_display* display() const { return display_; }

 private:
  bool press(const std::string& combination, std::string& error);
  bool type(const std::string& text, std::string& error);
  std::string token();
  std::optional<KeyStroke> stroke_for(xkb_keysym_t symbol) const;
  void send_key(xkb_keycode_t keycode, wl_keyboard_key_state state);
  bool wait_until(const std::function<bool()>& done);
  void close_launcher();

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version);

  wl_display* display_ = nullptr;
  Globals globals_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  LauncherWindow* launcher_ = nullptr;
};

void Keyboard::on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) {
  auto& globals = static_cast<Keyboard*>(data)->globals_;
  auto bind = [&](const wl_interface* wanted, uint32_t most) {
    return wl_registry_bind(registry, name, wanted, version < most ? version : most);
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0)
    globals.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  else if (std::strcmp(interface, wl_shm_interface.name) == 0)
    globals.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals.seat)
    globals.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
  else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
    globals.wm_base = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
  else if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
    globals.activation = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
  else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    globals.keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
}

const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }};

bool Keyboard::connect(std::string& error) {
  display_ = wl_display_connect(nullptr);
  if (!display_) {
    error = "cannot connect to the Wayland display (WAYLAND_DISPLAY)";
    return false;
  }
  static const wl_registry_listener registry_listener = {on_global,
                                                         [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &registry_listener, this);
  wl_display_roundtrip(display_);
  if (!globals_.seat || !globals_.keyboard_manager) {
    error = "the compositor offers no seat or no virtual keyboard";
    return false;
  }
  if (globals_.wm_base) xdg_wm_base_add_listener(globals_.wm_base, &kWmBaseListener, nullptr);

  // The whole keymap that the environment's layout gives (XKB_DEFAULT_* or the built-in
  // defaults), as a physical keyboard has it.
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keymap_ = context_ ? xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)
                     : nullptr;
  if (!keymap_) {
    error = "cannot compile the default keymap";
    return false;
  }
  state_ = xkb_state_new(keymap_);
  char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    error = "cannot hold the keymap in memory";
    return false;
  }
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.keyboard_manager,
                                                                      globals_.seat);
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(size));
  close(fd);
  if (wl_display_roundtrip(display_) < 0) {
    error = "the compositor refused the virtual keyboard";
    return false;
  }
  return true;
}

std::optional<KeyStroke> Keyboard::stroke_for(xkb_keysym_t symbol) const {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_);
       code <= xkb_keymap_max_keycode(keymap_); ++code) {
    const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, 0);
    for (xkb_level_index_t level = 0; level < levels && level < 2; ++level) {
      const xkb_keysym_t* symbols = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &symbols);
      for (int i = 0; i < count; ++i)
        if (symbols[i] == symbol) return KeyStroke{code, level == 1};
    }
  }
  return std::nullopt;
}

void Keyboard::send_key(xkb_keycode_t keycode, wl_keyboard_key_state state) {
  // Key codes on the wire are evdev's, eight below the keymap's.
  zwp_virtual_keyboard_v1_key(keyboard_, now_milliseconds(), keycode - 8, state);
  xkb_state_update_key(state_, keycode,
                       state == WL_KEYBOARD_KEY_STATE_PRESSED ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(keyboard_,
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
  wl_display_roundtrip(display_);
}

// Presses the modifiers, then the key, then lets go in the reverse order.
bool Keyboard::press(const std::string& combination, std::string& error) {
  std::vector<std::string> parts;
  std::stringstream split(combination);
  for (std::string part; std::getline(split, part, '+');) parts.push_back(part);
  if (parts.empty() || parts.back().empty()) {
    error = "no key in '" + combination + "'";
    return false;
  }
  std::vector<xkb_keycode_t> held;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string name = parts[i];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* modifier = name == "ctrl" || name == "control" ? "Control_L"
                           : name == "alt"                     ? "Alt_L"
                           : name == "shift"                   ? "Shift_L"
                           : name == "super" || name == "logo" ? "Super_L"
                                                               : nullptr;
    if (!modifier) {
      error = "unknown modifier '" + parts[i] + "'";
      return false;
    }
    const auto stroke = stroke_for(xkb_keysym_from_name(modifier, XKB_KEYSYM_NO_FLAGS));
    if (!stroke) {
      error = std::string("no ") + modifier + " in the keymap";
      return false;
    }
    held.push_back(stroke->keycode);
  }
  xkb_keysym_t symbol = xkb_keysym_from_name(parts.back().c_str(), XKB_KEYSYM_NO_FLAGS);
  if (symbol == XKB_KEY_NoSymbol)
    symbol = xkb_keysym_from_name(parts.back().c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
  const auto stroke = symbol == XKB_KEY_NoSymbol ? std::nullopt : stroke_for(symbol);
  if (!stroke) {
    error = "no key '" + parts.back() + "' in the keymap";
    return false;
  }
  // A symbol of the shifted level (W, question) takes Shift with it, as xdotool's keys do.
  if (stroke->shifted) {
    const auto shift = stroke_for(XKB_KEY_Shift_L);
    if (shift && std::find(held.begin(), held.end(), shift->keycode) == held.end())
      held.push_back(shift->keycode);
  }
  for (xkb_keycode_t code : held) send_key(code, WL_KEYBOARD_KEY_STATE_PRESSED);
  send_key(stroke->keycode, WL_KEYBOARD_KEY_STATE_PRESSED);
  send_key(stroke->keycode, WL_KEYBOARD_KEY_STATE_RELEASED);
  for (auto code = held.rbegin(); code != held.rend(); ++code)
    send_key(*code, WL_KEYBOARD_KEY_STATE_RELEASED);
  return true;
}

bool Keyboard::type(const std::string& text, std::string& error) {
  const auto shift = stroke_for(XKB_KEY_Shift_L);
  for (size_t i = 0; i < text.size();) {
    // One UTF-8 sequence.
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const auto stroke = stroke_for(xkb_utf32_to_keysym(point));
    if (!stroke || (stroke->shifted && !shift)) {
      error = "no key types '" + text.substr(i, length) + "'";
      return false;
    }
    if (stroke->shifted) send_key(shift->keycode, WL_KEYBOARD_KEY_STATE_PRESSED);
    send_key(stroke->keycode, WL_KEYBOARD_KEY_STATE_PRESSED);
    send_key(stroke->keycode, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (stroke->shifted) send_key(shift->keycode, WL_KEYBOARD_KEY_STATE_RELEASED);
    i += length;
  }
  return true;
}

// Dispatches the display's events until done() holds or the wait runs out.
bool Keyboard::wait_until(const std::function<bool()>& done) {
  const uint32_t deadline = now_milliseconds() + kWaitMilliseconds;
  while (!done()) {
    const int left = static_cast<int>(deadline - now_milliseconds());
    if (left <= 0) return false;
    while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
    wl_display_flush(display_);
    pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
    if (poll(&ready, 1, left) > 0)
      wl_display_read_events(display_);
    else
      wl_display_cancel_read(display_);
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  return true;
}

const xdg_surface_listener kShellSurfaceListener = {
    [](void* data, xdg_surface* surface, uint32_t serial) {
      auto* window = static_cast<LauncherWindow*>(data);
      xdg_surface_ack_configure(surface, serial);
      wl_surface_attach(window->surface, window->buffer, 0, 0);
      wl_surface_damage(window->surface, 0, 0, INT32_MAX, INT32_MAX);
      wl_surface_commit(window->surface);
      window->configured = true;
    }};

const xdg_toplevel_listener kToplevelListener = {
    [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}, [](void*, xdg_toplevel*) {},
    [](void*, xdg_toplevel*, int32_t, int32_t) {}, [](void*, xdg_toplevel*, wl_array*) {}};

const wl_keyboard_listener kLauncherKeyboardListener = {
    [](void*, wl_keyboard*, uint32_t, int32_t fd, uint32_t) { close(fd); },
    [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
      auto* window = static_cast<LauncherWindow*>(data);
      if (surface == window->surface) window->focused = true;
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
      auto* window = static_cast<LauncherWindow*>(data);
      if (surface == window->surface) window->focused = false;
    },
    [](void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t, uint32_t state) {
      auto* window = static_cast<LauncherWindow*>(data);
      if (state == WL_KEYBOARD_KEY_STATE_PRESSED && window->focused) window->key_serial = serial;
    },
    [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void*, wl_keyboard*, int32_t, int32_t) {}};

const xdg_activation_token_v1_listener kTokenListener = {
    [](void* data, xdg_activation_token_v1*, const char* token) {
      static_cast<LauncherWindow*>(data)->token = token;
    }};

void Keyboard::close_launcher() {
  if (!launcher_) return;
  if (launcher_->keyboard) wl_keyboard_release(launcher_->keyboard);
  if (launcher_->toplevel) xdg_toplevel_destroy(launcher_->toplevel);
  if (launcher_->shell_surface) xdg_surface_destroy(launcher_->shell_surface);
  if (launcher_->surface) wl_surface_destroy(launcher_->surface);
  if (launcher_->buffer) wl_buffer_destroy(launcher_->buffer);
  delete launcher_;
  launcher_ = nullptr;
  wl_display_roundtrip(display_);
}

std::string Keyboard::token() {
  if (!globals_.compositor || !globals_.shm || !globals_.wm_base || !globals_.activation)
    return "error: the compositor offers no windows or no activation";
  launcher_ = new LauncherWindow;
  LauncherWindow& window = *launcher_;
  // A plain 64 x 64 white buffer: the window has to show something to be mapped.
  constexpr int kSide = 64, kStride = kSide * 4, kSize = kStride * kSide;
  const int fd = memfd_create("launcher", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize) != 0) return "error: no memory for the window";
  if (void* pixels = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      pixels != MAP_FAILED) {
    std::memset(pixels, 0xFF, kSize);
    munmap(pixels, kSize);
  }
  wl_shm_pool* pool = wl_shm_create_pool(globals_.shm, fd, kSize);
  window.buffer = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kStride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);

  window.keyboard = wl_seat_get_keyboard(globals_.seat);
  wl_keyboard_add_listener(window.keyboard, &kLauncherKeyboardListener, &window);
  window.surface = wl_compositor_create_surface(globals_.compositor);
  window.shell_surface = xdg_wm_base_get_xdg_surface(globals_.wm_base, window.surface);
  xdg_surface_add_listener(window.shell_surface, &kShellSurfaceListener, &window);
  window.toplevel = xdg_surface_get_toplevel(window.shell_surface);
  xdg_toplevel_add_listener(window.toplevel, &kToplevelListener, &window);
  xdg_toplevel_set_title(window.toplevel, "launcher");
  xdg_toplevel_set_app_id(window.toplevel, "launcher");
  wl_surface_commit(window.surface);
  if (!wait_until([&] { return window.configured && window.focused; }))
    return "error: the launcher window never had the keyboard focus";

  // The user's key press in the launcher: its serial is what lets the compositor trust the
  // token.
  const auto shift = stroke_for(XKB_KEY_Shift_L);
  if (!shift) return "error: no Shift_L in the keymap";
  send_key(shift->keycode, WL_KEYBOARD_KEY_STATE_PRESSED);
  send_key(shift->keycode, WL_KEYBOARD_KEY_STATE_RELEASED);
  if (!wait_until([&] { return window.key_serial.has_value(); }))
    return "error: the launcher window got no key event";

  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(globals_.activation);
  xdg_activation_token_v1_add_listener(token, &kTokenListener, &window);
  xdg_activation_token_v1_set_serial(token, *window.key_serial, globals_.seat);
  xdg_activation_token_v1_set_surface(token, window.surface);
  xdg_activation_token_v1_commit(token);
  const bool answered = wait_until([&] { return window.token.has_value(); });
  xdg_activation_token_v1_destroy(token);
  if (!answered) return "error: the compositor gave no token";
  return "token " + *window.token;
}

std::string Keyboard::run_command(const std::string& line) {
  close_launcher();
  std::istringstream words(line);
  std::string command;
  words >> command;
  std::string error;
  if (command == "key") {
    bool any = false;
    for (std::string combination; words >> combination;) {
      any = true;
      if (!press(combination, error)) return "error: " + error;
    }
    return any ? "ok" : "error: key wants at least one combination";
  }
  if (command == "type") {
    const size_t start = line.find("type") + 5;
    if (start >= line.size()) return "error: type wants a text";
    return type(line.substr(start), error) ? "ok" : "error: " + error;
  }
  if (command == "token") return token();
  return "error: unknown command '" + command + "'";
}

}  // namespace

int main() {
  Keyboard keyboard;
  std::string error;
  if (!keyboard.connect(error)) {
    std::fprintf(stderr, "wayland_keyboard: %s\n", error.c_str());
    return 1;
  }
  std::cout << "ready" << std::endl;
  // Between commands the compositor's events are still answered (pings of the window).
  std::string pending;
  for (;;) {
    wl_display_flush(keyboard.display());
    pollfd ready[2] = {{0, POLLIN, 0}, {wl_display_get_fd(keyboard.display()), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) continue;
    if (ready[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wl_display_dispatch(keyboard.display()) < 0 || (ready[1].revents & ~POLLIN)) {
        std::fprintf(stderr, "wayland_keyboard: the display connection ended\n");
        return 1;
      }
    }
    if (ready[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      const ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) return 0;
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty()) std::cout << keyboard.run_command(line) << std::endl;
      }
    }
  }
}
