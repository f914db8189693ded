#!/usr/bin/env bash
# The contrib/ logrotate snippet as it is, but for its log's path, run by the real logrotate (-f,
# forced) again and again while four writers log: every line each writer wrote is in one of the
# log's files afterwards (app.log, app.log.1, app.log.N.gz), once and whole.
# Usage: logrotate_test.sh <rotate_writer> <snippet>
set -euo pipefail
writer=$1
snippet=$2
writers=4
rotations=10
command -v logrotate >/dev/null || { echo "logrotate is not installed (scripts/setup)"; exit 1; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ol-logrotate-test.XXXXXX")
trap 'touch "$tmp/stop"; wait; rm -rf "$tmp"' EXIT
chmod 0700 "$tmp"
log=$tmp/logs/app.log
mkdir -m 0700 "$tmp/logs"
# The snippet with the test's path; rotate keeps more files than the test makes.
sed -e "s,^/var/log/orvanelumo/app.log {,$log {," -e "s,rotate 8,rotate 100," "$snippet" >"$tmp/conf"
chmod 0644 "$tmp/conf"
grep -q "^$log {" "$tmp/conf" || { echo "FAIL: no log path to replace in $snippet"; exit 1; }
! grep -Eq '^[[:space:]]*(copytruncate|copy)[[:space:]]*$' "$tmp/conf" ||
  { echo "FAIL: $snippet copies the log (copy, copytruncate): it must rename it"; exit 1; }

# Waits (at most 120 s) until `condition` holds, polling; fails the test with `what` otherwise.
wait_for() {
  local what=$1 i
  shift
  for i in $(seq 1 12000); do
    "$@" && return 0
    sleep 0.01
  done
  echo "FAIL: after 120 s, $what"
  exit 1
}
# Whether every writer has written a line into the log at its path.
all_wrote() {
  local w
  for w in $(seq 1 $writers); do
    grep -aq "writer $w line" "$log" 2>/dev/null || return 1
  done
}
# Whether no writer holds the file renamed aside (app.log.1) open any longer.
aside=$(cd "$tmp/logs" && pwd -P)/app.log.1
all_left() {
  local p
  for p in "${pids[@]}"; do
    [ -z "$(find /proc/"$p"/fd -lname "$aside" 2>/dev/null)" ] || return 1
  done
}

pids=()
for w in $(seq 1 $writers); do
  "$writer" "$log" "$w" "$tmp/stop" >"$tmp/count.$w" &
  pids+=($!)
done
wait_for "not every writer wrote a line" all_wrote
for r in $(seq 1 $rotations); do
  logrotate -f -s "$tmp/state" "$tmp/conf" 2>>"$tmp/logrotate.err" ||
    { cat "$tmp/logrotate.err"; echo "FAIL: logrotate run $r"; exit 1; }
  # Each writer looks at the path once a second and follows it; the next rotation compresses the
  # file renamed aside by this one, so it waits until every writer has closed that file.
  wait_for "a writer still holds $log.1 open (rotation $r)" all_left
done
touch "$tmp/stop"
for p in "${pids[@]}"; do wait "$p"; done

ls "$tmp/logs" >"$tmp/files"
[ "$(wc -l <"$tmp/files")" -gt $rotations ] || { cat "$tmp/files"; echo "FAIL: too few rotated files"; exit 1; }
for f in "$tmp"/logs/*; do
  case $f in *.gz) zcat "$f" ;; *) cat "$f" ;; esac
done | tr -d '\r' | sed 's/^\xEF\xBB\xBF//' >"$tmp/all"
failures=0
for w in $(seq 1 $writers); do
  wrote=$(cat "$tmp/count.$w")
  found=$(grep -c " | RotateWriter |  |  | [0-9]* | writer $w line [0-9]*$" "$tmp/all" || true)
  distinct=$(grep -o "writer $w line [0-9]*$" "$tmp/all" | sort -u | wc -l)
  echo "writer $w: wrote $wrote, found $found ($distinct distinct)"
  [ "$wrote" -gt 0 ] && [ "$found" -eq "$wrote" ] && [ "$distinct" -eq "$wrote" ] ||
    failures=$((failures + 1))
done
other=$(grep -vc " | RotateWriter |  |  | [0-9]* | writer [0-9] line [0-9]*$" "$tmp/all" || true)
[ "$other" -eq 0 ] || { echo "FAIL: $other torn or foreign lines"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || { echo "FAIL: lines lost"; exit 1; }
echo "logrotate test passed: $(wc -l <"$tmp/files") files"
