#!/usr/bin/python3
"""Checks the Debian package without installing it.
Usage: check_package.py CHECK DEB [ARG...]
  files DEB                 its file list, modes and control fields; no maintainer scripts
  depends DEB PACKAGES_TXT  Depends: one for every library linked, none of the build or test
                            packages, every one resolvable from this machine's Debian sources
  lint DEB                  desktop-file-validate, appstreamcli and lintian
  icons DEB REFERENCE_SVG   the theme icons' sizes, and their pixels against the design
                            rendered by librsvg"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_common import ID, compare_icons, control_field, load_rgba, unpack  # noqa: E402

ICON_SIZES = (32, 128, 256)
PROGRAM = "usr/bin/murvik"
HELPER = "usr/libexec/murvik/murvik-vulkan-probe"
DESKTOP = f"usr/share/applications/{ID}.desktop"
METAINFO = f"usr/share/metainfo/{ID}.metainfo.xml"
ICONS = [f"usr/share/icons/hicolor/{s}x{s}/apps/{ID}.png" for s in ICON_SIZES]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def run(*args, check=True):
    result = subprocess.run(args, capture_output=True, text=True)
    if check and result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def check_files(deb):
    # Every regular file with its mode; nothing else may be packed (no tests, no build files).
    expected = {PROGRAM: "-rwxr-xr-x", HELPER: "-rwxr-xr-x", DESKTOP: "-rw-r--r--",
                METAINFO: "-rw-r--r--", **{icon: "-rw-r--r--" for icon in ICONS}}
    files, folders = {}, set()
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.removeprefix("./").rstrip("/")
        if owner != "root/root":
            fail(f"{name} is owned by {owner}, not root/root")
        if mode.startswith("d"):
            if mode != "drwxr-xr-x":
                fail(f"folder {name} has mode {mode}")
            folders.add(name)
        else:
            files[name] = mode
    for name in sorted(set(files) | set(expected)):
        if name not in expected:
            fail(f"unexpected file in the package: {name} ({files[name]})")
        elif name not in files:
            fail(f"missing from the package: {name}")
        elif files[name] != expected[name]:
            fail(f"{name} has mode {files[name]}, expected {expected[name]}")
    needed = {os.path.dirname(f) for f in expected}
    needed |= {p for f in list(needed) for p in _parents(f)}
    for folder in sorted(folders - needed - {""}):
        fail(f"a folder that holds none of the package's files: {folder}")

    # The control archive: its fields, and no maintainer script that could touch a user's files.
    with tempfile.TemporaryDirectory() as control:
        run("dpkg-deb", "--control", deb, control)
        extra = sorted(set(os.listdir(control)) - {"control", "md5sums"})
        if extra:
            fail(f"control archive holds more than control and md5sums: {extra}")
    for field, pattern in [("Package", r"murvik"), ("Version", r"1\.5\.0"),
                           ("Architecture", re.escape(run("dpkg", "--print-architecture").stdout.strip())),
                           ("Maintainer", r"[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>"),
                           ("Section", r"[a-z]+"), ("Priority", r"optional"),
                           ("Installed-Size", r"[1-9][0-9]*")]:
        value = control_field(deb, field)
        if not re.fullmatch(pattern, value):
            fail(f"control field {field} is {value!r}")
    description = control_field(deb, "Description").split("\n")
    if len(description) < 2 or not description[0].strip() or "Murvik" not in description[1]:
        fail(f"Description has no synopsis and long text: {description!r}")


def _parents(path):
    while path:
        path = os.path.dirname(path)
        if path:
            yield path


def parse_depends(text):
    """[[(name, op, version), ...alternatives], ...]"""
    out = []
    for group in filter(None, (g.strip() for g in text.split(","))):
        alternatives = []
        for alt in group.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?::\w+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*", alt)
            if not m:
                sys.exit(f"cannot read the dependency {alt!r} in {text!r}")
            alternatives.append(m.groups())
        out.append(alternatives)
    return out


def check_depends(deb, packages_txt):
    depends = parse_depends(control_field(deb, "Depends"))
    if not depends:
        fail("the package has no Depends")
        return
    names = {name for group in depends for name, _op, _ver in group}

    # Each library that the program or its helper links, by the package that holds it here:
    # that package must be a dependency.
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        linked = {}
        for binary in (PROGRAM, HELPER):
            dynamic = run("readelf", "--dynamic", os.path.join(root, binary)).stdout
            for soname in re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", dynamic):
                linked.setdefault(soname, binary)
    owners = _owners_of_sonames(linked)
    for soname, binary in sorted(linked.items()):
        owner = owners.get(soname)
        if owner is None:
            fail(f"{binary} links {soname}, which no installed package holds")
        elif owner not in names:
            fail(f"{binary} links {soname} of {owner}, which is not in Depends: {sorted(names)}")

    # Only what runs the program: no development package and nothing the build or tests need.
    listed = set()
    with open(packages_txt) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line and not line.startswith("["):
                listed.add(line)
    for name in sorted(names):
        if name.endswith("-dev") or name in listed:
            fail(f"Depends names {name}, a package of the build or the tests")

    # Resolvable from Debian's sources: a candidate version that meets each constraint...
    candidates = _candidates(names)
    for group in depends:
        if not any(_meets(candidates.get(name), op, ver) for name, op, ver in group):
            fail(f"no installable candidate for {group}")
    # ...and apt, simulating the installation of the file itself, finds nothing unmet. It
    # changes nothing and takes no lock, so it also runs beside another apt.
    sim = run("apt-get", "install", "--simulate", "--no-install-recommends", "-o", "Debug::NoLocking=1",
              "-o", "APT::Get::Show-Versions=1", os.path.abspath(deb), check=False)
    if sim.returncode != 0 or not re.search(r"^Inst murvik\b", sim.stdout, re.M):
        fail(f"apt-get --simulate of the package did not resolve:\n{sim.stdout}{sim.stderr}")


def _owners_of_sonames(sonames):
    """{soname: the installed package that holds it}, with one dpkg-query for all."""
    paths = {}
    for soname in sonames:
        for folder in ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64", "/usr/lib"):
            path = os.path.join(folder, soname)
            if os.path.exists(path):
                # dpkg knows a file by the name it shipped it under (merged /usr: /lib or /usr/lib)
                for name in {path, os.path.realpath(path)} | {os.path.join(f, soname) for f in
                                                              ("/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu")}:
                    paths[name] = soname
    owners = {}
    r = run("dpkg-query", "--search", *sorted(paths), check=False)
    for line in r.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path in paths:
            owners.setdefault(paths[path], packages.split(",")[0].split(":")[0].strip())
    return owners


def _candidates(names):
    """{package: its candidate version from the apt sources}, with one apt-cache for all."""
    out, name = {}, None
    for line in run("apt-cache", "policy", *sorted(names), check=False).stdout.splitlines():
        if line and not line[0].isspace() and line.endswith(":"):
            name = line[:-1].split(":")[0]
        m = re.match(r"\s+Candidate:\s*(\S+)", line)
        if m and name and m.group(1) != "(none)":
            out[name] = m.group(1)
    return out


def _meets(candidate, op, version):
    if candidate is None:
        return False
    if not op:
        return True
    dpkg_op = {">=": "ge", "<=": "le", ">>": "gt", "<<": "lt", "=": "eq"}[op]
    return subprocess.run(["dpkg", "--compare-versions", candidate, dpkg_op, version]).returncode == 0


# Lintian errors that are accepted, each with the reason.
ACCEPTED_LINTIAN_ERRORS = {
    # The project states no licence of its own yet: a copyright file would have to invent
    # one. It comes with the licence.
    "no-copyright-file",
    # Built by CPack, not from a Debian source package: there is no Debian changelog to ship.
    "no-changelog",
}


def check_lint(deb):
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        r = run("desktop-file-validate", os.path.join(root, DESKTOP), check=False)
        if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
            fail(f"desktop-file-validate: {r.stdout}{r.stderr}")
        r = run("appstreamcli", "validate", "--no-net", "--pedantic", os.path.join(root, METAINFO), check=False)
        if r.returncode != 0:
            fail(f"appstreamcli validate: {r.stdout}{r.stderr}")
        else:
            print(r.stdout.strip())
    r = run("lintian", "--no-tag-display-limit", "--display-level", ">=info", deb, check=False)
    print(r.stdout.strip())
    if r.returncode not in (0, 1, 2) or "Traceback" in r.stderr:
        sys.exit(f"lintian could not check the package ({r.returncode}):\n{r.stderr}")
    for line in r.stdout.splitlines():
        m = re.match(r"E: murvik(?: \w+)?: (\S+)", line)
        if m and m.group(1) not in ACCEPTED_LINTIAN_ERRORS:
            fail(f"lintian: {line}")


def check_icons(deb, reference_svg):
    with tempfile.TemporaryDirectory() as root:
        unpack(deb, root)
        for size, icon in zip(ICON_SIZES, ICONS):
            path = os.path.join(root, icon)
            with open(path, "rb") as f:
                head = f.read(26)
            if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
                fail(f"{icon} is not a PNG file")
                continue
            width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
            if (width, height) != (size, size) or head[25] != 6:  # colour type 6: RGBA
                fail(f"{icon} is {width}x{height} colour type {head[25]}, expected {size}x{size} RGBA")
                continue
            drawn = os.path.join(root, f"reference-{size}.png")
            run("rsvg-convert", "--width", str(size), "--height", str(size), "-o", drawn, reference_svg)
            problem = compare_icons(load_rgba(path), load_rgba(drawn), size)
            if problem:
                fail(f"{icon} is not the program's icon: {problem}")
            else:
                print(f"{icon}: {size}x{size}, matches the design")


def main():
    check, deb, *rest = sys.argv[1:]
    if not os.path.isfile(deb):
        sys.exit(f"no package at {deb}: scripts/package builds it")
    {"files": check_files, "depends": check_depends, "lint": check_lint, "icons": check_icons}[check](deb, *rest)
    if failures:
        sys.exit(f"{len(failures)} problem(s) with {deb}")
    print(f"{check}: {deb} passes")


if __name__ == "__main__":
    main()
