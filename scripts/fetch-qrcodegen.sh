#!/usr/bin/env bash
# The QR code library for the Windows build: Debian packages it for Linux only, so its own
# source is taken from Debian's archive (the same release that libqrcodegencpp-dev is built
# from) and checked against the SHA-256 that Debian's signed source index gives for it.
#   scripts/fetch-qrcodegen.sh DIR   leaves qrcodegen.hpp and qrcodegen.cpp in DIR/qrcodegen
set -euo pipefail
dest=$1/qrcodegen
[ -f "$dest/qrcodegen.cpp" ] && exit 0
name=qr-code-generator_1.8.0.orig.tar.gz
url=https://deb.debian.org/debian/pool/main/q/qr-code-generator/$name
sha256=2ec0a4d33d6f521c942eeaf473d42d5fe139abcfa57d2beffe10c5cf7d34ae60
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
curl -fsSL --retry 3 -o "$tmp/$name" "$url"
echo "$sha256  $tmp/$name" | sha256sum -c --quiet -
tar xzf "$tmp/$name" -C "$tmp"
mkdir -p "$dest"
cp "$tmp"/QR-Code-generator-1.8.0/cpp/qrcodegen.hpp "$tmp"/QR-Code-generator-1.8.0/cpp/qrcodegen.cpp "$dest/"
