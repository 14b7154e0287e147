"""What a stranger on the LAN can do with the device keys every copy shares. A host that reports
itself as a known door does not move it while the door still answers where it was (two hosts
claiming one MAC are reported to the operator); a door that really moved is followed, but its
unlock password goes to the new address only when the operator says so. A stranger that calls
thousands of times keeps no door out, fills no History, and hands back the memory it took."""

import random
import socket
import tempfile
import time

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

    @staticmethod
    def invite(n):
        tag = f"{random.getrandbits(48):x}{n}"
        sdp = (f"v=0\r\no=gate 1 1 IN IP4 {STRANGER}\r\ns=-\r\nc=IN IP4 {STRANGER}\r\n"
               "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
        return (f"INVITE sip:console@127.0.0.1 SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP {STRANGER}:5060;branch=z9hG4bK{tag}\r\n"
                "Max-Forwards: 70\r\n"
                f'From: "Gate" <sip:Gate@{STRANGER}>;tag={tag}\r\n'
                "To: <sip:console@127.0.0.1>\r\n"
                f"Call-ID: {tag}@{STRANGER}\r\n"
                "CSeq: 1 INVITE\r\n"
                f"Contact: <sip:Gate@{STRANGER}:5060>\r\n"
                "Content-Type: application/sdp\r\n"
                f"Content-Length: {len(sdp)}\r\n\r\n{sdp}").encode()

    def door_rings_and_is_refused(self, door):
        self.log.lines.clear()
        door.command("dial", "sip:console@127.0.0.1")
        self.assertTrue(self.log.wait_for(f"Call window: Gate:{DOOR} - (Door)", 30))
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 10, "the call window")
        door.events = ""
        self.key(call, "F6")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the door's call ended")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 20, "the call window gone")

    def test_a_stranger_calling_thousands_of_times_keeps_no_door_out(self):
        self.program.start(dict(self.desktop.env, TOVAN_AUDIO_SINK="fakesink",
                                TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true"))
        wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        self.door_rings_and_is_refused(door)

        # 20,000 calls from one stranger, as fast as it can send them; its first one rings.
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind((STRANGER, 5060))
        stranger.setblocking(False)
        for n in range(20000):
            while True:
                try:
                    stranger.sendto(self.invite(n), ("127.0.0.1", 5060))
                    break
                except BlockingIOError:
                    time.sleep(0.001)
            if n % 200 == 0:
                try:
                    while stranger.recv(65536):
                        pass  # its answers: read so the loopback keeps moving
                except BlockingIOError:
                    pass

        # The door calls meanwhile: it rings, and the stranger is the one turned away.
        self.door_rings_and_is_refused(door)
        self.assertTrue(self.log.wait_for("is turned away: the stored device", 5))

        # The stranger's calls are two rows, the refused ones counted in one.
        counted = f"select sum(Attempts) from CallLog where DeviceIP='{STRANGER}'"
        # Most of the flood is lost on the way (the loopback's buffers overflow); hundreds
        # arrive, each a refused call.
        wait_until(lambda: int(self.query(counted) or 0) > 100, 20, "the stranger's count")
        rows = self.query(f"select Result, Reason, Attempts from CallLog where "
                          f"DeviceIP='{STRANGER}' order by ID")
        self.assertEqual(len(rows.splitlines()), 2, rows)
        self.assertEqual(self.query(f"select count(*) from CallLog where DeviceIP='{DOOR}'"),
                         "2\n")

        # Once the flood has drained, the memory it took is handed back (how much: the soak
        # run's figures).
        stranger.close()
        self.assertTrue(self.log.wait_for("a burst of calls is over", 60))

if __name__ == "__main__":
    main()
