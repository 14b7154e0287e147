"""Live video as an operator sees it: moving pictures in the tiles of the devices marked for
viewing, the layout kept for the next start, a dead stream opened again until it is back, a
maximised viewer opened from a tile, and cameras of one picture in two or three seconds left to
play."""

import subprocess
import time

from desktop import ConsoleTestCase, Simulator, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
DEVICES = [("127.0.0.2", "Gate North"), ("127.0.0.3", "Gate South"), ("127.0.0.4", "Garage")]


class Video(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        args = ["--video-size", "320x240", "--video-fps", "15"]
        for number, (ip, name) in enumerate(DEVICES, 1):
            args += ["--device", f"ip={ip},type=door,mac=0C:11:05:AA:BB:0{number},name={name}"]
        self.devsim = Simulator(self.program.path("tovan-devsim"), args)
        rows = ";".join(
            f"insert into Devices(Type,IP,MAC,LocalName,IsShowView) "
            f"values(0,'{ip}','0C1105AABB0{n}','{name}',1)"
            for n, (ip, name) in enumerate(DEVICES, 1))
        subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), rows], check=True)

    def tearDown(self):
        self.devsim.close()
        super().tearDown()

    def screen(self):
        """The whole screen as raw RGB bytes."""
        return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                              env=self.desktop.env, capture_output=True, check=True).stdout

    def area(self, image, x, y, width, height):
        row = self.desktop.width * 3
        return b"".join(image[(y + r) * row + x * 3:(y + r) * row + (x + width) * 3]
                        for r in range(height))

    def tile_area(self, window, channel, side):
        """The middle of a tile's picture, in screen coordinates."""
        wx, wy, w, h = self.desktop.window_geometry(window)
        tw, th = w // side, (h - 50) // side
        x = wx + (channel % side) * tw + tw // 4
        y = wy + 50 + (channel // side) * th + th // 3
        return x, y, tw // 2, th // 3

    def moving(self, areas):
        """Which of the screen areas change over a second."""
        before = self.screen()
        time.sleep(1.0)
        after = self.screen()
        return [self.area(before, *a) != self.area(after, *a) for a in areas]

    def start(self):
        env = self.desktop.env
        self.program.start(env)
        return wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")

    def close(self, window):
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)

    def test_tiles_play_recover_and_open_a_viewer(self):
        window = self.start()
        wait_until(lambda: self.desktop.window_geometry(window)[2] == self.desktop.width, 10,
                   "the maximised window")
        areas = [self.tile_area(window, channel, 2) for channel in range(4)]
        wait_until(lambda: self.moving(areas[:3]) == [True, True, True], 30, "three moving tiles")
        self.assertEqual(self.moving(areas[3:]), [False])  # no device in the fourth tile

        # A stream that dies is opened again at once, then again and again, and comes back
        # once served again.
        self.assertIn("ok", self.devsim.command("stream stop 127.0.0.2"))
        wait_until(lambda: self.log.wait_for(
            "the stream of 127.0.0.2 failed; opening it again.", 1), 30, "the tile's retry")
        self.assertIn("ok", self.devsim.command("stream start 127.0.0.2"))
        wait_until(lambda: self.moving(areas[:1]) == [True], 30, "the picture back")

        # The view icon of the first tile opens a maximised viewer of the same device.
        self.click(window, "View alone")
        viewer = wait_until(lambda: self.desktop.find_window("^View$"), 30, "the viewer")
        vx, vy, vw, vh = wait_until(
            lambda: (g := self.desktop.window_geometry(viewer))[2] > self.desktop.width - 20 and g,
            20, "the maximised viewer")
        middle = (vx + vw // 4, vy + vh // 4, vw // 2, vh // 4)
        wait_until(lambda: self.moving([middle]) == [True], 30, "the viewer's moving picture")
        self.desktop.run("wmctrl", "-i", "-c", viewer)
        wait_until(lambda: self.desktop.find_window("^View$") is None, 20, "the viewer closed")
        wait_until(lambda: self.moving(areas[:1]) == [True], 30, "the tile still playing")

        # Nine tiles, kept for the next start.
        self.click(window, "9 screens")
        wait_until(lambda: "ViewCount=9" in self.program.read("config/System/system.ini"), 10,
                   "ViewCount=9")
        self.close(window)
        self.log.lines.clear()
        window = self.start()
        self.assertTrue(self.log.wait_for("ViewCount = 9."))
        areas = [self.tile_area(window, channel, 3) for channel in range(3)]
        wait_until(lambda: self.moving(areas) == [True, True, True], 30, "moving in nine tiles")
        self.close(window)


class SlowCameras(ConsoleTestCase):
    """Cameras that send one picture every two and every three seconds are playing, not stalled:
    the watchdog never opens them again."""

    CAMERAS = [("127.0.0.2", "Yard", "1/2"), ("127.0.0.3", "Car park", "1/3")]

    def setUp(self):
        super().setUp()
        self.devsims = []
        for n, (ip, name, rate) in enumerate(self.CAMERAS, 1):
            self.devsims.append(Simulator(self.program.path("tovan-devsim"), [
                "--video-size", "320x240", "--video-fps", rate,
                "--device", f"ip={ip},type=door,mac=0C:11:05:AA:BC:0{n},name={name}"]))
        rows = ";".join(
            f"insert into Devices(Type,IP,MAC,LocalName,IsShowView) "
            f"values(0,'{ip}','0C1105AABC0{n}','{name}',1)"
            for n, (ip, name, _) in enumerate(self.CAMERAS, 1))
        subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), rows], check=True)

    def tearDown(self):
        for devsim in self.devsims:
            devsim.close()
        super().tearDown()

    def test_slow_cameras_are_not_restarted(self):
        self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        firsts = lambda: sum("first picture" in line for line in self.log.drain())
        wait_until(lambda: firsts() >= 2, 30, "a first picture from both cameras")
        # The old watchdog restarted the slower camera every five seconds.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.log.drain()
            time.sleep(0.5)
        retries = [line for line in self.log.lines if "Retry to play video" in line]
        self.assertEqual(retries, [], "\n".join(self.log.lines))
        self.assertEqual(firsts(), 2)  # each stream opened once
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    main()
