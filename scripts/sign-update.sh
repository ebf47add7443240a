#!/bin/sh
# Signs launcher installers for the self-update.
#
#   sign-update.sh keygen <dir>                 makes an Ed25519 key pair: the private key in
#                                               <dir>/update-signing-key.pem (mode 600), and prints
#                                               the public key for EMBERFALL_UPDATE_PUBLIC_KEY
#   sign-update.sh sign <private.pem> <installer>
#                                               prints the signature to publish as the manifest's
#                                               launcher_signature
#
# The signature is over the installer's 32-byte SHA-256 digest, which is what
# the launcher computes while the installer downloads.
set -eu

usage() {
  echo "usage: sign-update.sh keygen <dir> | sign <private.pem> <installer>" >&2
  exit 2
}

case "${1:-}" in
  keygen)
    [ $# -eq 2 ] || usage
    mkdir -p "$2"
    key="$2/update-signing-key.pem"
    if [ -e "$key" ]; then
      echo "sign-update.sh: $key already exists; not replacing a signing key" >&2
      exit 1
    fi
    (umask 077 && openssl genpkey -algorithm ED25519 -out "$key")
    chmod 600 "$key"
    # The DER public key is a fixed 12-byte header and then the raw 32 bytes.
    openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | openssl base64 -A
    echo
    ;;
  sign)
    [ $# -eq 3 ] || usage
    digest=$(mktemp)
    trap 'rm -f "$digest"' EXIT
    openssl dgst -sha256 -binary "$3" >"$digest"
    openssl pkeyutl -sign -inkey "$2" -rawin -in "$digest" | openssl base64 -A
    echo
    ;;
  *)
    usage
    ;;
esac
