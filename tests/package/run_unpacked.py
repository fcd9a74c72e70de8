#!/usr/bin/python3
"""Unpacks the Debian package into a scratch folder and runs the program from there, under the
test session (scripts/with-test-env): it starts, starts its GPU look helper from the unpacked
libexec folder, shows its window with the class that the desktop entry names and the icon of
the theme, and "start at login" writes an entry that starts the unpacked program. Nothing is
written into the unpacked tree. An entry that a build in a clone wrote is left as it is.
Usage: run_unpacked.py DEB"""
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_common import ID, compare_icons, load_rgba, unpack  # noqa: E402

FIND_WINDOWS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "find_windows.py")
DEADLINE = 60  # seconds for the window to show on a loaded machine


def tree(root):
    """Every path under root with its kind, size and modification time."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            out[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return out


def desktop_value(text, key):
    m = re.search(rf"^{re.escape(key)}=(.*)$", text, re.M)
    return m.group(1) if m else None


def exec_argv(value):
    """The command of a desktop entry's Exec: string escapes first, then the quoting."""
    unescaped = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                       value)
    return shlex.split(unescaped.replace("%%", "%"))


def user_folders(base):
    dirs = {k: os.path.join(base, k) for k in ("home", "data", "config", "cache", "run")}
    for d in dirs.values():
        os.makedirs(d)
    os.chmod(dirs["run"], 0o700)
    env = dict(os.environ, HOME=dirs["home"], XDG_DATA_HOME=dirs["data"], XDG_CONFIG_HOME=dirs["config"],
               XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["run"])
    if os.environ.get("XDG_RUNTIME_DIR") and not os.environ.get("PULSE_SERVER"):
        env["PULSE_SERVER"] = f"unix:{os.environ['XDG_RUNTIME_DIR']}/pulse/native"
    os.makedirs(os.path.join(dirs["data"], "Murvik"))
    # The required keys; start at login on, the GPU look on (as by default).
    settings = {"language": "auto", "mode": "dictate", "hotkey": "Ctrl+Shift+Space", "model": "base",
                "auto_paste": True, "theme": "system", "start_minimized": False, "autostart": True,
                "gpu_enabled": True}
    with open(os.path.join(dirs["data"], "Murvik", "settings.json"), "w") as f:
        json.dump(settings, f)
    # A model file that does not load: the report of its failure marks the end of the set-up.
    os.makedirs(os.path.join(dirs["data"], "Murvik", "models"))
    open(os.path.join(dirs["data"], "Murvik", "models", "ggml-base.bin"), "w").close()
    return dirs, env


