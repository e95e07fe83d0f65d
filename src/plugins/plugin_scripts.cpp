#include "plugins/plugin_scripts.h"

namespace brindlex {

std::string_view opener_page_script() {
  return R"JS((function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function nearestLink(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].tagName === 'A') return path[i];
    }
    return null;
  }
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = nearestLink(event);
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.brindlex.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)JS";
}

std::string_view dialog_page_script() {
  return R"JS((function () {
  'use strict';
  function text(message) {
    return message === undefined ? '' : String(message);
  }
  window.alert = function (message) {
    // Returns at once; the dialog stays up on its own.
    window.brindlex
      .invoke('plugin:dialog|message', { message: text(message), kind: 'info', buttons: 'Ok' })
      .catch(function () {});
  };
  window.confirm = function (message) {
    return window.brindlex
      .invoke('plugin:dialog|message', { message: text(message), kind: 'info', buttons: 'OkCancel' })
      .then(function (answer) {
        return answer === 'Ok';
      });
  };
})();
)JS";
}

std::string_view shell_page_script() {
  return R"JS((function () {
  'use strict';
  var address = /^(https?:\/\/|mailto:|tel:)/;
  function onClick(event) {
    var node = event.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    var link = node && typeof node.closest === 'function' ? node.closest('a') : null;
    if (!link) return;
    var href = link.href;
    if (!href || !address.test(href) || link.target !== '_blank') return;
    event.preventDefault();
    window.brindlex.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }
  function install() {
    if (document.body) document.body.addEventListener('click', onClick);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('readystatechange', function wait() {
      if (document.readyState === 'loading') return;
      document.removeEventListener('readystatechange', wait);
      install();
    });
  } else {
    install();
  }
})();
)JS";
}

}  // namespace brindlex
