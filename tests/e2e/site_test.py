"""The console on a site's LAN, as a new user meets it on a stock Debian PC: the host name maps to
127.0.1.1, no address is set anywhere, and the devices sit on hosts of their own behind a real
(virtual) network link. The scan finds them, a tile plays, a door phone that calls with an
extension as its SIP user is named and shown and its door opens, voice goes both ways, and the
console's own calls carry the address the device reaches. A PC with two network cards reaches
devices on the second.

The test runs in a network namespace of its own (it starts itself again under unshare), so the
links and the 10.77/10.78 addresses exist only there; nothing leaves the machine."""

import os
import signal
import subprocess
import tempfile
import time

from desktop import ConsoleTestCase, Simulator, main_in_own_network, wait_until
from peers import Answerer, Baresip, assert_tone, wait_talked, wav_finished

HERE = os.path.dirname(os.path.abspath(__file__))
LAN_SITE = os.path.join(HERE, "..", "..", "scripts", "lan-site.sh")
MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]
HOST_NAME = "guard-pc"


class Lan:
    """A LAN of devices behind a veth link from the console's PC (scripts/lan-site.sh)."""

    def __init__(self, link, pc, devices):
        self.namespace = int(subprocess.run(["bash", LAN_SITE, link, pc] + devices,
                                            capture_output=True, text=True,
                                            check=True).stdout.strip())

    def close(self):
        os.kill(self.namespace, signal.SIGTERM)


