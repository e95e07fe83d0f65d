#!/usr/bin/env bash
# Writes a synthetic front-end folder for the asset benchmarks. The text files are the same on
# every run; the opaque ones are fresh random bytes.
#
#   make_frontend.sh sizes DIR   files of 2 KB, 200 KB and 9 MB, and a main page whose policy
#                                carries 317 script hashes (for bench/assets_bench.cpp)
#   make_frontend.sh full DIR    356 files, about 15 MB once compressed, shaped like the real
#                                web application (for bench/pack_bench.sh)
set -euo pipefail
mode=$1
dir=$2
mkdir -p "$dir/assets"

# Script text with the repetition of real bundles: identifiers from a small vocabulary.
script() {  # script FILE BYTES SEED
  awk -v bytes="$2" -v seed="$3" 'BEGIN {
    srand(seed);
    split("state props value index items render update handle event node config result " \
          "session window request buffer offset length source target", w, " ");
    out = 0;
    while (out < bytes) {
      a = w[int(rand() * 20) + 1]; b = w[int(rand() * 20) + 1]; n = int(rand() * 100000);
      line = sprintf("export function %s_%d(%s, %s) { return %s.%s ?? \"%s-%d\" + %d; }\n",
                     a, n, a, b, a, b, b, n % 977, n);
      if (out + length(line) > bytes) line = substr(line, 1, bytes - out);
      printf "%s", line;
      out += length(line);
    }
  }' > "$1"
}

# Bytes that do not compress, as in PNG, JPEG, MP3 and PDF files; a real signature first.
opaque() {  # opaque FILE BYTES SIGNATURE_PRINTF
  {
    printf "$3"
    head -c "$2" /dev/urandom
  } > "$1"
}

png='\x89PNG\r\n\x1a\n'
page() {  # page FILE: a main page with nonce placeholders, loading one script
  cat > "$1" <<'HTML'
<!doctype html>
<html>
  <head>
    <meta charset="utf-8">
    <title>Brindlex</title>
    <link rel="stylesheet" href="/assets/index-00000000.css" nonce="__BRINDLEX_STYLE_NONCE__">
    <script type="module" src="/assets/index-00000000.js" nonce="__BRINDLEX_SCRIPT_NONCE__"></script>
  </head>
  <body><div id="root"></div></body>
</html>
HTML
}

case $mode in
  sizes)
    script "$dir/small.js" 2048 1
    script "$dir/medium.js" 204800 2
    opaque "$dir/large.png" 9437184 "$png"
    page "$dir/index.html"
    for i in $(seq 1 315); do script "$dir/assets/chunk-$(printf '%08d' "$i").js" 1024 "$((i + 10))"; done
    ;;
  full)
    page "$dir/index.html"
    printf '<!doctype html><html><body><script>document.title = "call";</script></body></html>\n' \
      > "$dir/call.html"
    script "$dir/sw.js" 4096 5
    # 315 scripts: a few large bundles and many small chunks, 18 MB of text in all.
    for i in $(seq 1 315); do
      size=$(( i <= 5 ? 1500000 : (i <= 40 ? 150000 : 12000) ))
      script "$dir/assets/module$i-$(printf '%08X' "$i").js" "$size" "$((i + 100))"
    done
    script "$dir/assets/worker-0000ABCD.mjs" 30000 7
    for i in $(seq 1 6); do script "$dir/assets/style$i-$(printf '%08d' "$i").css" 40000 "$((i + 500))"; done
    for name in favicon-96x96 apple-touch-icon web-app-manifest-192x192 logo-192 logo-512 logo-mark; do
      opaque "$dir/$name.png" 30000 "$png"
    done
    for name in chat email missed-call missed-call-2 ringing sms; do
      opaque "$dir/notification-$name.png" 12000 "$png"
    done
    for i in $(seq 1 9); do opaque "$dir/service-$i.png" 40000 "$png"; done
    for colour in dark light brand; do
      printf '<svg xmlns="http://www.w3.org/2000/svg"><text fill="%s">wordmark</text></svg>\n' \
        "$colour" > "$dir/wordmark-$colour.svg"
    done
    opaque "$dir/service-photo.jpg" 60000 '\xff\xd8\xff'
    opaque "$dir/background.png" 9300000 "$png"
    opaque "$dir/illustration.png" 2300000 "$png"
    opaque "$dir/favicon.ico" 15000 '\x00\x00\x01\x00'
    opaque "$dir/ding.mp3" 40000 'ID3'
    opaque "$dir/ringing.mp3" 300000 'ID3'
    opaque "$dir/3f2b8c1e-9d4a-4e7b-a1c6-5b0f2e8d7a94.pdf" 600000 '%%PDF-1.7\n'
    ;;
  *)
    echo "usage: make_frontend.sh sizes|full DIR" >&2
    exit 2
    ;;
esac
