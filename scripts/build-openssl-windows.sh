#!/usr/bin/env bash
# OpenSSL for the Windows build: Debian has no mingw-w64 build of it, so its own source package
# is taken from Debian's archive (the same mirror as the machine's packages, through deb-src
# lines of a private apt configuration, so apt checks it against the archive's signed index)
# and built here as static libraries for 64-bit Windows. The version is pinned; when the
# archive no longer holds it, the fetch fails and names the versions it holds.
#   scripts/build-openssl-windows.sh DIR   leaves include/ and lib/{libssl,libcrypto}.a in DIR/openssl,
#                                          and the licence in DIR/openssl/LICENSE.txt
set -euo pipefail
version=3.0.22-1~deb12u2
dest=$1/openssl
stamp="$dest/.built-$version"
[ -f "$stamp" ] && exit 0
work=$1/openssl-src
rm -rf "$work" "$dest"
mkdir -p "$work/apt/parts" "$work/apt/lists/partial" "$work/apt/cache" "$work/dl"
cat > "$work/apt/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/parts"
  -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o APT::Sandbox::User=root -qq)
apt-get "${apt[@]}" update
if ! (cd "$work/dl" && apt-get "${apt[@]}" source --download-only "openssl=$version" >/dev/null); then
  echo "build-openssl-windows.sh: Debian's archive no longer holds openssl $version; it holds:" >&2
  apt-cache "${apt[@]}" showsrc openssl | grep '^Version:' >&2
  exit 1
fi
# apt has checked every file against the archive's signed index; dpkg-source unpacks them and
# applies Debian's patches (--no-check: the uploader's own signature would need the Debian
# keyring, and apt's check already covers the files).
(cd "$work" && dpkg-source -x --no-check dl/openssl_"$version".dsc src >/dev/null)
cd "$work/src"
# Only what the program uses: TLS 1.2 and 1.3 over its own streams, static, no engines, no
# legacy ciphers or protocols.
./Configure mingw64 --prefix="$dest" --libdir=lib --cross-compile-prefix=x86_64-w64-mingw32- \
  CC=gcc-posix no-shared no-tests no-engine no-dso no-module no-legacy no-capieng \
  no-ssl3 no-tls1 no-tls1_1 no-dtls no-comp no-srp no-psk no-weak-ssl-ciphers no-autoload-config \
  -D_WIN32_WINNT=0x0A00 >/dev/null
make -s -j"$(nproc)" build_libs >/dev/null 2>&1 || make -j"$(nproc)" build_libs
make -s install_dev >/dev/null
cp LICENSE.txt "$dest/LICENSE.txt"
echo "openssl $version from Debian's source package" > "$dest/VERSION.txt"
rm -rf "$work"
touch "$stamp"
