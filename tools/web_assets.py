#!/usr/bin/python3
"""Build-time step: makes the static assets the program serves from memory, and writes them as a
C++ table.

- The fonts: each served font is its source file (src/web/fonts/served.txt names both) cut down
  to the letters the page can show (every character of the page's files, the whole Bengali
  block, for the names of devices and files people type, printable ASCII and Latin-1), with
  every layout feature those letters reach (the conjuncts of Bengali), without hinting, as WOFF2.
- The page's markup, style sheet and modules, the icon and the hash worker: every URL between
  them carries "?v=" and the content hash of what it names, so a browser may keep each for a year
  and a new build is fetched at once. Modules share one version (a hash over all of them): an
  import names a module by its version, and modules may import each other in a circle.
- Every text asset also as gzip and Brotli, when that is smaller, so a reply only picks bytes.

usage: web_assets.py WEB_DIR OUTPUT_CPP OUTPUT_DIR
  WEB_DIR     src/web
  OUTPUT_CPP  the generated C++ source
  OUTPUT_DIR  where the served fonts are written too (the tests compare against them)
"""
import gzip
import hashlib
import io
import os
import re
import sys

try:
    import brotli
    from fontTools import subset
except ImportError as e:  # The CMake step checks this first; this is for a run by hand.
    sys.exit("web_assets.py: %s; install python3-fonttools and python3-brotli (scripts/setup.sh)" % e)

TEXT_TYPES = {
    ".mjs": "text/javascript; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".html": "text/html; charset=utf-8",
    ".svg": "image/svg+xml",
}
BENGALI = range(0x0980, 0x0A00)
# Letters the page shows besides its own texts: names of devices and files, typed in Bengali or
# in ASCII and Latin-1 (so every Bengali letter, digit and sign, with the danda); ZWNJ and ZWJ
# steer conjuncts, the dotted circle is what a shaper draws under a lone vowel sign.
EXTRA = [*range(0x20, 0x7F), *range(0xA0, 0x100), *BENGALI, 0x0964, 0x0965, 0x200C, 0x200D, 0x2013, 0x2014,
         0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x25CC]


def fail(message):
    sys.exit("web_assets.py: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def content_hash(data):
    return hashlib.sha256(data).hexdigest()[:16]


def served_fonts(fonts_dir):
    """(served name, source path) pairs from served.txt."""
    pairs = []
    for line in read(os.path.join(fonts_dir, "served.txt")).decode().splitlines():
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) != 2 or not line[0].endswith(".woff2"):
            fail("served.txt: each line is a served .woff2 name and its source file: %r" % line)
        pairs.append((line[0], os.path.join(fonts_dir, line[1])))
    return pairs


def make_font(source, letters, page_letters):
    options = subset.Options()
    options.layout_features = ["*"]
    options.hinting = False
    options.name_IDs = ["*"]  # copyright, licence and its address stay inside the font
    options.flavor = "woff2"
    options.recalc_timestamp = False
    font = subset.load_font(source, options)
    cmap = font.getBestCmap()
    missing = sorted(c for c in page_letters if c in BENGALI and c not in cmap)
    if missing:
        fail("%s has no glyph for %s, which the page shows" %
             (source, ", ".join("U+%04X" % c for c in missing)))
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=letters)
    subsetter.subset(font)
    out = io.BytesIO()
    subset.save_font(font, out, options)
    return out.getvalue()


def compressed(data):
    """(gzip, brotli) of data, each empty when it would not be smaller."""
    gz = gzip.compress(data, compresslevel=9, mtime=0)
    br = brotli.compress(data, mode=brotli.MODE_TEXT, quality=11)
    return (gz if len(gz) < len(data) else b""), (br if len(br) < len(data) else b"")


