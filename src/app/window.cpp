#include "app/window.h"

namespace brindlex {

MediaPermissionDecision grant_media_permission(MediaPermissionKind kind) {
  switch (kind) {
    case MediaPermissionKind::Microphone:
    case MediaPermissionKind::Camera:
      return MediaPermissionDecision::Allow;
    default:
      return MediaPermissionDecision::Default;
  }
}

}  // namespace brindlex
