#!/usr/bin/env bash
# pushd as a push sandbox for a backend's test suite, on a release build. Prints:
#   1. DEVICES (10,000) virtual devices made by POST /v1/devices over CONNECTIONS (8) keep-alive
#      connections at once: the time, and pushd's VmRSS before and after;
#   2. provider API throughput to a virtual device (h2load -n REQUESTS -c 4 -m 100, the provider
#      token and a payload file) against nghttpd answering a static file over TLS with the same
#      certificate (the same -n/-c/-m and -d of the same payload), and the ratio pushd/nghttpd;
#   3. how long after a push's 200 each of WAITERS (20) long-polls
#      (/v1/pushes/wait?deviceToken=…&after=<last id>) is answered, p50/p99 over REPETITIONS (200);
#   4. pushd's start to its "testing API on" line on a fresh state folder, median of STARTS (20).
# Not part of the tests. Needs h2load (nghttp2-client), nghttpd (nghttp2-server) and node.
#
# Usage: bench/pushd/sandbox.sh [BUILD_DIR]   (build/release: cmake --preset release, then
#   cmake --build --preset release --target pushd corvane-push)
# Environment: DEVICES, CONNECTIONS, REQUESTS (50000), WAITERS, REPETITIONS, STARTS.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/release}")
pushd_program=$build/services/pushd/pushd
push_tool=$build/tools/corvane-push/corvane-push
for program in "$pushd_program" "$push_tool"; do
  [[ -x $program ]] || { echo "sandbox.sh: $program is missing; build it first" >&2; exit 2; }
done
for program in h2load nghttpd node; do
  command -v "$program" >/dev/null || { echo "sandbox.sh: $program is missing (scripts/setup)" >&2; exit 2; }
done
requests=${REQUESTS:-50000}
client=bench/pushd/sandbox_client.mjs

source bench/scratch.sh
mkdir "$work/state"
"$pushd_program" --provider-listen 127.0.0.1:0 --device-listen 127.0.0.1:0 --api-listen 127.0.0.1:0 \
  --cert "$pki/localhost.pem" --key "$pki/localhost.key" --state-dir "$work/state" \
  --trusted-key "LOCALKEY01:CORVANETM1:$pki/provider.pub.pem" 2>"$work/pushd.log" &
pushd_pid=$!
pids+=("$pushd_pid")
provider_port=$(port_from "$work/pushd.log" "pushd: provider API on ")
api_port=$(port_from "$work/pushd.log" "pushd: testing API on ")

# 1. Virtual devices.
node "$client" devices "$api_port" "$pushd_pid" "${DEVICES:-10000}" "${CONNECTIONS:-8}"

# 2. Throughput, pushd and nghttpd in turn with one h2load command line.
token=$("$push_tool" --print-token --key-file "$pki/provider.p8")
device=$(curl -sS --fail-with-body -H 'content-type: application/json' \
  -d '{"topic":"dev.corvane.Corvane"}' "http://127.0.0.1:$api_port/v1/devices" |
  sed -E 's/.*"deviceToken":"([0-9a-f]+)".*/\1/')
printf '%s' '{"aps":{"alert":{"title":"Sandbox bench","body":"A push to a virtual device"}}}' >"$work/payload.json"
mkdir "$work/htdocs"
printf '%s' '{}' >"$work/htdocs/answer"
nghttpd_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nghttpd --address=127.0.0.1 --htdocs="$work/htdocs" "$nghttpd_port" "$pki/localhost.key" "$pki/localhost.pem" \
  >/dev/null 2>"$work/nghttpd.log" &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$nghttpd_port") 2>/dev/null && break
  sleep 0.1
done
h2load_run() { # name url
  local out
  out=$(h2load -n "$requests" -c 4 -m 100 -d "$work/payload.json" -H "authorization: bearer $token" \
    -H "apns-topic: dev.corvane.Corvane" -H "apns-push-type: alert" "$2")
  grep -E '^(finished in|requests:|status codes:)' <<<"$out" | sed "s/^/$1: /" >&2
  # Requests that succeeded per second: a stream refused (REFUSED_STREAM) is an error for h2load.
  # Before a connection's provider token is checked pushd takes 100 streams, what -m 100 opens.
  awk '/^finished in/ { t = $3; sub(/,$/, "", t); s = t + 0; if (t ~ /ms$/) s /= 1000 }
       /^requests:/ { ok = $8 } END { printf "%.0f", ok / s }' <<<"$out"
}
# The records of the pushes fill pushd's memory up to --max-records; a first run warms it.
h2load_run "pushd (warm-up)" "https://localhost:$provider_port/3/device/$device" >/dev/null
pushd_rate=$(h2load_run pushd "https://localhost:$provider_port/3/device/$device")
nghttpd_rate=$(h2load_run nghttpd "https://localhost:$nghttpd_port/answer")
echo "provider API to a virtual device: pushd $pushd_rate, nghttpd $nghttpd_rate requests/s;" \
  "pushd/nghttpd $(awk -v a="$pushd_rate" -v b="$nghttpd_rate" 'BEGIN { printf "%.2f", a / b }')"
echo "pushd VmRSS after the pushes: $(awk '/VmRSS/{print $2}' "/proc/$pushd_pid/status") KiB"

# 3. Long-polls answered after a push.
node "$client" wait "$api_port" "$provider_port" "$pki/ca.pem" "$token" "${WAITERS:-20}" "${REPETITIONS:-200}"

# 4. Start to ready.
node "$client" start "$pushd_program" "$pki" "${STARTS:-20}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
