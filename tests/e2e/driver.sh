# Sourced by the end-to-end scripts that keep their files in $work: how a check fails (with the
# application's log and the page's reports) and how a condition is waited for.
die() {
  echo "FAIL: $*"
  echo "--- application log"; cat "$work/app.log"
  for f in "$work"/*.json; do [ -e "$f" ] && { echo "--- $f"; cat "$f"; echo; }; done
  exit 1
}
wait_for() {  # wait_for <seconds> <what> <command...>
  local limit=$(($1 * 10)) what=$2; shift 2
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  die "$what within the time allowed"
}
