"""What a guard meets every day, driven by the keys a guard presses. A ringing call stays above the
console's own windows when the main window is clicked, and F5 and Esc there answer and end it.
A call ended by closing the console, or by the desktop ending it, keeps its one history row. A
door that does not open says why: a wrong password, a silent door and an address where nothing
listens each give their own words. Calls come on by themselves once another program lets go of
the SIP port."""

import os
import signal
import socket
import tempfile

from desktop import ConsoleTestCase, Simulator, main, wait_until
from peers import Baresip

MAIN_TITLE = "^Merlix Tovan V"
BOX_TITLE = "^Merlix Tovan$"
DOOR = "127.0.0.3"     # baresip and the simulated door share the address
NOBODY = "127.0.0.4"   # a stored door where nothing serves the door-open request
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


class Guard(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-guard-")
        self.devsim = Simulator(self.program.path("tovan-devsim"),
                                ["--no-video", "--device",
                                 f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Gate,"
                                 "user=admin,password=123456"])
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        # The gate's stored password is wrong; the side door's address serves no door request.
        self.sql(columns + ";insert into Devices(Type,IP,MAC,LocalName,UnlockUser,"
                 f"UnlockPassword,RelayNum,RelayA) values(0,'{DOOR}','0C1105AABB01','Gate',"
                 "'admin','654321','1','Front'),"
                 f"(0,'{NOBODY}','0C1105AABB02','Side','admin','123456','1','Side')")
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.devsim.close()
        super().tearDown()

    def start_console(self, wait_for_window=True):
        env = dict(self.desktop.env,
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.folder}/played.wav")
        self.program.start(env)
        if not wait_for_window:
            return None
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        return window

    def dial(self, address):
        door = Baresip(address, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        return door, wait_until(lambda: self.desktop.find_window("^Call$"), 20,
                                "the call window")

    def key(self, window, *keys):
        """Keys pressed in a window, as a guard does after clicking into it."""
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def stacking(self):
        """The console's windows, lowest first, as the window manager stacks them."""
        out = self.desktop.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
        return [int(value.strip(","), 16) for value in out.split("#", 1)[1].split()]

    def assert_above(self, upper, lower):
        order = self.stacking()
        self.assertGreater(order.index(int(upper)), order.index(int(lower)), order)
        state = self.desktop.run("xwininfo", "-id", upper).stdout
        self.assertIn("IsViewable", state, "on screen")

    def test_a_ringing_call_stays_above_the_main_window_and_its_keys_work_there(self):
        window = self.start_console()
        door, call = self.dial(DOOR)
        # The guard clicks into the main window: it comes forward, yet not over the call.
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "windowraise", window)
        wait_until(lambda: self.desktop.run("xdotool", "getactivewindow").stdout.strip() == window,
                   10, "the main window active")
        self.assert_above(call, window)
        self.screenshot("guard-call-above-main")
        # Nor does the title bar's minimise button put it out of sight.
        self.desktop.run("xdotool", "windowminimize", call)
        self.assertTrue(self.log.wait_for("a call's window stays in sight", 10))
        wait_until(lambda: "IsViewable" in self.desktop.run("xwininfo", "-id", call).stdout, 10,
                   "the call window back on screen")
        self.assert_above(call, window)

        self.key(window, "F5")
        self.assertTrue(self.log.wait_for("call establish:", 20), "F5 in the main window answered")
        self.assert_above(call, window)
        self.key(window, "Escape")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "Esc in the main window ended the call")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")

    def test_a_call_ended_with_the_console_keeps_its_row(self):
        # Closed from its window while the call rings: Yes ends both.
        window = self.start_console()
        self.dial(DOOR)
        self.desktop.run("wmctrl", "-i", "-c", window)
        box = wait_until(lambda: self.desktop.find_window("^Confirmation$"), 20, "the question")
        self.key(box, "Return")  # Yes
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)
        self.assertEqual(self.query("select Result, Reason, TalkSeconds from CallLog"),
                         "refused|The console was closed|0\n")

        # Ended by the desktop (logging out) while the call is talked.
        self.peers.pop().close()
        self.start_console()
        _, call = self.dial(DOOR)
        self.key(call, "F5")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        self.program.process.send_signal(signal.SIGTERM)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)
        rows = self.query("select Result, Reason, Picture from CallLog order by ID").splitlines()
        self.assertEqual(len(rows), 2, rows)
        self.assertTrue(rows[1].startswith("answered|The console was closed|"), rows)
        # Every picture taken belongs to a row.
        pictures = self.query("select Picture || char(10) || AnswerPicture from CallLog")
        folder = self.program.path("Devices/0C1105AABB01/Snapshots")
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            self.assertIn(name, pictures)

    def open_first_relay(self, call, expected):
        """F7 in the call window, Enter on its first relay, and the message that follows."""
        self.key(call, "F7")
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        self.key(relay, "Return")
        self.assertTrue(self.log.wait_for(expected, 30), expected)
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 20, "the message")
        self.assert_above(box, call)  # in sight, not behind the call it answers
        self.key(box, "Return")
        wait_until(lambda: self.desktop.find_window(BOX_TITLE) is None, 10, "the message closed")
        return relay

    def test_a_door_that_does_not_open_says_why(self):
        self.start_console()
        door, call = self.dial(DOOR)
        relay = self.open_first_relay(
            call, "The door refused the user name or password: check them in the device editor.")
        self.assertIn("ok", self.devsim.command(f"door silent {DOOR}"))
        self.key(relay, "Return")  # the same relay again: the door now keeps silent
        self.assertTrue(self.log.wait_for("The door did not answer within 10 s.", 30))
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 20, "the message")
        self.key(box, "Return")
        self.key(relay, "Escape")
        self.key(call, "Escape")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended")

        _, call = self.dial(NOBODY)
        self.open_first_relay(call, f"Nothing answers at {NOBODY}: check the address")
        self.key(call, "Escape")

        # History's Doors tab reads the same words.
        failures = self.query("select Failure from DoorLog order by ID").splitlines()
        self.assertEqual(failures, [
            "The door refused the user name or password: check them in the device editor.",
            "The door did not answer within 10 s.",
            f"Nothing answers at {NOBODY}: check the address, and that the door is on and "
            "connected."])

    def test_calls_come_on_once_another_program_lets_go_of_the_sip_port(self):
        holders = []
        for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
            holder = socket.socket(socket.AF_INET, kind)
            holder.bind(("0.0.0.0", 5060))
            holders.append(holder)
        self.start_console(wait_for_window=False)
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 30, "the calls-off message")
        self.assertTrue(self.log.wait_for(
            "Message: Calls are off: another program holds the SIP port 5060.", 10))
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.screenshot("guard-calls-off")
        self.key(box, "Return")

        for holder in holders:
            holder.close()
        self.assertTrue(self.log.wait_for("the SIP port 5060 is free again: calls are on", 20))
        _, call = self.dial(DOOR)
        self.key(window, "F5")
        self.assertTrue(self.log.wait_for("call establish:", 20), "the call was answered")
        self.key(call, "Escape")


if __name__ == "__main__":
    main()
