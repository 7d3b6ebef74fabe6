#!/usr/bin/env bash
# relayd's memory under many too-large requests: CONNECTIONS (1000) TLS connections at once,
# each declaring a 1 MiB body and sending it slowly. relayd refuses each with 413 without
# reading the body; prints the clients' outcome and relayd's peak resident memory (VmHWM).
#
# Usage: bench/relayd/large-bodies.sh [BUILD_DIR]   (default build/release; any preset works)
# Environment: CONNECTIONS (1000), BODY (1048576 bytes), CHUNK (16384), INTERVAL (100 ms).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/release}")
relayd=$build/services/relayd/relayd
[[ -x $relayd ]] || { echo "large-bodies.sh: $relayd is missing; build it first" >&2; exit 2; }

work=$(mktemp -d)
relayd_pid=
cleanup() {
  [[ -n $relayd_pid ]] && kill "$relayd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/local-pki "$work/pki"
ulimit -n 4096
"$relayd" --listen 127.0.0.1:0 --admin-listen 127.0.0.1:0 \
  --cert "$work/pki/localhost.pem" --key "$work/pki/localhost.key" \
  --key-file "$work/pki/provider.p8" --key-id LOCALKEY01 --team-id CORVANETM1 \
  --push-service https://127.0.0.1:9 >"$work/relayd.log" 2>&1 &
relayd_pid=$!
port=
for _ in $(seq 600); do
  port=$(sed -nE 's/^relayd: listening on https:\/\/127\.0\.0\.1:([0-9]+)$/\1/p' "$work/relayd.log")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "large-bodies.sh: relayd did not start" >&2; cat "$work/relayd.log" >&2; exit 1; }

echo "relayd resident before: $(awk '/VmRSS/ {print $2, $3}' "/proc/$relayd_pid/status")"
node bench/relayd/large-bodies.mjs "$port" "$work/pki/ca.pem" "${CONNECTIONS:-1000}" \
  "${BODY:-1048576}" "${CHUNK:-16384}" "${INTERVAL:-100}"
echo "relayd peak resident: $(awk '/VmHWM/ {print $2, $3}' "/proc/$relayd_pid/status")"