class Program:
    """The unpacked program, its execs traced (strace follows its children), its output kept."""

    def __init__(self, program, env, trace):
        self.trace = trace
        self.env = env
        self.program = program
        self.strace = subprocess.Popen(["strace", "--follow-forks", "--seccomp-bpf", "--quiet=all",
                                        "--trace=execve", "--signal=none", "--output", trace, program],
                                       env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.pid = None
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _program_pid(self):
        # strace's child once it runs the program (strace starts short-lived children of its
        # own first, to learn what the kernel offers).
        for child in open(f"/proc/{self.strace.pid}/task/{self.strace.pid}/children").read().split():
            try:
                if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(self.program):
                    return int(child)
            except OSError:
                pass
        return None

    def _read(self):
        for line in self.strace.stdout:
            self.lines.append(line.decode(errors="replace"))

    def output(self):
        return "".join(self.lines)

    def wait_for(self, what, ready):
        """Polls ready() until it answers something true, the program ends or the deadline."""
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            if self.pid is None:
                self.pid = self._program_pid()
            if self.pid is not None:
                found = ready()
                if found:
                    return found
            if self.strace.poll() is not None:
                sys.exit(f"the program ended ({self.strace.returncode}) before {what}:\n{self.output()}")
            time.sleep(0.05)
        sys.exit(f"the program did not come to {what} within {DEADLINE} s:\n{self.output()}")

    def window(self):
        def visible():
            found = subprocess.run(["/usr/bin/python3", FIND_WINDOWS, str(self.pid), "Murvik", "--visible"],
                                   env=self.env, capture_output=True, text=True)
            return int(found.stdout.split()[0]) if found.stdout.split() else None
        return self.wait_for("show its window", visible)

    def past_setup(self):
        # The model load fails (the model file is empty); its report comes after the autostart
        # entry has been brought in line with the settings.
        self.wait_for("the end of its set-up", lambda: "[murvik] failed to load model: " in self.output())

    def quit(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGTERM)
        try:
            self.strace.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.strace.kill()
            self.strace.wait()
        self.reader.join(timeout=10)
        return self.strace.returncode, self.output()

    def helper_execs(self):
        """The paths of the helper that were started, with whether the exec succeeded."""
        out = []
        with open(self.trace) as f:
            for line in f:
                m = re.search(r'execve\("([^"]*murvik-vulkan-probe)", .*\) = (-?\d+)', line)
                if m:
                    out.append((os.path.realpath(m.group(1)), m.group(2) == "0"))
        return out


def window_icons(window, env):
    """{size: straight-alpha RGBA bytes} from the window's _NET_WM_ICON."""
    text = subprocess.run(["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"], env=env,
                          capture_output=True, text=True, check=True).stdout
    values = [int(v) for v in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels, values = values[2:2 + width * height], values[2 + width * height:]
        data = bytearray()
        for argb in pixels:
            data += bytes([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255])
        icons[width] = (width, height, bytes(data))
    return icons


def main():
    deb = sys.argv[1]
    if not os.path.isfile(deb):
        sys.exit(f"no package at {deb}: scripts/package builds it")
    failures = []

    def fail(message):
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)

    base = tempfile.mkdtemp(prefix="package-run-", dir=os.environ.get("MURVIK_TEST_ENV_ROOT"))
    root = os.path.join(base, "root")
    unpack(deb, root)
    program = os.path.join(root, "usr/bin/murvik")
    helper = os.path.join(root, "usr/libexec/murvik/murvik-vulkan-probe")
    desktop = open(os.path.join(root, f"usr/share/applications/{ID}.desktop")).read()
    before = tree(root)

    # A start with no autostart entry: the program writes one that starts it from here.
    dirs, env = user_folders(os.path.join(base, "fresh"))
    entry = os.path.join(dirs["config"], "autostart", f"{ID}.desktop")
    run = Program(program, env, os.path.join(base, "fresh.trace"))
    try:
        window = run.window()
        wm_class = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=env, capture_output=True,
                                  text=True, check=True).stdout
        classes = re.findall(r'"([^"]*)"', wm_class)
        if len(classes) != 2 or classes[1] != desktop_value(desktop, "StartupWMClass"):
            fail(f"the window's {wm_class.strip()} does not match "
                 f"StartupWMClass={desktop_value(desktop, 'StartupWMClass')}")
        icons = window_icons(window, env)
        theme_icon = load_rgba(os.path.join(root, f"usr/share/icons/hicolor/32x32/apps/{ID}.png"))
        if 32 not in icons:
            fail(f"the window carries no 32 px icon (sizes {sorted(icons)})")
        else:
            problem = compare_icons(icons[32], theme_icon, 32)
            if problem:
                fail(f"the window's icon is not the theme's 32 px icon: {problem}")
        run.past_setup()
    finally:
        status, output = run.quit()
    if status != 0:
        fail(f"the program ended with status {status} on SIGTERM:\n{output}")

    execs = run.helper_execs()
    if (os.path.realpath(helper), True) not in execs:
        fail(f"the unpacked helper {helper} was not started (helper execs: {execs})")
    if not os.path.exists(entry):
        fail(f"no autostart entry at {entry}")
    else:
        text = open(entry).read()
        argv = exec_argv(desktop_value(text, "Exec") or "")
        if argv != [program]:
            fail(f"the autostart entry starts {argv}, not the unpacked program {program}:\n{text}")
        r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"the autostart entry does not validate: {r.stdout}{r.stderr}")

    # An entry that a build in a clone wrote stays as it was: the same program keeps starting.
    dirs, env = user_folders(os.path.join(base, "clone"))
    entry = os.path.join(dirs["config"], "autostart", f"{ID}.desktop")
    os.makedirs(os.path.dirname(entry))
    clone_entry = ("[Desktop Entry]\nType=Application\nVersion=1.0\nName=Murvik\n"
                   "Exec=\"/home/you/murvik/build/murvik\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n")
    with open(entry, "w") as f:
        f.write(clone_entry)
    run = Program(program, env, os.path.join(base, "clone.trace"))
    try:
        run.window()
        run.past_setup()
    finally:
        status, output = run.quit()
    if status != 0:
        fail(f"the program ended with status {status} on SIGTERM:\n{output}")
    if open(entry).read() != clone_entry:
        fail(f"the clone's autostart entry was changed:\n{open(entry).read()}")

    after = tree(root)
    changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
    if changed:
        fail(f"the run wrote into the unpacked package: {changed}")

    subprocess.run(["rm", "-rf", base])
    if failures:
        sys.exit(f"{len(failures)} problem(s) running the unpacked {deb}")
    print(f"the unpacked program ran: window {window}, class {classes}, helper {helper}")


if __name__ == "__main__":
    main()
