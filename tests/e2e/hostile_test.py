"""What a stranger on the LAN can do with the device keys every copy shares. A host that reports
itself as a known door does not move it while the door still answers where it was (two hosts
claiming one MAC are reported to the operator); a door that really moved is followed, but its
unlock password goes to the new address only when the operator says so."""

import tempfile

from desktop import ConsoleTestCase, Simulator, main, wait_until
from peers import Baresip

MAIN_TITLE = "^Merlix Tovan V"
BOX_TITLE = "^Merlix Tovan$"
DOOR = "127.0.0.3"
STRANGER = "127.0.0.66"
MOVED = "127.0.0.67"
MAC = "0C:11:05:AA:BB:01"
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


class Hostile(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-hostile-")
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        self.sql(columns + ";insert into Devices(Type,IP,MAC,LocalName,UnlockUser,"
                 f"UnlockPassword,RelayNum,RelayA) values(0,'{DOOR}','0C1105AABB01','Gate',"
                 "'admin','123456','1','Front');"
                 "create table DeviceSeenAddress (MAC CHAR(20) PRIMARY KEY NOT NULL, "
                 "IP CHAR(16) NOT NULL);"
                 f"insert into DeviceSeenAddress values('0C1105AABB01','{DOOR}')")
        self.devsim = None
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        if self.devsim is not None:
            self.devsim.close()
        super().tearDown()

    def simulate(self, *devices):
        if self.devsim is not None:
            self.devsim.close()
        arguments = ["--no-video"]
        for device in devices:
            arguments += ["--device", device]
        self.devsim = Simulator(self.program.path("tovan-devsim"), arguments)

    def key(self, window, *keys):
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def stored_address(self):
        return self.query("select IP from Devices where MAC='0C1105AABB01'").strip()

    def test_a_forged_report_moves_no_door_and_a_move_asks_before_the_password(self):
        self.simulate(f"ip={DOOR},type=door,mac={MAC},name=Gate,user=admin,password=123456",
                      f"ip={STRANGER},type=door,mac={MAC},name=Gate,impostor=yes")
        self.program.start(dict(self.desktop.env, TOVAN_AUDIO_SINK="fakesink",
                                TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true"))
        wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("CVigilatoriaControl::Start: started.", 30))

        # The stranger reports the door at its own address: both are asked, both answer.
        self.assertIn("ok status 1", self.devsim.command(f"status {STRANGER}"))
        self.assertTrue(self.log.wait_for("both addresses are asked first", 10))
        self.assertTrue(self.log.wait_for(
            f"Message: Two hosts answer as the device Gate (0C1105AABB01): {DOOR} and "
            f"{STRANGER}.", 15))
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the warning")
        self.key(box, "Return")
        self.assertEqual(self.stored_address(), DOOR)

        # The door moves for real: silent where it was, answering at its new address.
        self.simulate(f"ip={MOVED},type=door,mac={MAC},name=Gate,user=admin,password=123456")
        self.assertIn("ok status 1", self.devsim.command("status all"))
        self.assertTrue(self.log.wait_for(f"moved from {DOOR} to {MOVED}: silent at the first", 15))
        self.assertEqual(self.stored_address(), MOVED)

        # It calls from there and is known; its password waits for the operator's word.
        door = Baresip(MOVED, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for(f"Call window: Gate:{MOVED} - (Door)", 10))
        self.key(call, "F7")
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        self.key(relay, "Return")
        question = (f"Message: Gate was at {DOOR} when you last saw it, and now answers at "
                    f"{MOVED}.")
        self.assertTrue(self.log.wait_for(question, 10))
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the question")
        self.key(box, "Escape")  # No
        self.assertTrue(self.log.wait_for("the operator kept the password", 10))

        self.key(relay, "Return")
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the question")
        self.key(box, "Return")  # Yes
        self.assertEqual(self.devsim.line().strip(), f"door 1 opened at {MOVED}")
        self.assertTrue(self.log.wait_for("Message: Opening door successful.", 15))
        self.assertEqual(
            self.query("select IP from DeviceSeenAddress where MAC='0C1105AABB01'").strip(),
            MOVED)


if __name__ == "__main__":
    main()
