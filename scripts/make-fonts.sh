#!/usr/bin/env bash
# Rebuilds the five font files the page loads from /fonts/ (src/web/fonts/).
#
# The fonts come from two OFL-licensed npm packages, pinned in scripts/fonts/package.json:
#   @fontsource/hind-siliguri      -> hind-siliguri-{400,600,700}.ttf
#   @fontsource/noto-sans-bengali  -> solaimanlipi-{normal,bold}.woff2
# Each package ships every weight as three WOFF2 subsets (bengali, latin, latin-ext).
# For one weight the three subsets are unpacked to TrueType and merged into one font,
# so the page needs a single file per weight.
#
# Needs: node/npm, and the Debian packages woff2 (woff2_decompress, woff2_compress)
# and python3-fonttools. fontTools is called through Debian's own interpreter on
# purpose: a python3 from a version manager earlier on PATH does not see it.
#
# The results are committed, so building the program never runs this script.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
pkgdir="$root/scripts/fonts"
out="$root/src/web/fonts"
py="${FONT_PYTHON:-/usr/bin/python3}"
# A fixed "modified" time in the font headers keeps the output byte-identical
# from run to run (2025-09-16, the date of the packaged font files).
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1757980800}"

for tool in npm woff2_decompress woff2_compress; do
  command -v "$tool" >/dev/null || { echo "make-fonts: $tool not found" >&2; exit 1; }
done
"$py" -c 'import fontTools.merge' 2>/dev/null ||
  { echo "make-fonts: $py cannot import fontTools (apt-get install python3-fonttools)" >&2; exit 1; }

(cd "$pkgdir" && npm ci --no-audit --no-fund --silent)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# merge_weight PACKAGE WEIGHT OUTPUT.ttf
# The bengali subset goes first: the merged font takes its names, metrics and
# shaping defaults from the first font, and Bengali is what the page shows most.
merge_weight() {
  local pkg="$1" weight="$2" dest="$3" parts=()
  local files="$pkgdir/node_modules/@fontsource/$pkg/files"
  for subset in bengali latin latin-ext; do
    local src="$files/$pkg-$subset-$weight-normal.woff2"
    local ttf="$work/$pkg-$subset-$weight.ttf"
    cp "$src" "$work/$pkg-$subset-$weight.woff2"
    woff2_decompress "$work/$pkg-$subset-$weight.woff2" >/dev/null
    parts+=("$ttf")
  done
  (cd "$work" && "$py" -m fontTools.merge --output-file="$dest" "${parts[@]}")
}

for w in 400 600 700; do
  merge_weight hind-siliguri "$w" "$out/hind-siliguri-$w.ttf"
done

# SolaimanLipi itself is in neither package registry; Noto Sans Bengali stands in
# under the file names (and the CSS family name) the page uses for it.
for pair in 400:normal 700:bold; do
  w="${pair%%:*}" name="${pair#*:}"
  merge_weight noto-sans-bengali "$w" "$work/solaimanlipi-$name.ttf"
  woff2_compress "$work/solaimanlipi-$name.ttf" >/dev/null
  cp "$work/solaimanlipi-$name.woff2" "$out/solaimanlipi-$name.woff2"
done

cp "$pkgdir/node_modules/@fontsource/hind-siliguri/LICENSE" "$out/OFL-hind-siliguri.txt"
cp "$pkgdir/node_modules/@fontsource/noto-sans-bengali/LICENSE" "$out/OFL-noto-sans-bengali.txt"

# Every file must open and carry Bengali (KA, U+0995) as well as Latin (A, U+0041).
"$py" - "$out" <<'EOF'
import sys, pathlib
from fontTools.ttLib import TTFont
out = pathlib.Path(sys.argv[1])
names = ["hind-siliguri-400.ttf", "hind-siliguri-600.ttf", "hind-siliguri-700.ttf",
         "solaimanlipi-normal.woff2", "solaimanlipi-bold.woff2"]
bad = False
for n in names:
    f = TTFont(out / n)
    cmap = f.getBestCmap()
    missing = [hex(c) for c in (0x0995, 0x09CD, 0x0041, 0x00E9) if c not in cmap]
    print(f"{n}: {(out / n).stat().st_size} bytes, {len(f.getGlyphOrder())} glyphs,"
          f" weight {f['OS/2'].usWeightClass}, flavor {f.flavor or 'ttf'}",
          "missing " + ",".join(missing) if missing else "ok")
    bad |= bool(missing)
sys.exit(1 if bad else 0)
EOF
