"""The Debian package as built by cpack: the program folder read-only under
/usr/lib/merlix-tovan with the stage's layout and no user data, launchers, menu entry, icons,
AppStream data and manuals; dependencies computed; lintian, the menu entry and the AppStream data
without errors."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import unittest

ARGS = None
PROGRAM = "./usr/lib/merlix-tovan"


def package_path():
    found = glob.glob(os.path.join(ARGS.output, "merlix-tovan_*_amd64.deb"))
    if len(found) != 1:
        raise AssertionError(f"one package expected in {ARGS.output}: {found}")
    return found[0]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.output, ignore_errors=True)
        built = subprocess.run(["cpack", "--config", ARGS.config, "-B", ARGS.output],
                               capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        cls.deb = package_path()
        listing = subprocess.run(["dpkg-deb", "--contents", cls.deb], capture_output=True,
                                 text=True, check=True).stdout.splitlines()
        # "mode owner size date time path[ -> target]"
        cls.entries = {}
        for line in listing:
            fields = line.split(None, 5)
            path, _, target = fields[5].partition(" -> ")
            cls.entries[path.rstrip("/")] = (fields[0], fields[1], target)

    def test_program_folder_keeps_the_stage_layout_and_no_user_data(self):
        for path in ["tovan", "tovan-devsim", "tovan-logview", "lib/libmediaengine.so",
                     "Resources/UI/ButtonSettingActive.png", "Resources/Rings/ring.wav",
                     "config/System/keys.ini", "per-user-data"]:
            self.assertIn(f"{PROGRAM}/{path}", self.entries, path)
        self.assertEqual(self.entries[f"{PROGRAM}/Tools/curl"][2], "../../../bin/curl")
        for path, (mode, owner, _) in self.entries.items():
            self.assertEqual(owner, "root/root", path)
            if not mode.startswith("l"):
                self.assertNotIn("w", mode[4:], f"{path} writable by others")
        leftovers = [p for p in self.entries
                     if "/DB" in p or "system.ini" in p or "/Devices" in p or "/log" in p
                     or p.endswith(".partial")]
        self.assertEqual(leftovers, [])

    def test_launchers_menu_entry_icons_and_manuals(self):
        for launcher, program in [("merlix-tovan", "tovan"), ("tovan-devsim", "tovan-devsim"),
                                  ("tovan-logview", "tovan-logview")]:
            self.assertEqual(self.entries[f"./usr/bin/{launcher}"][2],
                             f"../lib/merlix-tovan/{program}")
            self.assertIn(f"./usr/share/man/man1/{launcher}.1.gz", self.entries)
        for path in ["applications/com.merlix.tovan.desktop",
                     "metainfo/com.merlix.tovan.metainfo.xml",
                     "icons/hicolor/scalable/apps/merlix-tovan.svg",
                     "icons/hicolor/48x48/apps/merlix-tovan.png",
                     "icons/hicolor/128x128/apps/merlix-tovan.png",
                     "icons/hicolor/256x256/apps/merlix-tovan.png",
                     "doc/merlix-tovan/copyright", "doc/merlix-tovan/changelog.gz"]:
            self.assertIn(f"./usr/share/{path}", self.entries, path)

    def test_files_and_icons_are_sound(self):
        unpacked = os.path.join(ARGS.output, "unpacked")
        subprocess.run(["dpkg-deb", "-x", self.deb, unpacked], check=True)
        share = os.path.join(unpacked, "usr/share")
        desktop = subprocess.run(
            ["desktop-file-validate", f"{share}/applications/com.merlix.tovan.desktop"],
            capture_output=True, text=True)
        self.assertEqual(desktop.returncode, 0, desktop.stdout + desktop.stderr)
        appstream = subprocess.run(
            ["appstreamcli", "validate", "--no-net",
             f"{share}/metainfo/com.merlix.tovan.metainfo.xml"], capture_output=True, text=True)
        self.assertEqual(appstream.returncode, 0, appstream.stdout + appstream.stderr)
        for size in (48, 128, 256):
            icon = f"{share}/icons/hicolor/{size}x{size}/apps/merlix-tovan.png"
            shape = subprocess.run(["identify", "-format", "%w %h", icon], capture_output=True,
                                   text=True, check=True).stdout
            self.assertEqual(shape, f"{size} {size}")
        # Stripped programs that find their private library by a relative run path.
        program = os.path.join(unpacked, PROGRAM[2:], "tovan")
        dynamic = subprocess.run(["readelf", "-d", "-S", program], capture_output=True,
                                 text=True, check=True).stdout
        self.assertIn("[$ORIGIN/lib]", dynamic)
        self.assertNotIn(".debug_info", dynamic)

    def test_depends_on_what_it_loads(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        for package in ["libqt6widgets6", "libsofia-sip-ua0", "libgstrtspserver-1.0-0",
                        "gstreamer1.0-plugins-good", "gstreamer1.0-libav", "libqt6svg6",
                        "libswscale6", "curl", "libpq5"]:
            self.assertRegex(depends, rf"(^|, ){package}( \(|,|$)", package)
        # A desk talks to the site's server; it never runs one.
        self.assertNotIn("postgresql", depends)

    def test_lintian_finds_no_error(self):
        lintian = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb],
                                 capture_output=True, text=True)
        errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], lintian.stdout)
        self.assertIn(lintian.returncode, (0, 1), lintian.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--output", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
