"""Every window fits the screen it opens on, as a new operator finds it on a laptop or a desktop
screen, at the normal size and with the desktop scaled to twice the size: the main window, the
device list and the device editor each lie wholly on the screen, frame included, and the windows
of fixed size offer nothing to maximise. The first start, on an empty grid, says what to do."""

import subprocess

from desktop import ConsoleTestCase, Desktop, LogListener, StagedProgram, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
EDITOR_TITLE = "^Modify Device$"

# Screen size and the desktop's scaling.
SCREENS = [
    (1280, 800, 1),
    (1280, 800, 2),
    (1920, 1080, 1),
    (1920, 1080, 2),
]


class Screens(ConsoleTestCase):
    def setUp(self):
        # A desktop and a program of their own for each screen.
        self.log = LogListener()

    def tearDown(self):
        self.log.close()

    def assert_on_screen(self, desktop, window, what):
        """The window, frame included, lies within the screen once the window manager has
        placed it."""
        def inside():
            x, y, width, height = desktop.frame_geometry(window)
            return (x >= 0 and y >= 0 and x + width <= desktop.width
                    and y + height <= desktop.height)
        try:
            wait_until(inside, 10, f"{what} on the screen")
        except AssertionError:
            self.fail(f"{what} at {desktop.frame_geometry(window)} leaves the screen "
                      f"{desktop.width}x{desktop.height}")

    def fixed_window(self, title, what, button, shot):
        """A dialog that opens within the screen, offers no maximise, and its screenshot once
        the button shows in it."""
        window = wait_until(lambda: self.desktop.find_window(title), 20, what)
        self.assert_on_screen(self.desktop, window, what)
        self.assertNotIn("MAXIMIZE", self.desktop.allowed_actions(window))
        self.find_widget(window, button)
        self.screenshot(shot)
        return window

    def test_every_window_fits_the_screen_it_opens_on(self):
        for width, height, scale in SCREENS:
            with self.subTest(screen=f"{width}x{height}", scale=scale):
                self.check_screen(width, height, scale)

    def check_screen(self, width, height, scale):
        self.desktop = Desktop(width, height, scale)
        self.program = StagedProgram(self.stage)
        try:
            # One device found by a scan, not yet marked for viewing: the grid stays empty.
            subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"),
                            "insert into Devices(Type,IP,MAC,LocalName,IsShowView) "
                            "values(0,'127.0.0.3','0C1105AABB01','Gate',0)"], check=True)
            self.program.start(self.desktop.env)
            name = f"screens-{width}x{height}-{scale}x"

            window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30,
                                "the main window")
            self.assertTrue(self.log.wait_for("CViewDlg::OnInitDialog: ViewCount", 30))
            self.assert_on_screen(self.desktop, window, "the main window")
            self.find_widget(window, "Setting")
            self.screenshot(name + "-first-start")  # the line on the empty grid

            self.click(window, "Setting")
            listing = self.fixed_window(LIST_TITLE, "the device list", "Scan Devices",
                                        name + "-device-list")

            # A double click on the first row opens it in the editor.
            self.click(listing, "Gate", "table cell", double=True)
            self.fixed_window(EDITOR_TITLE, "the editor", "OK", name + "-editor")
        finally:
            self.program.close()
            self.desktop.close()


if __name__ == "__main__":
    main()
