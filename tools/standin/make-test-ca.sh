#!/usr/bin/env bash
# Generates a test CA and a server certificate for 127.0.0.1, ::1 and
# localhost into a folder (default build-ca/): ca.pem, ca-key.pem,
# server.pem, server-key.pem, and an update signing key: update.key,
# update.pub, update.pub.b64. Does nothing when a valid set is already there.
set -euo pipefail
DIR="${1:-build-ca}"
mkdir -p "$DIR"
cd "$DIR"

# The update signing key the developer build trusts (no password: tests sign
# with it unattended), and its public key file in Base64 as builds carry it.
if command -v minisign >/dev/null && { [ ! -s update.key ] || [ ! -s update.pub ]; }; then
  rm -f update.key update.pub update.pub.b64
  minisign -G -W -p update.pub -s update.key </dev/null >/dev/null
fi
if [ -s update.pub ] && [ ! -s update.pub.b64 ]; then
  base64 -w0 update.pub > update.pub.b64
fi

if [ -s ca.pem ] && [ -s server.pem ] && [ -s server-key.pem ] \
   && openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1 \
   && openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1; then
  exit 0
fi

umask 077
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/ca-key.pem"
openssl req -x509 -new -key "$tmp/ca-key.pem" -sha256 -days 825 -subj "/CN=Quillow stand-in test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$tmp/ca.pem" 2>/dev/null

openssl ecparam -name prime256v1 -genkey -noout -out "$tmp/server-key.pem"
openssl req -new -key "$tmp/server-key.pem" -subj "/CN=127.0.0.1" -out "$tmp/server.csr" 2>/dev/null
cat > "$tmp/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
EXT
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" -CAcreateserial \
  -days 825 -sha256 -extfile "$tmp/server.ext" -out "$tmp/server.pem" 2>/dev/null

# Moved into place last, so an interrupted run leaves no half set.
mv "$tmp/ca-key.pem" "$tmp/server-key.pem" .
chmod 644 "$tmp/ca.pem" "$tmp/server.pem"
mv "$tmp/ca.pem" "$tmp/server.pem" .
echo "test CA and server certificate written to $PWD"
