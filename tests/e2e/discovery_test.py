"""Finding devices as an operator does: with tovan-devsim devices running, Setting opens the
device list, whose opening scan turns them online; a status report of a device no scan found adds
nothing; a second scan marks offline what does not answer; malformed traffic changes nothing."""

import subprocess
import time

from desktop import ConsoleTestCase, Simulator, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
DEVICES = [
    "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=\"Gate 'North'\",mode=2",
    "ip=127.0.0.3,type=indoor,mac=0C:11:05:AA:BB:02,name=Flat 12,mode=0",
    "ip=127.0.0.4,type=management,mac=0C:11:05:AA:BB:03,name=Guard room,mode=3",
    "ip=127.0.0.5,type=door,mac=0C:11:05:AA:BB:04,name=Back door,discover=no",
]


class Discovery(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        args = []
        for device in DEVICES:
            args += ["--device", device]
        self.devsim = Simulator(self.program.path("tovan-devsim"), args)

    def tearDown(self):
        self.devsim.close()
        super().tearDown()

    def rows(self, sql="select MAC, LocalName, Type, State, RelayNum from Devices order by MAC"):
        return subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), sql],
                              capture_output=True, text=True, check=True).stdout

    def test_an_operator_finds_the_devices(self):
        env = self.desktop.env
        self.program.start(env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.click(window, "Setting")
        devices = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 30, "the device list")

        found = ("0C1105AABB01|Gate 'North'|0|1|f\n"
                 "0C1105AABB02|Flat 12|1|1|f\n"
                 "0C1105AABB03|Guard room|2|1|f\n")
        wait_until(lambda: self.rows() == found, 20, "three devices online")
        self.find_widget(devices, "Guard room", "table cell")  # the list's next refresh
        self.screenshot("device-list-after-scan")

        # A device that never answers a scan is not added by its report: only answers to the
        # console's own scan add devices. It is counted in the log.
        self.assertIn("ok", self.devsim.command("status 127.0.0.5"))
        self.assertTrue(self.log.wait_for("names device 0C1105AABB04, which this console did not "
                                          "ask for", 20))
        self.assertEqual(self.rows(), found)

        # Noise, broken frames and messages that only restate a known device change nothing.
        before = self.rows()
        for kind in ("random truncated long-length full-4096 over-4096 wrong-key not-blocks "
                     "nested wrong-root long-value path-name").split():
            self.assertIn("ok", self.devsim.command("malformed " + kind))
        self.devsim.command("status 127.0.0.2")  # handled after the noise
        # Traffic that changes nothing leaves no sign of being handled: a second for it.
        time.sleep(1)
        self.assertEqual(self.rows(), before)

        # Scan Devices: everything offline, then online again as it answers.
        self.sql("update Devices set State=0 where MAC='0C1105AABB03'")
        self.click(devices, "Scan Devices")
        wait_until(lambda: self.rows("select State from Devices order by MAC") == "1\n1\n1\n",
                   20, "the second scan")
        # A MAC full of path characters, in an answer to it, is stored as it came, and never
        # names a folder.
        self.assertIn("ok", self.devsim.command("malformed path-mac"))
        wait_until(lambda: "../../x|" in self.rows(), 20, "the odd MAC stored verbatim")

        self.desktop.run("wmctrl", "-i", "-c", devices)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(20)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    main()
