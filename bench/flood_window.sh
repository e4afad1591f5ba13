#!/usr/bin/env bash
# The program in a real window while a loopback report server floods its live-update listener
# (bench/flood_server.cpp): its memory before and during the flood, that of the page's processes,
# what it writes to standard error, how quickly its main loop answers (bench/ping_probe.cpp), and
# how long a SIGTERM in the middle of the flood takes to end it. Run under a display of its own:
#
#   xvfb-run -a -s "-noreset -screen 0 1920x1080x24" bench/flood_window.sh [BUILD_DIR] [--flood 40] [--odd] [--run-id-bytes N] [--log FILE]
#
# --flood S: seconds of flood before the SIGTERM (40). --odd: the server's texts hold line
# separators and direction controls; the script counts those found raw on standard error.
# --run-id-bytes N: the flood's run ids have N bytes each (1048576: a megabyte).
# --log FILE: keeps the program's standard error there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
flood=40
odd=()
run_id_bytes=()
keep_log=""
while [ $# -gt 0 ]; do
  case "$1" in
    --flood) flood="$2"; shift 2 ;;
    --odd) odd=(--odd); shift ;;
    --run-id-bytes) run_id_bytes=(--run-id-bytes "$2"); shift 2 ;;
    --log) keep_log="$2"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
program="$build/ostrel_desktop/ostrel_desktop"
server_exe="$build/bench/flood_server"
ping_exe="$root/build/bench/ping_probe"  # the window answers pings the same in every build
[ -x "$program" ] && [ -x "$server_exe" ] && [ -x "$ping_exe" ] || { echo "build $program, $server_exe and $ping_exe first" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "no display: run under xvfb-run" >&2; exit 2; }

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME/.ostrel-desktop"
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
server_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for the command $3... to succeed, naming $1 when it never does.
wait_for() {
  local what="$1" limit="$2"
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    if [ $SECONDS -ge $end ]; then echo "gave up waiting for $what after ${limit}s" >&2; exit 1; fi
    sleep 0.2
  done
}

quiet=${OSTREL_FLOOD_QUIET:-20}  # seconds between the listener's connection and the flood: the window settles
"$server_exe" --quiet "$quiet" "${odd[@]}" "${run_id_bytes[@]}" >"$work/server.out" &
server_pid=$!
wait_for "the server's port" 10 grep -qs '^port ' "$work/server.out"
port="$(sed -n 's/^port //p' "$work/server.out")"
printf 'db_path: "ostrel.duckdb"\nsource_type: api\napi_url: http://127.0.0.1:%s\ndefault_year: 2026\napi_interface: null\n' \
  "$port" >"$HOME/.ostrel-desktop/config.yaml"

"$program" 2>"$work/stderr.log" &
program_pid=$!
wait_for "the listener's connection" 60 grep -qs '^\[ws_listener\] connected' "$work/stderr.log"
connected=$SECONDS

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# The page's processes: every descendant of the program.
page_rss_kb() {
  local total=0 pid
  for pid in $(ps -o pid= --ppid "$program_pid"); do
    total=$((total + $(rss_kb "$pid")))
    for child in $(ps -o pid= --ppid "$pid"); do total=$((total + $(rss_kb "$child"))); done
  done
  echo "$total"
}
mb() { echo $(( $1 / 1024 )); }

sleep $((quiet - 8))
echo "main loop before the flood: $("$ping_exe" "Ostrel Desktop" 4 || true)"
before=$(rss_kb "$program_pid")
page_before=$(page_rss_kb)
echo "before the flood: program $(mb "$before") MB, page processes $(mb "$page_before") MB"
while [ $((SECONDS - connected)) -lt "$quiet" ]; do sleep 0.2; done
lines_at_flood=$(wc -l <"$work/stderr.log")
bytes_at_flood=$(stat -c %s "$work/stderr.log")

peak=$before
page_peak=$page_before
flood_start=$SECONDS
next_report=5
"$ping_exe" "Ostrel Desktop" $((flood > 10 ? flood - 5 : flood)) >"$work/ping.out" 2>&1 &
ping_pid=$!
while (( SECONDS - flood_start < flood )); do
  sleep 1
  kill -0 "$program_pid" 2>/dev/null || { echo "the program ended during the flood" >&2; exit 1; }
  now=$(rss_kb "$program_pid")
  page=$(page_rss_kb)
  (( now > peak )) && peak=$now
  (( page > page_peak )) && page_peak=$page
  if (( SECONDS - flood_start >= next_report )); then
    echo "flood $((SECONDS - flood_start))s: program $(mb "$now") MB, page processes $(mb "$page") MB, stderr $(wc -l <"$work/stderr.log") lines, $(( $(stat -c %s "$work/stderr.log") / 1024 )) KB"
    next_report=$((next_report + 5))
  fi
done

wait "$ping_pid" || true
echo "main loop during the flood: $(cat "$work/ping.out")"
flood_bytes=$(( $(stat -c %s "$work/stderr.log") - bytes_at_flood ))
echo "stderr during the flood: $flood_bytes bytes in $((SECONDS - flood_start)) s, $(( flood_bytes / (SECONDS - flood_start > 0 ? SECONDS - flood_start : 1) )) bytes/s"
start=$(date +%s%N)
kill -TERM "$program_pid"
ended=""
for _ in $(seq 1 300); do
  if ! kill -0 "$program_pid" 2>/dev/null; then ended=1; break; fi
  sleep 0.1
done
wait "$program_pid" 2>/dev/null || true
exit_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ -n "$ended" ] || echo "the program was still running 30 s after SIGTERM" >&2
program_pid=""

lines_total=$(wc -l <"$work/stderr.log")
echo "peak during the flood: program $(mb "$peak") MB (+$(mb $((peak - before))) MB), page processes $(mb "$page_peak") MB (+$(mb $((page_peak - page_before))) MB)"
echo "SIGTERM after ${flood}s of flood: ended in ${exit_ms} ms"
echo "stderr: $((lines_total - lines_at_flood)) lines during the flood, $(( $(stat -c %s "$work/stderr.log") / 1024 )) KB in all"
raw=0
for ch in $'\xe2\x80\xa8' $'\xe2\x80\xa9' $'\xe2\x80\xae' $'\xe2\x81\xa6'; do
  raw=$((raw + $(grep -c -- "$ch" "$work/stderr.log" || true)))
done
echo "lines holding a raw U+2028, U+2029, U+202E or U+2066: $raw"
[ -z "$keep_log" ] || cp "$work/stderr.log" "$keep_log"
echo "last lines:"
tail -n 4 "$work/stderr.log" | cut -c 1-200