class Site(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-site-")
        self.played = os.path.join(self.folder, "played.wav")
        # Debian's installer writes this line: the host name is a loopback address.
        self.hosts = os.path.join(self.folder, "hosts")
        with open(self.hosts, "w") as f:
            f.write(f"127.0.0.1\tlocalhost\n127.0.1.1\t{HOST_NAME}\n")
        self.closing = []
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        self.sql(columns)

    def tearDown(self):
        for thing in reversed(self.closing):
            thing.close()
        super().tearDown()

    def keep(self, thing):
        self.closing.append(thing)
        return thing

    def start_console(self):
        """The console as a user starts it: no address anywhere, the PC's host name at
        127.0.1.1. Only the sound card is replaced, by a file and a tone."""
        env = dict(self.desktop.env,
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.played}")
        env.pop("TOVAN_LOCAL_ADDRESS", None)
        debian_pc = ["unshare", "--mount", "--uts", "--", "bash", "-c",
                     f'hostname {HOST_NAME} && mount --bind "$0" /etc/hosts && exec "$@"',
                     self.hosts]
        self.program.start(env, prefix=debian_pc)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        self.start_lines = list(self.log.drain())
        self.assertFalse([line for line in self.start_lines if "127.0.1.1" in line],
                         self.start_lines)
        return window

    def open_device_list(self, window):
        """Setting opens the device list, which scans as it opens."""
        self.click(window, "Setting")
        return wait_until(lambda: self.desktop.find_window(LIST_TITLE), 20, "the device list")

    def seen(self, text, times):
        """Waits until the log has said text so many times."""
        wait_until(lambda: sum(text in line for line in self.log.drain()) >= times, 30,
                   f"{text!r} {times} times in the log")

    def online(self):
        return self.sql("select LocalName from Devices where State = 1 order by ID").split()

    def assert_call_from(self, answerer, address):
        """The console's INVITE names the address the device reaches it at, everywhere."""
        invite = answerer.invite
        escaped = address.replace(".", r"\.")
        for line in (rf"Via: SIP/2\.0/UDP {escaped}[;:]", rf"Contact: <sip:{escaped}[>:]",
                     rf"From: <sip:{escaped}>", rf"c=IN IP4 {escaped}\r\n"):
            self.assertRegex(invite, line)
        wait_until(lambda: answerer.rtp_packets > 20, 20, "the console's voice at the device")
        self.assertEqual(answerer.rtp_sources, {address})

    def test_a_new_user_scans_watches_answers_opens_and_calls(self):
        lan = self.keep(Lan("lan0", "10.77.0.1/24",
                            ["10.77.0.2", "10.77.0.3", "10.77.0.4", "10.77.0.9"]))
        self.devsim = self.keep(Simulator(
            self.program.path("tovan-devsim"),
            ["--interface", "10.77.0.2", "--console", "10.77.0.1", "--video-size", "320x240",
             "--device", "ip=10.77.0.2,type=door,mac=0C:11:05:AA:BB:02,name=Front",
             "--device", "ip=10.77.0.3,type=door,mac=0C:11:05:AA:BB:03,name=Gate",
             "--device", "ip=10.77.0.4,type=indoor,mac=0C:11:05:AA:BB:04,name=Hall"],
            namespace=lan.namespace))
        # The operator had stored the gate (watched, with its door account) and the hall.
        self.sql("insert into Devices(Type,IP,MAC,LocalName,IsShowView,UnlockUser,UnlockPassword,"
                 "RelayNum,RelayA) values(0,'10.77.0.3','0C1105AABB03','Gate',1,'admin','123456',"
                 "'1','Front');"
                 "insert into Devices(Type,IP,MAC,LocalName) values(1,'10.77.0.4','0C1105AABB04',"
                 "'Hall')")
        window = self.start_console()
        self.assertTrue([line for line in self.start_lines if "local address 10.77.0.1" in line],
                        self.start_lines)
        self.assertTrue(self.log.wait_for("CVlcPlayer: first picture", 30), "the gate's tile")

        listing = self.open_device_list(window)
        wait_until(lambda: self.online() == ["Gate", "Hall", "Front"], 20, "three devices online")

        # The gate's door phone calls with its extension as its SIP user.
        door = self.keep(Baresip("10.77.0.3", "ausine,440", user="101", namespace=lan.namespace))
        door.command("dial", "sip:console@10.77.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for("remote_username=101", 10))
        self.assertTrue(self.log.wait_for("Call window: Gate:10.77.0.3 - (Door)", 10))
        self.seen("CVlcPlayer: first picture", 2)  # the tile's, then the call window's
        self.screenshot("site-call-incoming")

        self.click(call, "Answer")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        wait_talked(self.played, 4)
        self.click(call, "Unlock")
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        self.click(relay, "Front")  # the one relay
        self.assertTrue(self.log.wait_for("Message: Opening door successful.", 30))
        self.assertEqual(self.devsim.line().strip(), "door 1 opened at 10.77.0.3")
        box = wait_until(lambda: self.desktop.find_window("^Merlix Tovan$"), 20, "the message")
        self.click(box, "OK")
        self.click(relay, "Cancel")
        wait_until(lambda: self.desktop.find_window("^Unlock$") is None, 20, "the relay closed")
        self.click(call, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        door.close()
        self.closing.remove(door)
        wait_until(lambda: wav_finished(self.played), 10, "the output's file closed")
        assert_tone(self, self.played, 440, "the door's voice at the console")
        self.assertIsNotNone(door.heard_file(), os.listdir(door.folder))
        assert_tone(self, door.heard_file(), 1000, "the console's voice at the door")

        # A third host whose SIP user claims to be the gate: shown by that claim alone, with no
        # picture and no Unlock, so it cannot open the gate's door.
        forger = self.keep(Baresip("10.77.0.9", "ausine,440", user="10.77.0.3",
                                   namespace=lan.namespace))
        forger.command("dial", "sip:console@10.77.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the forged call")
        shown = "Call window: Unknown caller 10.77.0.9, says \u201c10.77.0.3\u201d (no stored device)"
        wait_until(lambda: shown in self.log.drain(), 10, "the forged caller shown")
        since = self.log.drain().index(shown)
        self.assertTrue(self.shows(call, "HangUp"))
        self.assertFalse(self.shows(call, "Unlock"), "Unlock shows for a forged caller")
        self.desktop.run("xdotool", "windowactivate", "--sync", call)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "F7")  # Unlock's key opens nothing
        self.screenshot("site-call-forged")
        self.click(call, "HangUp")  # which turns a ringing caller away
        wait_until(lambda: forger.saw("CALL_CLOSED"), 20, "the forged call ended")
        self.assertIsNone(self.desktop.find_window("^Unlock$"))
        after = self.log.drain()[since:]
        self.assertFalse([line for line in after if "VLC Started" in line], after)
        forger.close()
        self.closing.remove(forger)

        # The operator calls the hall from the device list.
        hall = self.keep(Answerer("10.77.0.4", talk_seconds=30, namespace=lan.namespace))
        self.click(listing, "Hall", "table cell")
        self.click(listing, "Call")
        self.assertTrue(hall.invited.wait(20), "the INVITE reached the hall")
        self.seen("call establish:", 2)
        self.assert_call_from(hall, "10.77.0.1")

    def test_a_pc_with_two_network_cards_reaches_devices_on_the_second(self):
        office = self.keep(Lan("lan0", "10.77.0.1/24", ["10.77.0.2"]))
        annex = self.keep(Lan("lan1", "10.78.0.1/24", ["10.78.0.2", "10.78.0.3"]))
        # The first card carries the default route, as an office network would.
        subprocess.run(["ip", "route", "add", "default", "via", "10.77.0.2"], check=True)
        del office
        self.keep(Simulator(
            self.program.path("tovan-devsim"),
            ["--interface", "10.78.0.2", "--console", "10.78.0.1", "--no-video",
             "--device", "ip=10.78.0.2,type=door,mac=0C:11:05:AA:CC:02,name=Annex gate"],
            namespace=annex.namespace))
        self.sql("insert into Devices(Type,IP,MAC,LocalName) values(1,'10.78.0.3','0C1105AACC03',"
                 "'Annex hall')")
        phone = self.keep(Answerer("10.78.0.3", talk_seconds=30, namespace=annex.namespace))
        window = self.start_console()
        listing = self.open_device_list(window)
        wait_until(lambda: "Annex" in self.sql("select LocalName from Devices where State = 1"),
                   20, "the annex gate found through the second card")

        self.click(listing, "Annex hall", "table cell")
        self.click(listing, "Call")
        self.assertTrue(phone.invited.wait(20), "the INVITE reached the annex")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        self.assert_call_from(phone, "10.78.0.1")

        # The annex loses power mid-call and the operator closes the console: its windows go
        # at once and it ends in a moment, not after the SIP transaction's 32 s.
        phone.vanish()
        self.desktop.run("wmctrl", "-i", "-c", listing)
        wait_until(lambda: self.desktop.find_window(LIST_TITLE) is None, 10, "the list closed")
        self.desktop.run("wmctrl", "-i", "-c", window)
        box = wait_until(lambda: self.desktop.find_window("^Confirmation$"), 20,
                         "the question: end the call?")
        closed = time.monotonic()
        self.click(box, "Yes")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 5, "the call window gone")
        status, output = self.program.exit_status(30)
        seconds = time.monotonic() - closed
        print(f"closed during a call with a vanished device: ended after {seconds:.2f} s")
        self.assertEqual(status, 0, output[-2000:])
        self.assertLess(seconds, 10, "the exit waited for the vanished device")


if __name__ == "__main__":
    main_in_own_network()
