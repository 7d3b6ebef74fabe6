#!/usr/bin/env bash
# A registration flood: one device connection registers TOPICS topics (default 6000) while a
# provider pushes to another device every 10 ms. Prints per 500 registrations what one cost and
# the push latency p50/p99. Not part of the tests; run by hand on a built tree.
#
# Usage: bench/pushd/registration-flood.sh [BUILD_DIR [TOPICS [WINDOW [PUSH_GAP_MS [default-limits]]]]]
#   BUILD_DIR defaults to build/release (cmake --preset release -B build/release, then
#   cmake --build build/release --target pushd pushd_registration_flood).
# pushd's topic limit per connection is raised to TOPICS, unless "default-limits" is given (which
# also runs a pushd that has no such flag). The state directory is in $TMPDIR (or /tmp): its disk decides what an fsync costs.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/release}")
shift || true
tool=$build/bench/pushd/pushd_registration_flood
[[ -x $tool ]] || { echo "registration-flood.sh: $tool is missing; build it first" >&2; exit 2; }
pki=$build/test-pki
[[ -f $pki/ca.pem ]] || scripts/local-pki "$pki" --test-extras >/dev/null
CORVANE_TEST_PKI_DIR=$pki exec "$tool" "$@"
