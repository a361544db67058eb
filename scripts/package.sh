#!/usr/bin/env bash
# Makes every file a release needs, in dist/:
#   velquora_VERSION_amd64.deb   the Debian/Ubuntu package (CPack's DEB generator; Depends
#                                computed from the binary by dpkg-shlibdeps)
#   velquora.exe                 the Windows program (scripts/build-windows.sh)
#   SHA256SUMS                   the SHA-256 of both, for `sha256sum -c SHA256SUMS`
# Installs what it needs with apt-get. Writes nothing outside dist/ and the build folders
# (build/ for the Release program, build-win/ for the Windows one).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" package
build="$top/build"

# Debian's hardening flags (fortified functions, stack protector, full RELRO, immediate binding,
# control-flow protection), as a Debian package of this program would be built; -g is left out
# because the package holds the stripped program. dpkg-buildflags maps the folder it runs in to
# "." in file names, so no path of the building machine ends up in the program.
cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "${launcher[@]}" >/dev/null
cmake --build "$build" --target velquora vq_package_files

rm -f "$build"/package/velquora_*.deb
# Every file in the package carries the time of the newest changelog entry, as Debian's own
# package builds do, so the same program gives the same .deb.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$top/packaging/changelog" -STimestamp)
export SOURCE_DATE_EPOCH
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/package/velquora_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package: CPack made no single .deb" >&2; exit 1; }
deb=$(basename "${debs[0]}")
mkdir -p "$top/dist"
rm -f "$top"/dist/velquora_*_amd64.deb
cp "${debs[0]}" "$top/dist/$deb"

"$top/scripts/build-windows.sh"

(cd "$top/dist" && sha256sum "$deb" velquora.exe >SHA256SUMS)
echo "Made in $top/dist:"
(cd "$top/dist" && ls -l "$deb" velquora.exe SHA256SUMS)
