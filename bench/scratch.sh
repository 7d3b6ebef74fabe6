# Sourced by the benchmark scripts: a scratch folder with a local PKI in it, the processes a
# script starts (add their pids to `pids`), and both cleaned up however the script ends.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for "<prefix>...:PORT" in a log file and prints PORT; ends the script, showing the log,
# when it does not come within a minute.
port_from() {
  local log=$1 prefix=$2 line
  for _ in $(seq 600); do
    line=$(grep -m1 "$prefix" "$log" || true)
    [[ -n $line ]] && { sed -E 's/.*:([0-9]+)\s*$/\1/' <<<"$line"; return; }
    sleep 0.1
  done
  echo "$(basename "$0"): no '$prefix' in $log" >&2
  cat "$log" >&2
  exit 1
}

scripts/local-pki "$work/pki" >/dev/null
pki=$work/pki
