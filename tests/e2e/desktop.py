"""A private X display with a window manager, a copy of the staged program and a log listener,
for tests that drive the real console."""

import argparse
import configparser
import ctypes
import importlib.util
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LOG_VIEWER_PORT = 106
HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "..", "res", "db", "schema.sql")
# Debian's python3-pyatspi serves the system's Python; a Python of a version manager first on
# the PATH hands widget look-ups to it.
ACCESSIBILITY_PYTHON = (sys.executable if importlib.util.find_spec("pyatspi")
                        else "/usr/bin/python3")


CLONE_NEWNET = 0x40000000


def in_network(namespace, make):
    """What make() returns, made inside the network namespace of the process namespace (a PID),
    or here when it is None: a socket made so keeps working from any thread."""
    if namespace is None:
        return make()
    result = {}

    def run():
        # setns moves only the calling thread, which ends right after.
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open(f"/proc/{namespace}/ns/net", os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                result["error"] = OSError(ctypes.get_errno(), "setns")
                return
        finally:
            os.close(fd)
        try:
            result["value"] = make()
        except Exception as error:  # handed to the caller's thread
            result["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


def in_network_command(namespace, command):
    """The command line that runs command inside the namespace of the process namespace."""
    return command if namespace is None else (
        ["nsenter", f"--net=/proc/{namespace}/ns/net", "--"] + command)


class Desktop:
    """Xvfb on a free display number, with openbox managing windows, a session bus and the
    accessibility bus with accessibility turned on, as a user of a screen reader has it. scale is
    the desktop's scaling as a user with a high-density screen sets it for Qt programs
    (QT_SCALE_FACTOR)."""

    def __init__(self, width=1280, height=800, scale=1):
        self.width, self.height, self.scale = width, height, scale
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        if scale != 1:
            self.env["QT_SCALE_FACTOR"] = str(scale)
        # Each desktop keeps openbox's own files apart, so desktops started side by side by
        # parallel tests do not share them.
        self.home = tempfile.mkdtemp(prefix="tovan-desktop-")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.home, "cache")
        # The session's runtime folder holds the accessibility bus's socket.
        self.env["XDG_RUNTIME_DIR"] = self.home
        self.bus = None
        self._start_session_bus()
        self.wm_errors = tempfile.TemporaryFile(mode="w+")
        self.wm = None
        try:
            wait_until(self._window_manager_ready, 60, "the window manager")
        except AssertionError:
            self.wm_errors.seek(0)
            raise AssertionError("the window manager did not start: " + self.wm_errors.read())

    def _start_session_bus(self):
        """The session bus, on a socket file that programs in other network namespaces reach
        too, then accessibility on: the bus starts the accessibility bus for it."""
        read_end, write_end = os.pipe()
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--address=unix:dir={self.home}",
             f"--print-address={write_end}"],
            pass_fds=(write_end,), env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        enabled = self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                           "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                           "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true")
        if enabled.returncode != 0:
            raise RuntimeError("accessibility could not be turned on: " + enabled.stderr)

    def _window_manager_ready(self):
        # A window manager that gave up on a busy machine is started again.
        if self.wm is None or self.wm.poll() is not None:
            self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=self.wm_errors)
        return self.run("wmctrl", "-m").returncode == 0

    def run(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True)

    def find_window(self, title, pid=None):
        """A visible window whose title matches, of the program with that process when given
        (two desks on one screen show the same titles)."""
        found = self.run("xdotool", "search", "--onlyvisible",
                         *(["--all", "--pid", str(pid)] if pid else []), "--name", title)
        ids = found.stdout.split()
        return ids[0] if ids else None

    def window_geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def frame_geometry(self, window):
        """Where the window lies on the screen with the frame the window manager drew around it:
        x, y, width, height in screen pixels."""
        info = self.run("xwininfo", "-id", window).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
        width, height = int(values["Width"]), int(values["Height"])
        extents = self.run("xprop", "-id", window, "_NET_FRAME_EXTENTS").stdout
        left, right, top, bottom = (
            [int(v) for v in extents.split("=", 1)[1].split(",")] if "=" in extents
            else [0, 0, 0, 0])
        return x - left, y - top, width + left + right, height + top + bottom

    def allowed_actions(self, window):
        """The window manager's _NET_WM_ALLOWED_ACTIONS for the window."""
        return self.run("xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS").stdout

    def widget(self, pid, window, name, role=None):
        """Where the program shows the widget of that accessible name in the window: the
        window's and the widget's extents as it reports them, or what it shows instead (a
        string)."""
        title = self.run("xdotool", "getwindowname", window).stdout.rstrip("\n")
        found = self.run(ACCESSIBILITY_PYTHON, os.path.join(HERE, "accessible.py"), str(pid),
                         title, name, *([role] if role else []))
        if found.returncode != 0:
            return f"the look-up failed: {found.stderr.strip()[-500:]}"
        answer = json.loads(found.stdout)
        return answer.get("missing") or answer

    def click_widget(self, window, place, double=False):
        """A click, or a double click, in the middle of a widget the program placed so. The
        program's own extents give the point within its window; a scaled desktop scales it."""
        (wx, wy, ww, _), (x, y, w, h) = place["window"], place["widget"]
        scale = self.window_geometry(window)[2] / ww if ww else 1
        at = [str(round((x - wx + w / 2) * scale)), str(round((y - wy + h / 2) * scale))]
        clicks = ["click", "--repeat", "2", "--delay", "80", "1"] if double else ["click", "1"]
        self.run("xdotool", "windowactivate", "--sync", window)
        self.run("xdotool", "mousemove", "--sync", "--window", window, *at, *clicks)

    def close(self):
        for process in (self.wm, self.xvfb, self.bus):
            if process is None:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        self.wm_errors.close()
        shutil.rmtree(self.home, ignore_errors=True)


