#!/usr/bin/env bash
# Installs what the project needs from Debian's packages: "build" for the program,
# "windows" for velquora.exe (mingw-w64), "package" for the program and its Debian package
# (dpkg-shlibdeps computes its Depends, file finds its binaries), "test" for the program,
# velquora.exe, the package and the whole test suite (the Windows half runs under Wine; the
# package is checked with lintian, desktop-file-validate and man), "fuzz" for the program and
# the libFuzzer targets (bench/fuzz/run.sh). Safe to run again.
set -euo pipefail
what=${1:-build}

packages=(g++ cmake ninja-build pkg-config libboost-dev nlohmann-json3-dev libssl-dev libqrcodegencpp-dev
  python3 python3-fonttools python3-brotli)  # the page's fonts cut to its letters, its gzip and Brotli forms
if [ "$what" = test ]; then
  packages+=(googletest libgtest-dev zlib1g-dev libbrotli-dev  # the tests decode the page's compressed forms
    iproute2 util-linux procps curl wget aria2 python3 chromium
    zbar-tools  # zbarimg decodes the QR code on the page in the browser tests
    fonts-lohit-beng-bengali  # a Bengali system face: a letter missing from the page's fonts is seen falling back to it
    clang       # the build that checks the lock annotations (-Wthread-safety)
    clang-format  # every source in the project's format (.clang-format)
    testssl.sh  # the TLS checks of a running copy (tests/e2e/tls_clients_test.sh)
    firefox-esr webkit2gtk-driver xvfb)  # the page's scenarios in Firefox and in WebKit (on a private X display)
  command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
fi
if [ "$what" = windows ] || [ "$what" = test ]; then
  # dpkg-dev unpacks the OpenSSL source package built for velquora.exe (scripts/build-openssl-windows.sh).
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev curl ca-certificates xz-utils dpkg-dev perl make)
fi
if [ "$what" = test ]; then
  packages+=(wine wine64)
fi
if [ "$what" = package ] || [ "$what" = test ]; then
  packages+=(dpkg-dev file gzip)
fi
if [ "$what" = test ]; then
  packages+=(lintian desktop-file-utils man-db)
fi
if [ "$what" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$what" = test ]; then
  # The page tests drive Debian's Chromium through playwright-core, Firefox ESR through
  # puppeteer-core (WebDriver BiDi) and WebKitGTK through selenium-webdriver, pinned in the lock
  # file; nosleep.js there is the source of the page's keep-awake video (scripts/make-awake-video.mjs).
  top=$(cd "$(dirname "$0")/.." && pwd)
  (cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
  # The page's SHA-256 library as its pinned package has it: the tests check the committed copy
  # against it (scripts/vendor-hash-wasm.sh refreshes that copy).
  (cd "$top/scripts/hash-wasm" && npm ci --no-audit --no-fund --loglevel=error)
fi
