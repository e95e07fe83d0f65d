# Sourced by the flood test and benchmark: the processes of an application and their memory.

# The process and every process below it, one pid a line.
tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      mine[root] = 1
      do {
        grew = 0
        for (p in parent) if (!(p in mine) && (parent[p] in mine)) { mine[p] = 1; grew = 1 }
      } while (grew)
      for (p in mine) print p
    }'
}

# "PSS RSS" of the tree, in kB (PSS: each process's private memory and its share of shared).
tree_memory() {
  local pss=0 rss=0 p a b
  for p in $(tree "$1"); do
    read -r a b < <(awk '/^Pss:/ {p=$2} /^Rss:/ {r=$2} END {print p+0, r+0}' "/proc/$p/smaps_rollup" 2>/dev/null)
    pss=$((pss + ${a:-0})); rss=$((rss + ${b:-0}))
  done
  echo "$pss $rss"
}

# "name:MB" of PSS for each process of the tree.
tree_by_process() {
  local p
  for p in $(tree "$1"); do
    echo "$(cat "/proc/$p/comm" 2>/dev/null):$(awk '/^Pss:/ {print int($2 / 1024)}' "/proc/$p/smaps_rollup" 2>/dev/null)"
  done | sort | tr '\n' ' '
}

# The web processes of the tree that have mapped the shell's web extension and a page's ring
# of events (a memfd named brindlex-page-events), one "pid extension-path" a line.
tree_ring_holders() {
  local p
  for p in $(tree "$1"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] || continue
    grep -q '/memfd:brindlex-page-events' "/proc/$p/maps" 2>/dev/null || continue
    echo "$p $(awk '/libbrindlex-page-events\.so/ {print $6; exit}' "/proc/$p/maps")"
  done
}

# Whether the process runs in WebKit's sandbox: a pid namespace of its own (two NSpid values,
# as seen from outside and inside) and a seccomp filter.
sandboxed() {
  awk '/^NSpid:/ {ns = NF - 1} /^Seccomp:/ {sc = $2} END {exit !(ns == 2 && sc == 2)}' "/proc/$1/status"
}
