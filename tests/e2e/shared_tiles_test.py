"""A desk on the site's shared device list plays a door in a tile as soon as another desk marks it
for viewing there, with no layout switched or window opened here; and stops it when the other
desk unmarks it. The other desk's change is a row of the server, as any desk writes it."""

import os
import shutil
import subprocess
import tempfile
import time

from desktop import ConsoleTestCase, Simulator, main, wait_until
from shared_store_test import PASSWORD, PORT, PgServer

MAIN_TITLE = "^Merlix Tovan V"
DOOR = "127.0.0.2"
MAC = "0C1105AABB01"


class SharedTiles(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.pg = PgServer()
        self.addCleanup(self.pg.close)
        self.devsim = Simulator(self.program.path("tovan-devsim"), [
            "--video-size", "320x240", "--video-fps", "15",
            "--device", f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        self.addCleanup(self.devsim.close)
        home = tempfile.mkdtemp(prefix="tovan-home-")
        self.addCleanup(shutil.rmtree, home, True)
        pgpass = os.path.join(home, ".pgpass")
        with open(pgpass, "w") as f:
            f.write(f"127.0.0.1:{PORT}:*:tovan:{PASSWORD}\n")
        os.chmod(pgpass, 0o600)
        self.env = dict(self.desktop.env, HOME=home)
        self.program.set_setting("DATABASE", "Url",
                                 f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3")

    def screen(self):
        return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                              env=self.desktop.env, capture_output=True, check=True).stdout

    def first_tile_moves(self, window):
        """Whether the middle of the first tile of four changes over half a second."""
        wx, wy, w, h = self.desktop.window_geometry(window)
        x, y = wx + w // 8, wy + 50 + (h - 50) // 6
        width, height, row = w // 4, (h - 50) // 6, self.desktop.width * 3

        def area(image):
            return b"".join(image[(y + r) * row + x * 3:(y + r) * row + (x + width) * 3]
                            for r in range(height))
        before = self.screen()
        time.sleep(0.5)
        return area(before) != area(self.screen())

    def test_a_door_marked_at_another_desk_plays_here(self):
        self.program.start(self.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("listening to the shared store", 10))
        wait_until(lambda: self.desktop.window_geometry(window)[2] == self.desktop.width, 10,
                   "the maximised window")
        # Found by a scan at some desk, not yet marked for viewing: the grid stays empty.
        self.pg.psql("tovan", "insert into Devices (Type, IP, MAC, LocalName, IsShowView) "
                     f"values (0, '{DOOR}', '{MAC}', 'Gate', 0)")
        self.assertFalse(self.first_tile_moves(window))

        # The other desk's operator ticks ShowView: the door plays here.
        self.pg.psql("tovan", f"update Devices set IsShowView = 1 where MAC = '{MAC}'")
        wait_until(lambda: self.first_tile_moves(window), 20, "the door's picture in its tile")
        self.screenshot("shared-tile-plays")
        self.assertTrue(self.log.wait_for("first picture", 5))

        # Unmarked there: the tile stops.
        self.pg.psql("tovan", f"update Devices set IsShowView = 0 where MAC = '{MAC}'")
        wait_until(lambda: not self.first_tile_moves(window), 20, "the tile stopped")
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    main()
