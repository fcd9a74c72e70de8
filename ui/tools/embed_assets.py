#!/usr/bin/env python3
"""Compresses every file of the built front end with Brotli and writes a C++ source that
holds them as a constant table (path, compressed bytes, decoded size)."""

import os
import subprocess
import sys


def compress(path, brotli):
    return subprocess.run(
        [brotli, "--stdout", "--best", path], check=True, capture_output=True
    ).stdout


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: embed_assets.py DIST_DIR OUTPUT_CPP BROTLI")
    dist, output, brotli = sys.argv[1:]
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            full = os.path.join(root, name)
            rel = "/" + os.path.relpath(full, dist).replace(os.sep, "/")
            files.append((rel, full))
    files.sort()
    if not any(rel == "/index.html" for rel, _ in files):
        sys.exit(f"embed_assets.py: {dist} has no index.html")

    out = [
        "// Generated from the built front end; do not edit.",
        '#include "ui/assets.hpp"',
        "",
        "namespace murvik {",
        "namespace {",
        "",
    ]
    entries = []
    for index, (rel, full) in enumerate(files):
        if '"' in rel or "\\" in rel:
            sys.exit(f"embed_assets.py: unusable file name {rel!r}")
        with open(full, "rb") as f:
            raw = f.read()
        packed = compress(full, brotli)
        out.append(f"constexpr unsigned char kAsset{index}[] = {{")
        for start in range(0, len(packed), 24):
            out.append("    " + ",".join(str(b) for b in packed[start : start + 24]) + ",")
        out.append("};")
        entries.append(f'    {{"{rel}", kAsset{index}, {len(raw)}}},')
    out += ["", "constexpr StoredAsset kTable[] = {", *entries, "};", "", "} // namespace", ""]
    out += [
        "std::span<const StoredAsset> stored_assets() { return kTable; }",
        "",
        "} // namespace murvik",
        "",
    ]
    text = "\n".join(out)
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
