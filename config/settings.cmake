# The settings a maintainer edits, compiled into Brindlex desktop. CMake reads this file when it
# configures the build and writes the values into a generated header (settings.h.in); the
# program reads nothing of it at run time. Values are used exactly as written here.

# Identity. The identifier names the application's data, configuration, cache and log folders.
set(BRINDLEX_PRODUCT_NAME "Brindlex")
set(BRINDLEX_VERSION "1.1.12")
set(BRINDLEX_IDENTIFIER "com.brindlex.app")
set(BRINDLEX_AUTHORS "The Brindlex desktop team <desktop@brindlex.com>")
set(BRINDLEX_DESCRIPTION "The Brindlex workspace as a desktop application")
set(BRINDLEX_PACKAGE_NAME "brindlex-desktop")
# The product's web site and the holder of its copyright, as the About dialog, the package
# and its copyright file give them.
set(BRINDLEX_WEBSITE "https://brindlex.com/")
set(BRINDLEX_COPYRIGHT "2026 The Brindlex desktop team")

# The URL scheme under which the shell serves its pages (brindlex://localhost/...).
set(BRINDLEX_PAGE_SCHEME "brindlex")

# The web-font service the pages load from: its style-sheet host and its font-file host.
set(BRINDLEX_FONT_STYLE_HOST "https://fonts.googleapis.com")
set(BRINDLEX_FONT_FILE_HOST "https://fonts.gstatic.com")

# The content security policy of every served page, one directive per line, in order. The
# shell adds the nonces and script hashes of each HTML page to script-src and style-src.
set(BRINDLEX_CONTENT_SECURITY_POLICY
  "default-src 'self' ipc: http://ipc.localhost https://ipc.localhost ${BRINDLEX_PAGE_SCHEME}: asset: http://asset.localhost https://asset.localhost"
  "script-src 'self' 'unsafe-inline' 'unsafe-eval'"
  "style-src 'self' 'unsafe-inline' ${BRINDLEX_FONT_STYLE_HOST}"
  "font-src 'self' data: ${BRINDLEX_FONT_FILE_HOST}"
  "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: https: http://localhost:* http://127.0.0.1:*"
  "media-src 'self' asset: data: blob: https: http://localhost:* http://127.0.0.1:*"
  "connect-src 'self' blob: ipc: http://ipc.localhost https://ipc.localhost ${BRINDLEX_PAGE_SCHEME}: https: wss: http://localhost:* ws://localhost:* http://127.0.0.1:* ws://127.0.0.1:*"
  "worker-src 'self' blob:"
  "frame-src 'self' blob: data:"
  "object-src 'none'"
  "base-uri 'self'"
  "frame-ancestors 'none'"
)

# The updater: the HTTPS address of the static update manifest, and the minisign public key
# (a file in this folder) that every update's signature must check against.
set(BRINDLEX_UPDATE_ENDPOINT "https://releases.brindlex.com/desktop/updates.json")
set(BRINDLEX_UPDATER_PUBLIC_KEY_FILE "updater.pub")

# The front-end's development server (kept for the front-end tooling; the program never
# contacts it).
set(BRINDLEX_DEV_URL "http://localhost:3000/")

# The date of this version's release (the AppStream metainfo and the package's changelog).
set(BRINDLEX_RELEASE_DATE "2026-12-15")
set(BRINDLEX_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 12:00:00 +0000")
