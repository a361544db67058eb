#!/usr/bin/env bash
# Checks the release files that scripts/package.sh made:
#   tests/package/check.sh [DIST]     (default: dist/ of this checkout)
# The package must hold exactly its eight files, owned by root with the usual modes; Depends
# must be what dpkg-shlibdeps computes from the packaged binary; the desktop entry must pass
# desktop-file-validate; the manual page must render without a warning and name every option
# the program itself knows; the ufw profile must open the program's own ports; the binary must
# carry no path of the machine that built it; lintian must report no error; SHA256SUMS must
# hold for both release files. Every failure is listed; the exit status is 1 if there was one.
# The program runs only for its usage text (-h), inside a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$top/dist}" && pwd)
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
ok() { echo "ok: $*"; }

debs=("$dist"/velquora_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: no single velquora_*_amd64.deb in $dist (run scripts/package.sh)" >&2
  exit 1
fi
deb=${debs[0]}
name=$(basename "$deb")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

# --- version: the program's, the file name's, the changelog's ---------------------------------
version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$top/src/services/product.h")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$deb" Version), the program says $version"
[ "$name" = "velquora_${version}_amd64.deb" ] || fail "file name $name, want velquora_${version}_amd64.deb"
changelog_version=$(zcat "$work/root/usr/share/doc/velquora/changelog.gz" | sed -n '1s/^velquora (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's newest entry is for ${changelog_version:-nothing}, the package is $version: add an entry to packaging/changelog"
ok "version $version"

# --- the file list: exactly these files, root-owned, with these modes --------------------------
expected='-rwxr-xr-x ./usr/bin/velquora
-rw-r--r-- ./usr/share/applications/velquora.desktop
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/velquora.svg
-rw-r--r-- ./usr/share/man/man1/velquora.1.gz
-rw-r--r-- ./usr/lib/systemd/user/velquora.service
-rw-r--r-- ./etc/ufw/applications.d/velquora
-rw-r--r-- ./usr/share/doc/velquora/copyright
-rw-r--r-- ./usr/share/doc/velquora/changelog.gz'
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $1, $6 }' <<<"$listing" | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
  fail "the package's files differ from the expected ones (< expected, > packaged):"
  diff <(sort <<<"$expected") <(echo "$files") >&2 || true
fi
bad_owner=$(awk '$2 != "root/root"' <<<"$listing")
[ -z "$bad_owner" ] || fail "entries not owned by root/root:"$'\n'"$bad_owner"
bad_dir=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x"' <<<"$listing")
[ -z "$bad_dir" ] || fail "folders without mode 0755:"$'\n'"$bad_dir"
grep -qx /etc/ufw/applications.d/velquora "$work/control/conffiles" 2>/dev/null ||
  fail "the ufw profile is not a conffile"
ok "file list"

# --- Depends: present, and exactly what dpkg-shlibdeps computes from the packaged binary ------
depends=$(dpkg-deb -f "$deb" Depends)
mkdir -p "$work/shlibs/debian"
: >"$work/shlibs/debian/control"
computed=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$work/root/usr/bin/velquora" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  fail "no Depends"
elif [ "$depends" != "$computed" ]; then
  fail "Depends is '$depends', dpkg-shlibdeps computes '$computed'"
else
  ok "Depends: $depends"
fi

# --- the binary: runs with what Depends brings, carries no path of the build machine -----------
if strings -a "$work/root/usr/bin/velquora" | grep -F -q "$top"; then
  fail "the binary holds the build path $top: $(strings -a "$work/root/usr/bin/velquora" | grep -F "$top" | head -3)"
else
  ok "no build path in the binary"
fi
ns=(unshare --net)
[ "$(id -u)" -eq 0 ] || ns=(unshare --net --map-root-user)
usage=$("${ns[@]}" "$work/root/usr/bin/velquora" -h 2>&1) || fail "velquora -h failed"
options=$(sed -n 's/^  -\([a-z-]*\).*/\1/p' <<<"$usage")
[ -n "$options" ] || fail "velquora -h lists no options: $usage"
default_of() { # the "(default N)" on the line after "  -OPTION int"
  awk -v o="  -$1 " 'found { if (match($0, /\(default [0-9]+\)/)) print substr($0, RSTART + 9, RLENGTH - 10); exit }
                     index($0, o) == 1 { found = 1 }' <<<"$usage"
}
port=$(default_of port)
discovery=$(default_of discovery-port)

# --- desktop entry and icon ---------------------------------------------------------------------
desktop="$work/root/usr/share/applications/velquora.desktop"
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
  ok "desktop-file-validate"
