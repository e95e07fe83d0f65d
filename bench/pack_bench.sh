#!/usr/bin/env bash
# Packing and compile time of a front-end the size of the real one (356 files, about 15 MB
# once compressed): generates the tree, runs the packer, compiles the generated table the way
# the build does, and checks that every path of the linked table is found.
#
#   bench/pack_bench.sh [BUILD_DIR]     (default: build; needs the packer built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
packer=$build/brindlex_asset_packer
[ -x "$packer" ] || { echo "build $packer first (scripts/build $build)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'; }

bench/make_frontend.sh full "$work/frontend"
files=$(find "$work/frontend" -type f | wc -l)
raw=$(du -sb "$work/frontend" | cut -f1)

t0=$(date +%s%N)
"$packer" "$work/frontend" bench_pack_table "$work/table.cpp" "$work/bodies.br"
t1=$(date +%s%N)
g++ -std=c++20 -O2 -g -Isrc -c "$work/table.cpp" -o "$work/table.o"
t2=$(date +%s%N)

cat > "$work/check.cpp" <<'CPP'
#include <cstdio>
#include "app/assets.h"
namespace brindlex { const AssetTable& bench_pack_table(); }
int main() {
  const auto& table = brindlex::bench_pack_table();
  std::size_t found = 0;
  for (const auto& [path, body] : brindlex::iter_assets(table)) {
    if (brindlex::get_asset(table, path)) ++found;
  }
  std::printf("%zu of %zu paths found and decoded, %zu script hashes\n", found,
              table.entries.size(), table.script_hashes.size());
  return found == table.entries.size() ? 0 : 1;
}
CPP
g++ -std=c++20 -O2 -Isrc "$work/check.cpp" "$work/table.o" "$build/libbrindlex_core.a" \
  -lbrotlidec -o "$work/check"

echo "front-end:        $files files, $raw bytes"
echo "compressed:       $(stat -c %s "$work/bodies.br") bytes"
echo "packing:          $(seconds "$t0" "$t1") s (Brotli, $(nproc) cores, at most 4 threads)"
echo "compiling table:  $(seconds "$t1" "$t2") s ($(stat -c %s "$work/table.cpp") bytes of C++, object $(stat -c %s "$work/table.o") bytes)"
"$work/check"
