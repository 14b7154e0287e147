"""The package as a new user meets it: installed with apt, the console started from its launcher
by a normal user under a real X server beside tovan-devsim. The user's database appears under
~/.local/share/merlix-tovan, a scan stores the devices, the layout is kept across a restart, the
log file holds the start; purging the package leaves the user's data alone.

Runs as root (apt, a user made for the test) in the test run's private network namespace."""

import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import Desktop, Simulator, wait_until  # noqa: E402

ARGS = None
USER = "tovan-package-test"
MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
DEVICES = [
    "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=Gate,mode=2",
    "ip=127.0.0.3,type=indoor,mac=0C:11:05:AA:BB:02,name=Flat 12,mode=0",
]


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(["apt-get", "-y", "-q"] + list(args), env=env, capture_output=True,
                          text=True)


class InstalledPackage(unittest.TestCase):
    def setUp(self):
        found = glob.glob(os.path.join(ARGS.output, "merlix-tovan_*_amd64.deb"))
        self.assertEqual(len(found), 1, found)
        apt("purge", "merlix-tovan")
        installed = apt("install", os.path.abspath(found[0]))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.addCleanup(apt, "purge", "merlix-tovan")

        subprocess.run(["userdel", "--remove", USER], capture_output=True)
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/bash", USER], check=True)
        self.addCleanup(subprocess.run, ["userdel", "--remove", USER], capture_output=True)
        self.home = pwd.getpwnam(USER).pw_dir

        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.console = None

    def as_user(self, command):
        """The command as the test user would run it from a desktop session: their own home and
        nothing of root's environment."""
        return ["runuser", "-u", USER, "--", "env", "-i", f"HOME={self.home}", f"USER={USER}",
                f"LOGNAME={USER}", "PATH=/usr/local/bin:/usr/bin:/bin",
                f"DISPLAY={self.desktop.display}"] + command

    def query(self, sql):
        database = os.path.join(self.home, ".local/share/merlix-tovan/DB/Tovan.db")
        return subprocess.run(self.as_user(["sqlite3", database, sql]), capture_output=True,
                              text=True).stdout

    def start(self):
        self.console = subprocess.Popen(self.as_user(["merlix-tovan"]),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        return wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 60, "the main window")

    def close(self, window):
        self.desktop.run("wmctrl", "-i", "-c", window)
        output, _ = self.console.communicate(timeout=30)
        self.assertEqual(self.console.returncode, 0, output)

    def test_a_user_scans_watches_and_keeps_the_layout(self):
        self.assertTrue(os.path.exists("/usr/share/applications/com.merlix.tovan.desktop"))
        # The simulator serves RTSP and HTTP on their own ports (554, 80): root's work.
        devsim = Simulator("/usr/bin/tovan-devsim", sum(
            (["--device", device] for device in DEVICES), []))
        self.addCleanup(devsim.close)

        window = self.start()
        data = os.path.join(self.home, ".local/share/merlix-tovan")
        self.assertTrue(os.path.isfile(os.path.join(data, "DB/Tovan.db")))
        self.assertEqual(os.stat(os.path.join(data, "DB/Tovan.db")).st_uid,
                         pwd.getpwnam(USER).pw_uid)

        # Setting opens the device list, whose scan stores both devices.
        self.desktop.run("xdotool", "mousemove", "--window", window, "27", "27", "click", "1")
        devices = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 30, "the device list")
        wait_until(lambda: self.query("select MAC, State from Devices order by MAC") ==
                   "0C1105AABB01|1\n0C1105AABB02|1\n", 30, "both devices stored online")
        self.desktop.run("wmctrl", "-i", "-c", devices)

        # Nine tiles, kept in the user's settings for the next start.
        self.desktop.run("xdotool", "mousemove", "--window", window, str(143 + 22), "27",
                         "click", "1")
        settings = os.path.join(self.home, ".config/merlix-tovan/system.ini")
        wait_until(lambda: os.path.exists(settings) and "ViewCount=9" in open(settings).read(),
                   20, "ViewCount=9 in the user's settings")
        self.close(window)

        log = os.path.join(self.home, ".local/state/merlix-tovan/tovan.log")
        before = os.path.getsize(log)
        window = self.start()
        wait_until(lambda: "ViewCount = 9." in open(log).read()[before:], 20,
                   "the kept layout read at the second start")
        self.close(window)
        text = open(log).read()
        self.assertEqual(text.count("INFO CVigilatoriaControl::Start: started."), 2, text)
        self.assertIn("(per user)", text)

        # Purging the package leaves the user's data alone.
        purged = apt("purge", "merlix-tovan")
        self.assertEqual(purged.returncode, 0, purged.stdout + purged.stderr)
        self.assertFalse(os.path.exists("/usr/lib/merlix-tovan"))
        self.assertFalse(os.path.exists("/usr/bin/merlix-tovan"))
        for kept in [os.path.join(data, "DB/Tovan.db"), settings, log]:
            self.assertTrue(os.path.isfile(kept), kept)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("the install test needs root (apt-get, useradd)")
        sys.exit(1)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
