#!/usr/bin/env bash
# Many provider connections that send the HTTP/2 preface and nothing more, as an attacker on
# this machine would open them: COUNT (20,000) TLS connections spread over SOURCES (200)
# loopback addresses. Prints how many pushd accepted and refused, its resident memory and open
# descriptors while they are held, whether a device still registers, and how many are left
# after pushd's provider-token deadline. Not part of the tests.
#
# Usage: bench/pushd/idle-connections.sh [BUILD_DIR]   (a release build: cmake --preset release)
# Environment: COUNT (20000), SOURCES (200), PUSHD_FLAGS (extra pushd flags, e.g. the caps).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/release}")
count=${COUNT:-20000}
sources=${SOURCES:-200}
pushd_program=$build/services/pushd/pushd
[[ -x $pushd_program ]] || { echo "idle-connections.sh: $pushd_program is missing" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"

source bench/scratch.sh
# shellcheck disable=SC2086
"$pushd_program" --provider-listen 127.0.0.1:0 --device-listen 127.0.0.1:0 --api-listen 127.0.0.1:0 \
  --cert "$pki/localhost.pem" --key "$pki/localhost.key" \
  --trusted-key "LOCALKEY01:CORVANETM1:$pki/provider.pub.pem" ${PUSHD_FLAGS:-} 2>"$work/pushd.log" &
pushd_pid=$!
pids+=($pushd_pid)
provider_port=$(port_from "$work/pushd.log" "pushd: provider API on ")
device_port=$(port_from "$work/pushd.log" "pushd: device channel on ")

measure() {
  echo "pushd $1: VmRSS $(awk '/VmRSS/{print $2}' "/proc/$pushd_pid/status") KiB," \
    "VmHWM $(awk '/VmHWM/{print $2}' "/proc/$pushd_pid/status") KiB," \
    "open descriptors $(ls "/proc/$pushd_pid/fd" | wc -l)"
}
measure "at start"

coproc TOOL { python3 bench/pushd/idle_connections.py "$provider_port" "$device_port" \
  "$pki/ca.pem" "$count" "$sources"; }
pids+=($TOOL_PID)
while read -r line <&"${TOOL[0]}"; do
  [[ $line == READY ]] && break
  echo "$line"
done
measure "holding them"
echo >&"${TOOL[1]}"
read -r line <&"${TOOL[0]}" && echo "$line"
grep -c "provider connection from" "$work/pushd.log" | sed 's/^/provider connection lines: /'
grep "connections refused" "$work/pushd.log" | head -3 | sed 's/^/log: /'
echo "refusal lines in the log: $(grep -c 'connections refused' "$work/pushd.log" || true)"
sleep 12  # past the 10 s provider-token deadline
echo >&"${TOOL[1]}"
read -r line <&"${TOOL[0]}" && echo "$line (after 12 s)"
measure "after 12 s"
