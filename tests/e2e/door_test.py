"""Opening a door as an operator does: from a tile's door icon and from the device list's Unlock,
the relay dialog offers the device's relays by name, relay 2 opens door 2 of the simulated door
(its account holding characters a URL or a shell would mangle), and a wrong password is told."""

import os
import subprocess
from urllib.parse import quote

from desktop import ConsoleTestCase, Simulator, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
GATE = "127.0.0.2"
PASSWORD = "p&ss w'rd;$(id)"
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


class Door(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.devsim = Simulator(
            self.program.path("tovan-devsim"),
            ["--no-video", "--device",
             f"ip={GATE},type=door,mac=0C:11:05:AA:BB:01,name=Gate,user=admin,"
             f"password={quote(PASSWORD, safe='')}"])
        # The relay columns as the console adds them at its first start, then the door.
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        self.sql(columns + ";insert into Devices(Type,IP,MAC,LocalName,IsShowView,UnlockUser,"
                 f"UnlockPassword,RelayNum,RelayA,RelayB) values(0,'{GATE}','0C1105AABB01',"
                 f"'Gate',1,'admin','{PASSWORD.replace(chr(39), chr(39) * 2)}','3','Front',"
                 "'Side')")

    def tearDown(self):
        self.devsim.close()
        super().tearDown()

    def open_relay_2(self, message):
        """In the relay dialog: relay 2 (Side), then the message it brings, then Cancel."""
        try:
            dialog = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20,
                                "the relay dialog")
        except AssertionError:
            self.screenshot("door-no-relay-dialog")
            print("\n".join(self.log.drain()[-15:]))
            raise
        self.click(dialog, "Side")
        self.assertTrue(self.log.wait_for(f"Message: {message}", 30), message)
        box = wait_until(lambda: self.desktop.find_window("^Merlix Tovan$"), 20, "the message")
        self.click(box, "OK")
        wait_until(lambda: self.desktop.find_window("^Merlix Tovan$") is None, 20, "it closed")
        self.assertTrue(self.desktop.find_window("^Unlock$"), "the dialog stays for more")
        self.click(dialog, "Cancel")
        wait_until(lambda: self.desktop.find_window("^Unlock$") is None, 20, "the dialog closed")

    def test_relay_2_opens_from_a_tile_and_from_the_device_list(self):
        self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")

        # The tile's door icon.
        self.click(window, "Open door")
        self.open_relay_2("Opening door successful.")
        self.assertEqual(self.devsim.line().strip(), f"door 2 opened at {GATE}")
        self.assertFalse(any(PASSWORD in line for line in self.log.drain()),
                         "the password stays out of the log")

        # A device that answers with a redirect opened nothing: the operator is told so.
        self.assertEqual(self.devsim.command(f"door redirect {GATE}").strip(), "ok door redirect 1")
        self.click(window, "Open door")
        self.open_relay_2("Opening door failed.")
        self.assertEqual(self.devsim.command(f"door normal {GATE}").strip(), "ok door normal 1")
        last = subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"),
                               "select HttpStatus, Failure from DoorLog order by ID desc limit 1"],
                              capture_output=True, text=True, check=True).stdout
        self.assertEqual(last, "302|The door answered HTTP 302 and did not open.\n")

        # The device list: the row, then Unlock, now with a wrong password stored: the device
        # refuses and the operator is told.
        self.sql("update Devices set UnlockPassword='wrong' where IP='127.0.0.2'")
        self.click(window, "Setting")
        listing = wait_until(lambda: self.desktop.find_window("^ Merlix Tovan"), 20,
                             "the device list")
        self.click(listing, "Gate", "table cell")
        self.click(listing, "Unlock")
        self.open_relay_2("Opening door failed.")
        self.desktop.run("xdotool", "key", "--window", listing, "Escape")


if __name__ == "__main__":
    main()