else
  fail "desktop-file-validate: $out"
fi
for line in Exec=velquora Icon=velquora Terminal=true; do
  grep -qx "$line" "$desktop" || fail "the desktop entry lacks $line"
done

# --- manual page: renders cleanly, names every option of the program ---------------------------
man_page="$work/root/usr/share/man/man1/velquora.1.gz"
if rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$man_page" 2>"$work/man.err") &&
  [ ! -s "$work/man.err" ] && [ -n "$rendered" ]; then
  ok "man -l renders velquora(1) ($(wc -l <<<"$rendered") lines)"
else
  fail "man -l: $(cat "$work/man.err")"
fi
options_section=$(sed -n '/^OPTIONS/,/^FILES/p' <<<"$rendered")
for o in $options; do
  grep -q -- "^ *-$o\b" <<<"$options_section" || fail "the manual page's OPTIONS lack -$o, which the program knows"
done
for o in $(sed -n 's/^ \{7\}-\([a-z-]*\)\( [A-Z]*\)\{0,1\}$/\1/p' <<<"$options_section"); do
  grep -qx -- "$o" <<<"$options" || fail "the manual page (and so the README) names -$o, which the program does not know"
done
for s in FILES PORTS "EXIT STATUS" EXAMPLES; do
  grep -qx "$s" <<<"$rendered" || fail "the manual page has no $s section"
done
[ "$(zcat "$man_page" | grep -c '^\.TP$')" -gt 0 ] || fail "the manual page has no option entries"

# --- the ufw profile opens the program's own ports: the page's port and the nine after it (the
# program takes the next free one of ten), and the discovery port --------------------------------
ufw="$work/root/etc/ufw/applications.d/velquora"
want_ports="ports=$port:$((port + 9))/tcp|$discovery/udp"
if [ -z "$port" ] || [ -z "$discovery" ]; then
  fail "velquora -h shows no default ports: $usage"
elif ! grep -qx -- "$want_ports" "$ufw"; then
  fail "the ufw profile says '$(grep '^ports=' "$ufw")', the program uses '$want_ports'"
else
  ok "ufw profile $want_ports"
fi
grep -qx '\[Velquora\]' "$ufw" && grep -q '^title=.' "$ufw" && grep -q '^description=.' "$ufw" ||
  fail "the ufw profile lacks its [Velquora] section, title or description"

# --- the systemd user unit ----------------------------------------------------------------------
unit="$work/root/usr/lib/systemd/user/velquora.service"
grep -qx 'ExecStart=/usr/bin/velquora -no-open' "$unit" || fail "the unit does not start /usr/bin/velquora -no-open"
grep -qx 'Restart=on-failure' "$unit" || fail "the unit does not restart on failure"
grep -qx 'WantedBy=default.target' "$unit" || fail "the unit is not wanted by default.target"
if command -v systemd-analyze >/dev/null 2>&1; then
  # Only diagnostics that point at a line of the file count: without a user manager or the
  # installed program, systemd-analyze also complains about this machine.
  diag=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -F "velquora.service:" | grep -E 'service:[0-9]+:' || true)
  [ -z "$diag" ] || fail "systemd-analyze: $diag"
fi
ok "systemd user unit"

# --- lintian: no error; everything it says is shown ---------------------------------------------
lintian_rc=0
lintian_out=$(lintian --display-level '>=pedantic' --display-experimental --tag-display-limit 0 "$deb" 2>&1) ||
  lintian_rc=$?
echo "lintian says:"
grep -v 'running with root privileges' <<<"$lintian_out" | sed 's/^/  /' || echo "  (nothing)"
if [ "$lintian_rc" -ne 0 ] || grep -q '^E: ' <<<"$lintian_out"; then
  fail "lintian reports an error (exit status $lintian_rc)"
else
  ok "lintian: no error"
fi

# --- SHA256SUMS ----------------------------------------------------------------------------------
if [ -f "$dist/SHA256SUMS" ] && (cd "$dist" && sha256sum --quiet -c SHA256SUMS) &&
  grep -q " $name\$" "$dist/SHA256SUMS" && grep -q ' velquora.exe$' "$dist/SHA256SUMS"; then
  ok "SHA256SUMS holds for $name and velquora.exe"
else
  fail "SHA256SUMS does not hold for $name and velquora.exe"
fi

if [ "$failed" -ne 0 ]; then
  echo "The package check failed." >&2
  exit 1
fi
echo "The package check passed: $name ($(stat -c %s "$deb") bytes), velquora.exe ($(stat -c %s "$dist/velquora.exe") bytes)."
