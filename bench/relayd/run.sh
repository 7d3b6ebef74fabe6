#!/usr/bin/env bash
# relayd under load: POST /push/send from 100 concurrent connections for 20 s (wrk, HTTP/1.1
# keep-alive over TLS), then the same pushes sent straight to pushd's provider API (h2load,
# HTTP/2, 100 connections, one stream each) as the ceiling. Prints requests per second, p99
# latency, errors, relayd's peak memory and the ratio.
#
# Usage: bench/relayd/run.sh [BUILD_DIR]   (a release build: cmake --preset release -B DIR)
# Environment: DURATION (seconds, 20), CONNECTIONS (100), THREADS (wrk/h2load threads, 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/relayd-release}")
duration=${DURATION:-20}
connections=${CONNECTIONS:-100}
threads=${THREADS:-2}
topic=dev.corvane.Corvane

for program in services/relayd/relayd services/pushd/pushd bench/relayd/relayd-bench-tool; do
  [[ -x $build/$program ]] || { echo "run.sh: $build/$program is missing; build it first" >&2; exit 2; }
done

source bench/scratch.sh

"$build/services/pushd/pushd" --provider-listen 127.0.0.1:0 --device-listen 127.0.0.1:0 \
  --cert "$pki/localhost.pem" --key "$pki/localhost.key" \
  --trusted-key "LOCALKEY01:CORVANETM1:$pki/provider.pub.pem" 2>"$work/pushd.log" &
pids+=($!)
provider_port=$(port_from "$work/pushd.log" "pushd: provider API on ")
device_port=$(port_from "$work/pushd.log" "pushd: device channel on ")

device_token=$("$build/bench/relayd/relayd-bench-tool" register "$device_port" "$pki/ca.pem" "$topic")

"$build/services/relayd/relayd" --listen 127.0.0.1:0 --admin-listen 127.0.0.1:0 \
  --cert "$pki/localhost.pem" \
  --key "$pki/localhost.key" --push-service "https://localhost:$provider_port" \
  --push-ca "$pki/ca.pem" --key-file "$pki/provider.p8" --key-id LOCALKEY01 \
  --team-id CORVANETM1 --topic "$topic" --limit-per-device 0 --limit-per-address 0 \
  2>"$work/relayd.log" &
relayd_pid=$!
pids+=($relayd_pid)
relay_port=$(port_from "$work/relayd.log" "relayd: listening on ")

echo "== relayd: wrk -t$threads -c$connections -d${duration}s POST /push/send"
DEVICE_TOKEN=$device_token wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
  -s bench/relayd/post.lua "https://127.0.0.1:$relay_port/push/send" | tee "$work/wrk.txt"
relay_rps=$(awk '/^rps /{print $2}' "$work/wrk.txt")
peak_kib=$(awk '/VmHWM/{print $2}' "/proc/$relayd_pid/status")
echo "relayd peak memory (VmHWM): $((peak_kib / 1024)) MiB"
echo "relayd access log lines: $(grep -c 'POST /push/send' "$work/relayd.log")," \
  "non-200: $(grep 'POST /push/send' "$work/relayd.log" | grep -vc ' 200 ' || true)"

echo
echo "== pushd directly: h2load -c$connections -m1 -D $duration POST /3/device/<token>"
jwt=$("$build/bench/relayd/relayd-bench-tool" token "$pki/provider.p8" LOCALKEY01 CORVANETM1)
printf '{"aps":{"alert":{"title":"Benchmark","subtitle":"relayd under load"}}}' >"$work/payload.json"
h2load -t"$threads" -c"$connections" -m1 -D "$duration" -d "$work/payload.json" \
  --log-file="$work/h2load.log" \
  -H "authorization: bearer $jwt" -H "apns-topic: $topic" -H "apns-push-type: alert" \
  -H "apns-priority: 10" -H "content-type: application/json" \
  "https://127.0.0.1:$provider_port/3/device/$device_token" | tee "$work/h2load.txt"
direct_rps=$(awk '/^finished in/{gsub(",", "", $4); print $4}' "$work/h2load.txt")
direct_p99=$(awk '{print $3}' "$work/h2load.log" | sort -n |
  awk '{v[NR]=$1} END {i=int(NR*0.99); if (i<1) i=1; printf "%.2f", v[i]/1000}')
echo "h2load p99_ms $direct_p99; statuses: $(awk '{print $2}' "$work/h2load.log" | sort | uniq -c | tr '\n' ' ')"

echo
echo "== summary"
echo "relayd: $relay_rps req/s; pushd directly: $direct_rps req/s; ratio relayd/pushd:" \
  "$(awk -v a="$relay_rps" -v b="$direct_rps" 'BEGIN{printf "%.2f", a/b}')"