class StagedProgram:
    """A private copy of the staged program folder, so a test's files never touch the build."""

    def __init__(self, stage):
        self.root = tempfile.mkdtemp(prefix="tovan-e2e-")
        self.folder = os.path.join(self.root, "stage")
        shutil.copytree(stage, self.folder, symlinks=True)
        # A fresh database as deployed: the staged one may have been used and upgraded.
        database = os.path.join(self.folder, "DB")
        for name in os.listdir(database):
            os.remove(os.path.join(database, name))
        with open(SCHEMA) as schema:
            subprocess.run(["sqlite3", os.path.join(database, "Tovan.db")], stdin=schema,
                           check=True)
        self.process = None

    def start(self, env, prefix=()):
        """Starts the console; prefix is a command line it runs under (a namespace, say)."""
        self.process = subprocess.Popen(
            list(prefix) + ["./tovan"], cwd=self.folder, env=env,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return self.process

    def exit_status(self, seconds):
        """Waits for the program to end; its status, and what it printed (for failures)."""
        output, _ = self.process.communicate(timeout=seconds)
        return self.process.returncode, output

    def path(self, relative):
        return os.path.join(self.folder, relative)

    def set_setting(self, section, key, value):
        """One value of system.ini, as the operator or an installer would set it; the rest of
        the file stays as it was."""
        path = self.path("config/System/system.ini")
        settings = configparser.ConfigParser(interpolation=None)
        settings.optionxform = str
        settings.read(path)
        if not settings.has_section(section):
            settings.add_section(section)
        settings[section][key] = value
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            settings.write(f, space_around_delimiters=False)

    def read(self, relative):
        try:
            with open(self.path(relative), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.process:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            if not self.process.stdout.closed:
                self.process.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


class LogListener:
    """Receives the console's log records on 127.0.0.1:106."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", LOG_VIEWER_PORT))
        self.sock.settimeout(0.2)
        self.lines = []

    def drain(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return self.lines
            if data[:2] == b"\xbe\xbf" and len(data) >= 36:
                self.lines.append(data[36:].decode("utf-16-le", "replace"))

    def wait_for(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if any(text in line for line in self.drain()):
                return True
        return False

    def close(self):
        self.sock.close()


def wait_until(condition, seconds, what):
    """A deadline for something broken, not a speed requirement."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Simulator:
    """tovan-devsim with the given arguments, driven through its standard input."""

    def __init__(self, program, arguments, namespace=None):
        self.process = subprocess.Popen(in_network_command(namespace, [program] + arguments),
                                        stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, bufsize=1)
        line = self.process.stdout.readline()
        if "ready" not in line:
            raise RuntimeError(f"tovan-devsim did not start: {line!r}")

    def command(self, command):
        """The simulator's answer to a command; its news lines in between are skipped."""
        self.process.stdin.write(command + "\n")
        return self.line()

    def line(self):
        """The next line it prints, news lines skipped: an answer, or an event such as a door
        opened."""
        while True:
            line = self.process.stdout.readline()
            if not line.startswith("devsim:"):
                return line

    def close(self):
        self.process.stdin.close()  # the end of its input ends the simulator
        self.process.wait(20)
        self.process.stdout.close()


class ConsoleTestCase(unittest.TestCase):
    """A test of the console: its own display, a private copy of the program, a log listener."""

    stage = None

    def setUp(self):
        self.desktop = Desktop()
        self.program = StagedProgram(self.stage)
        self.log = LogListener()

    def tearDown(self):
        self.program.close()
        self.log.close()
        self.desktop.close()

    def find_widget(self, window, name, role=None, seconds=10, program=None):
        """Waits for the widget of that accessible name to show in the window; its place. The
        window is the test's program's, or that of the program given."""
        deadline = time.monotonic() + seconds
        pid = (program or self.program).process.pid
        while True:
            place = self.desktop.widget(pid, window, name, role)
            if not isinstance(place, str):
                return place
            if time.monotonic() > deadline:
                title = self.desktop.run("xdotool", "getwindowname", window).stdout.strip()
                raise AssertionError(f"no widget named {name!r} in window {title!r} after "
                                     f"{seconds} s; {place}")
            time.sleep(0.1)

    def shows(self, window, name, role=None, program=None):
        """Whether the window shows a widget of that accessible name now."""
        return not isinstance(
            self.desktop.widget((program or self.program).process.pid, window, name, role), str)

    def click(self, window, name, role=None, double=False, program=None):
        """A left click (or a double click) on the widget of that accessible name, once it
        shows in the window, which is made active first: a press on an inactive window may go
        astray."""
        self.desktop.click_widget(
            window, self.find_widget(window, name, role, program=program), double)

    def sql(self, statements):
        """Runs statements on the console's database as another program would; what they
        print."""
        return subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), statements],
                              capture_output=True, text=True, check=True).stdout

    def query(self, sql):
        """What a query prints, or nothing while the database cannot be read."""
        return subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), sql],
                              capture_output=True, text=True).stdout

    def screenshot(self, name):
        """The whole screen into the screenshot folder the test run names, if any."""
        folder = os.environ.get("TOVAN_SCREENSHOTS")
        if folder:
            self.desktop.run("import", "-window", "root", os.path.join(folder, name + ".png"))


def main():
    """Runs the tests of the calling module against the staged program folder given."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    args, rest = parser.parse_known_args()
    ConsoleTestCase.stage = args.stage
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


def main_in_own_network():
    """As main, in a network namespace of the test's own with loopback up (the test starts
    itself again under unshare): the links and addresses it makes exist only there."""
    if "--own-network" in sys.argv:
        sys.argv.remove("--own-network")
        main()
    else:
        os.execvp("unshare", ["unshare", "--net", "--", "bash", "-c",
                              'ip link set lo up && exec "$@"', "own-network",
                              sys.executable] + sys.argv + ["--own-network"])
