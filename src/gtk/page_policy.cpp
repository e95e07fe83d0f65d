#include "gtk/shell_impl.h"

#include <cstdio>

#include "base/runtime.h"
#include "gtk/page_api.h"

namespace brindlex {
namespace gtk {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  // The media policy is the application's, for its own pages: a web site shown in a window
  // gets no microphone, camera or screen. (A frame of another origin inside an application
  // page is refused by WebKit itself: capture is for the page's own origin by default.)
  if (!is_app_page(webkit_web_view_get_uri(view), shell->setup.page_scheme)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (!shell->setup.media_policy) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<MediaPermissionKind> kinds;
  if (webkit_user_media_permission_is_for_display_device(media)) {
    kinds.push_back(MediaPermissionKind::Other);
  } else {
    // A request for both asks about the microphone first, then the camera.
    if (webkit_user_media_permission_is_for_audio_device(media))
      kinds.push_back(MediaPermissionKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media))
      kinds.push_back(MediaPermissionKind::Camera);
  }
  if (kinds.empty()) return FALSE;
  bool all_allowed = true;
  for (MediaPermissionKind kind : kinds) {
    const MediaPermissionDecision decision = shell->setup.media_policy(kind);
    if (decision == MediaPermissionDecision::Deny) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    all_allowed = all_allowed && decision == MediaPermissionDecision::Allow;
  }
  if (!all_allowed) return FALSE;  // the web view's own default
  webkit_permission_request_allow(request);
  return TRUE;
}

namespace {

// The origin of an address ("brindlex://localhost", "http://127.0.0.1:8080"); empty for an
// address WebKit gives no origin.
std::string origin_of(const std::string& uri) {
  if (uri.empty()) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
  if (!origin) return {};
  gchar* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

// The schemes that the system's opener takes from a page: those of web pages, mail and phone.
bool goes_to_opener(const std::string& uri) {
  for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(scheme, 0) == 0) return true;
  return false;
}

// The opener waits for its handler (seconds, with xdg-open), so it runs on the blocking pool:
// this is called from WebKit's policy signals on the main loop.
void hand_to_opener(GtkWebViewShell::Impl* shell, const std::string& uri) {
  if (!goes_to_opener(uri)) return;
  Runtime::shared().spawn_blocking([handle = shell->handle, uri] {
    if (Status opened = handle->open_url(uri); !opened)
      std::fprintf(stderr, "brindlex: could not open %s: %s\n", uri.c_str(),
                   opened.error().c_str());
  });
}

}  // namespace

// A window shows what its settings or a window command asked for. A document that a page
// brings into its main frame by itself (a link, location, a form, a redirect) from another
// origin is not shown: the system's opener gets its address and the window stays where it
// was. This is decided on the response, the first point where WebKit tells the main frame
// from the page's frames; a frame of another origin is left to the page's content policy.
// A new window (window.open, a link to _blank that no page script took) to another origin
// goes to the opener too; the shell opens no window for a page.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<GtkWebViewShell::Impl*>(data);
  ViewDelivery* delivery = shell->delivery_of(view);
  if (!delivery) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (origin_of(target) == origin_of(delivery->committed_uri)) return FALSE;
    hand_to_opener(shell, target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  if (std::exchange(delivery->load_asked, false)) return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  const std::string target = uri ? uri : "";
  const std::string origin = origin_of(target);
  if (origin.empty() || origin == origin_of(delivery->committed_uri)) return FALSE;
  hand_to_opener(shell, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace gtk

}  // namespace brindlex
