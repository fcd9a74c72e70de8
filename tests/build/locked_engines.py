#!/usr/bin/env python3
"""Every package a lock file installs on this machine runs on the Node.js the build uses.

npm only warns when a package's engines.node leaves the running Node.js out, and the build
then fails in ways far from the cause (Debian 12 ships Node.js 18). Each lock file is
checked against the oldest Node.js its own package.json accepts and against the Node.js
given on the command line (the one the build runs).

Usage: locked_engines.py NODE LOCKFILE...
"""
import json
import os
import platform
import re
import subprocess
import sys

VERSION = re.compile(r"^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?(?:-[0-9A-Za-z.-]+)?$")


def parse_partial(text):
    """'18', '18.x', '18.19.0' -> (major, minor, patch) with None for what is left open."""
    m = VERSION.match(text.strip())
    if not m:
        raise ValueError(f"not a version: {text!r}")
    return tuple(None if p is None or p in "xX*" else int(p) for p in m.groups())


def floor(parts):
    return tuple(p or 0 for p in parts)


def bump(parts):
    """The first version above every version the partial names ('18' -> 19.0.0)."""
    major, minor, patch = parts
    if major is None:
        return None
    if minor is None:
        return (major + 1, 0, 0)
    if patch is None:
        return (major, minor + 1, 0)
    return (major, minor, patch + 1)


def comparators(part):
    """One space-separated set of a range -> [(op, version)], all of which must hold."""
    part = part.strip()
    hyphen = re.match(r"^(\S+)\s+-\s+(\S+)$", part)
    if hyphen:
        low, high = parse_partial(hyphen.group(1)), parse_partial(hyphen.group(2))
        out = [(">=", floor(low))]
        if None in high:
            if bump(high):
                out.append(("<", bump(high)))
        else:
            out.append(("<=", high))
        return out
    part = re.sub(r"(>=|<=|>|<|=|\^|~)\s+", r"\1", part)
    out = []
    for token in part.split():
        m = re.match(r"^(>=|<=|>|<|=|\^|~>?)?(.*)$", token)
        op, parts = m.group(1) or "", parse_partial(m.group(2))
        major, minor, patch = parts
        if op in ("", "="):
            if major is None:
                continue
            if None in parts:
                out += [(">=", floor(parts)), ("<", bump(parts))]
            else:
                out.append(("=", parts))
        elif op in ("~", "~>"):
            high = (major, minor + 1, 0) if minor is not None else (major + 1, 0, 0)
            out += [(">=", floor(parts)), ("<", high)]
        elif op == "^":
            if major != 0 or minor is None:
                high = (major + 1, 0, 0)
            elif minor != 0 or patch is None:
                high = (0, minor + 1, 0)
            else:
                high = (0, 0, patch + 1)
            out += [(">=", floor(parts)), ("<", high)]
        elif op == ">":
            out.append((">=", bump(parts)) if None in parts else (">", parts))
        elif op == "<=":
            out.append(("<", bump(parts)) if None in parts else ("<=", parts))
        else:
            out.append((op, floor(parts)))
    return out


def satisfies(version, spec):
    checks = {"=": lambda a, b: a == b, ">": lambda a, b: a > b, ">=": lambda a, b: a >= b,
              "<": lambda a, b: a < b, "<=": lambda a, b: a <= b}
    for alternative in spec.split("||"):
        if all(checks[op](version, v) for op, v in comparators(alternative)):
            return True
    return False


def lowest(spec):
    """The oldest version a range accepts (the project's own floor)."""
    candidates = []
    for alternative in spec.split("||"):
        cs = comparators(alternative)
        low = max((v for op, v in cs if op in (">=", "=")), default=(0, 0, 0))
        low = max([low] + [bump(v) for op, v in cs if op == ">"])
        if satisfies(low, alternative):
            candidates.append(low)
    if not candidates:
        raise ValueError(f"the range {spec!r} accepts no version")
    return min(candidates)


def self_test():
    cases = [
        ("^20.19.0 || >=22.12.0", (18, 20, 4), False), ("^20.19.0 || >=22.12.0", (20, 19, 0), True),
        ("^20.19.0 || >=22.12.0", (21, 0, 0), False), (">=20.19.0", (20, 18, 9), False),
        ("^18.0.0 || ^20.0.0 || >=22.0.0", (18, 19, 0), True), ("^18.0.0 || ^20.0.0 || >=22.0.0", (21, 1, 0), False),
        (">= 14.21.0", (18, 19, 0), True), (">=18", (17, 9, 0), False), ("^10 || ^12 || >=14", (13, 0, 0), False),
        ("^8.16.0 || ^10.6.0 || >=11.0.0", (18, 19, 0), True), ("~18.19", (18, 20, 0), False),
        ("18.x", (18, 99, 0), True), ("16 - 18", (18, 99, 1), True), ("16 - 18", (19, 0, 0), False),
        (">=12 <18.19", (18, 19, 0), False), (">18", (18, 5, 0), False), ("*", (0, 1, 0), True),
    ]
    bad = [(s, v, want) for s, v, want in cases if satisfies(v, s) != want]
    for s, v, want in bad:
        print(f"FAIL: range check: {s!r} {'should' if want else 'should not'} accept {v}")
    for spec, want in ((">=18.19.0", (18, 19, 0)), ("^20.19.0 || >=22.12.0", (20, 19, 0)), (">18.2", (18, 3, 0))):
        if lowest(spec) != want:
            bad.append(spec)
            print(f"FAIL: the oldest version {spec!r} accepts is {want}, not {lowest(spec)}")
    return not bad


def installed_here(entry):
    """npm leaves out optional packages made for another system, processor or C library."""
    cpu = {"x86_64": "x64", "aarch64": "arm64", "armv7l": "arm", "i686": "ia32"}.get(platform.machine(), platform.machine())

    def allows(values, mine):
        if not values:
            return True
        if any(v == "!" + mine for v in values):
            return False
        wanted = [v for v in values if not v.startswith("!")]
        return not wanted or mine in wanted

    return allows(entry.get("os"), sys.platform) and allows(entry.get("cpu"), cpu) and \
        allows(entry.get("libc"), "glibc")


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    if not self_test():
        return 1
    node_text = subprocess.run([argv[1], "--version"], capture_output=True, text=True, check=True).stdout
    node = floor(parse_partial(node_text))
    fail = False
    for lock_path in argv[2:]:
        with open(lock_path, encoding="utf-8") as f:
            lock = json.load(f)
        with open(os.path.join(os.path.dirname(lock_path), "package.json"), encoding="utf-8") as f:
            own = json.load(f).get("engines", {}).get("node")
        if not own:
            print(f"FAIL: {os.path.dirname(lock_path)}/package.json names no engines.node, the oldest Node.js it runs on")
            fail = True
            continue
        targets = {lowest(own): f"the oldest Node.js it accepts ({own})", node: f"the build's Node.js ({node_text.strip()})"}
        checked = 0
        for key, entry in lock.get("packages", {}).items():
            spec = entry.get("engines", {}).get("node") if isinstance(entry.get("engines"), dict) else None
            if not key or not installed_here(entry):
                continue
            checked += 1
            if not spec:
                continue
            for version, what in targets.items():
                if not satisfies(version, spec):
                    name = key.rsplit("node_modules/", 1)[-1]
                    print(f"FAIL: {lock_path}: {name}@{entry.get('version')} needs Node.js {spec}; "
                          f"{what} is {'.'.join(map(str, version))}")
                    fail = True
        print(f"{lock_path}: {checked} packages checked against Node.js "
              + " and ".join(".".join(map(str, v)) for v in targets))
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