def main():
    if len(sys.argv) != 4:
        fail("usage: web_assets.py WEB_DIR OUTPUT_CPP OUTPUT_DIR")
    web, out_cpp, out_dir = sys.argv[1:]
    page_dir = os.path.join(web, "page")
    page = {name: read(os.path.join(page_dir, name)) for name in sorted(os.listdir(page_dir))
            if os.path.isfile(os.path.join(page_dir, name))}
    for name in page:
        if os.path.splitext(name)[1] not in TEXT_TYPES:
            fail("src/web/page/%s: the page's folder holds only .html, .css and .mjs files" % name)

    page_letters = set()
    for data in page.values():
        page_letters.update(ord(c) for c in data.decode("utf-8"))
    letters = page_letters | set(EXTRA)
    os.makedirs(os.path.join(out_dir, "fonts"), exist_ok=True)
    assets = {}  # path -> (type, bytes)
    for name, source in served_fonts(os.path.join(web, "fonts")):
        data = make_font(source, letters, page_letters)
        with open(os.path.join(out_dir, "fonts", name), "wb") as f:
            f.write(data)
        assets["/fonts/" + name] = ("font/woff2", data)
    assets["/icon.svg"] = ("image/svg+xml", read(os.path.join(web, "icon.svg")))
    # The worker: the vendored SHA-256 library, then our glue, which uses it.
    assets["/hash-worker.js"] = (TEXT_TYPES[".js"], read(os.path.join(web, "vendor", "hash-wasm-sha256.umd.min.js")) +
                                 read(os.path.join(web, "hash-worker.js")))
    versions = {path: content_hash(data) for path, (_, data) in assets.items()}

    def versioned(path):
        return path + "?v=" + versions[path]

    def leaf_url(m):
        path = m.group(1).decode()
        if path not in versions:
            fail("the page names %s, which is not served" % path)
        return versioned(path).encode()

    def leaf_urls(text):
        # The fonts, the icon and the worker, wherever the page names them by their own URL.
        return re.sub(rb"(/fonts/[A-Za-z0-9_.-]+\.woff2|/icon\.svg|/hash-worker\.js)(?=[\"')])", leaf_url, text)

    modules = {name: leaf_urls(data) for name, data in page.items() if name.endswith(".mjs")}
    module_version = content_hash(b"".join(name.encode() + b"\0" + data + b"\0" for name, data in modules.items()))
    for name in modules:
        versions["/page/" + name] = module_version
    import_re = rb"(\bfrom\s*|\bimport\s*\(?\s*)(['\"])\./([A-Za-z0-9_-]+\.mjs)\2"

    def module_import(m):
        target = m.group(3).decode()
        if target not in modules:
            fail("a module imports ./%s, which the page's folder does not hold" % target)
        return m.group(1) + m.group(2) + b"./" + m.group(3) + b"?v=" + module_version.encode() + m.group(2)

    for name, data in modules.items():
        assets["/page/" + name] = (TEXT_TYPES[".mjs"], re.sub(import_re, module_import, data))
    for name, data in page.items():
        if name.endswith(".css"):
            data = leaf_urls(data)
            assets["/page/" + name] = (TEXT_TYPES[".css"], data)
            versions["/page/" + name] = content_hash(data)

    def page_url(m):
        path = m.group(2).decode()
        if path not in versions:
            fail("index.html names %s, which is not served" % path)
        return m.group(1) + versioned(path).encode() + b'"'

    for name, data in page.items():
        if name.endswith(".html"):
            data = re.sub(rb'((?:href|src)=")(/page/[A-Za-z0-9_.-]+|/icon\.svg)"', page_url, data)
            assets["/page/" + name] = (TEXT_TYPES[".html"], data)
            versions["/page/" + name] = content_hash(data)

    write_cpp(out_cpp, assets, versions)


def write_cpp(path, assets, versions):
    parts = ["// Generated at build time by tools/web_assets.py; do not edit.\n",
             '#include "web/static_assets.h"\n\nnamespace vq::embedded {\nnamespace {\n']
    rows = []

    def array(name, data):
        # A string literal of escapes, so each view is a constant: the table is filled before any
        # code runs, whatever the order in which the program's parts start.
        if not data:
            return "std::string_view()"
        lines = ['"' + "".join("\\x%02x" % b for b in data[i:i + 40]) + '"' for i in range(0, len(data), 40)]
        parts.append("const char %s[] =\n%s;\n" % (name, "\n".join(lines)))
        return "std::string_view(%s, %d)" % (name, len(data))

    for i, (url, (ctype, data)) in enumerate(sorted(assets.items())):
        gz, br = compressed(data) if ctype != "font/woff2" else (b"", b"")
        rows.append('    {"%s", "%s", "%s", "%s", %s, %s, %s},\n' % (
            url, ctype, versions[url], content_hash(data), array("a%d" % i, data), array("a%d_gzip" % i, gz),
            array("a%d_br" % i, br)))
    parts.append("}  // namespace\n\nconstinit const StaticAsset kStaticAssets[] = {\n")
    parts.extend(rows)
    parts.append("};\nconstinit const std::size_t kStaticAssetCount = %d;\n\n}  // namespace vq::embedded\n" % len(rows))
    text = "".join(parts)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    main()
