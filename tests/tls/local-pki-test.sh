#!/usr/bin/env bash
# scripts/local-pki checked with openssl's own verifier: the CA vouches for loopback names only,
# lives for months, and a later run renews what is about to expire and keeps the rest.
set -uo pipefail
script=$(realpath "$(dirname "$0")/../../scripts/local-pki")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() { # description command...
  local description=$1
  shift
  if "$@" >/dev/null 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $description" >&2
  fi
}
verifies() { # ca leaf
  openssl verify -purpose sslserver -CAfile "$1" "$2"
}
refused_for_its_names() { # ca leaf
  local output
  output=$(openssl verify -purpose sslserver -CAfile "$1" "$2" 2>&1) && return 1
  grep -q 'permitted subtree violation' <<<"$output"
}
fingerprint() {
  openssl x509 -in "$1" -noout -fingerprint -sha256
}
days_left() {
  local end
  end=$(openssl x509 -in "$1" -noout -enddate | cut -d= -f2)
  echo $((($(date -d "$end" +%s) - $(date +%s)) / 86400))
}
# A leaf from the CA in $1 for the subjectAltNames in $3, valid for $4 days, written to $2.
sign() { # ca out names days
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=leaf \
    -keyout "$2.key" -out "$2.csr" 2>/dev/null &&
    openssl x509 -req -in "$2.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -days "$4" \
      -extfile <(printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3") \
      -out "$2" 2>/dev/null
}

pki=$work/pki
"$script" "$pki" --test-extras || { echo "local-pki failed" >&2; exit 1; }

constraints=$(openssl x509 -in "$pki/ca.pem" -noout -ext nameConstraints)
check "the name constraints are critical" grep -q 'Name Constraints: critical' <<<"$constraints"
check "they permit localhost, 127.0.0.1 and ::1 and nothing else" test "$(
  tr -d ' ' <<<"$constraints" | tail -n +3 | sort | tr '\n' ' '
)" = "DNS:localhost IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF IP:127.0.0.1/255.255.255.255 "
check "the CA is valid for months, not years" test "$(days_left "$pki/ca.pem")" -le 200
for leaf in localhost wronghost; do
  check "$leaf.pem verifies" verifies "$pki/ca.pem" "$pki/$leaf.pem"
done
check "other-localhost.pem verifies against its own CA" verifies "$pki/other-ca.pem" \
  "$pki/other-localhost.pem"
check "outside.pem is refused for its names" refused_for_its_names "$pki/ca.pem" "$pki/outside.pem"
for names in DNS:example.com DNS:localhost.example.com IP:192.0.2.1 IP:127.0.0.2 \
  "DNS:localhost,IP:10.0.0.1" IP:::2; do
  sign "$pki/ca" "$work/leaf.pem" "$names" 30
  check "a leaf for $names is refused" refused_for_its_names "$pki/ca.pem" "$work/leaf.pem"
done

# A second run keeps everything that is still good.
before=$(fingerprint "$pki/ca.pem")$(fingerprint "$pki/localhost.pem")
"$script" "$pki" --test-extras
check "a second run keeps the CA and the leaves" \
  test "$(fingerprint "$pki/ca.pem")$(fingerprint "$pki/localhost.pem")" = "$before"

# A leaf about to expire is renewed; the CA stays.
ca_before=$(fingerprint "$pki/ca.pem")
sign "$pki/ca" "$pki/localhost.pem" "DNS:localhost,IP:127.0.0.1,IP:::1" 10
cp "$pki/localhost.pem.key" "$pki/localhost.key"
"$script" "$pki" --test-extras
check "a leaf with 10 days left is renewed" test "$(days_left "$pki/localhost.pem")" -gt 30
check "the renewed leaf verifies" verifies "$pki/ca.pem" "$pki/localhost.pem"
check "the CA is kept while it has time left" test "$(fingerprint "$pki/ca.pem")" = "$ca_before"

# A CA about to expire, or one without constraints (as older runs made), is replaced, and so
# is every leaf it signed.
for old_ca in "-days 30 -addext nameConstraints=critical,permitted;DNS:localhost" "-days 3650"; do
  # shellcheck disable=SC2086
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes $old_ca \
    -subj "/CN=Old CA" -keyout "$pki/ca.key" -out "$pki/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
  sign "$pki/ca" "$pki/localhost.pem" "DNS:localhost,IP:127.0.0.1,IP:::1" 80
  cp "$pki/localhost.pem.key" "$pki/localhost.key"
  old=$(fingerprint "$pki/ca.pem")
  "$script" "$pki" --test-extras
  check "a CA made with '$old_ca' is replaced" test "$(fingerprint "$pki/ca.pem")" != "$old"
  check "the new CA has months left" test "$(days_left "$pki/ca.pem")" -gt 90
  for leaf in localhost wronghost; do
    check "$leaf.pem verifies against the new CA" verifies "$pki/ca.pem" "$pki/$leaf.pem"
  done
  check "the key still belongs to the renewed certificate" test \
    "$(openssl x509 -in "$pki/localhost.pem" -noout -pubkey)" = \
    "$(openssl pkey -in "$pki/localhost.key" -pubout)"
done

echo "local-pki: $passed passed, $failed failed"
[[ $failed == 0 ]]
