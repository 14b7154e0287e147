"""Calls as an operator makes them. A door device (baresip at the door's address) calls: the call
window shows it, the ring plays, Answer brings both voices through, Unlock opens the door and
HangUp ends the call at both ends; a second caller meanwhile is refused. Then the operator calls
a device from the device list: it answers, later hangs up, and the window says so and goes.
Each call and door request is kept in the history, with the caller's pictures; a door that
gives up ringing is a missed call whose picture is the door's own. Closing the console while a
call rings or is talked asks first: No keeps both, Yes ends the call with the console, and a call
that ends meanwhile takes the question with it."""

import os
import subprocess
import tempfile

from desktop import ConsoleTestCase, Simulator, main, wait_until
from peers import Answerer, Baresip, assert_tone, wait_talked, wav_finished, wav_seconds

MAIN_TITLE = "^Merlix Tovan V"
DOOR = "127.0.0.3"      # baresip and the simulated door share the address
SECOND = "127.0.0.6"    # a second caller
ANSWERER = "127.0.0.4"  # a device that answers the console's call by hand-built SIP
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


class Calls(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-call-")
        self.played = os.path.join(self.folder, "played.wav")
        self.devsim = Simulator(self.program.path("tovan-devsim"),
                                ["--video-size", "320x240", "--device",
                                 f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        self.sql(columns + ";insert into Devices(Type,IP,MAC,LocalName,IsShowView,UnlockUser,"
                 f"UnlockPassword,RelayNum,RelayA) values(0,'{DOOR}','0C1105AABB01','Gate',1,"
                 "'admin','123456','1','Front');"
                 f"insert into Devices(Type,IP,MAC,LocalName) values(1,'{ANSWERER}',"
                 "'0C1105AABB02','Hall')")
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.devsim.close()
        super().tearDown()

    def assert_door_picture(self, relative):
        """The JPEG is the simulated door's moving test picture at its size, not a black frame."""
        path = self.program.path(relative)
        self.assertTrue(os.path.isfile(path), relative)
        shape = subprocess.run(["identify", "-format", "%w %h %[fx:standard_deviation]", path],
                               capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(shape[:2], ["320", "240"])
        self.assertGreater(float(shape[2]), 0.05, "a picture with something in it")

    def rtsp_sessions(self, device):
        """The console's RTSP connections to the device."""
        listed = subprocess.run(["ss", "-Htn", "state", "established", "dst", f"{device}:554"],
                                capture_output=True, text=True, check=True).stdout
        return len(listed.splitlines())

    def start_console(self):
        env = dict(self.desktop.env,
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.played}")
        self.program.start(env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        return window

    def test_a_door_calls_is_answered_opens_and_is_hung_up(self):
        self.start_console()
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for(f"remote_username={DOOR}", 10))
        # The ring plays on the output while the call waits.
        wait_until(lambda: os.path.exists(self.played) and os.path.getsize(self.played) > 20000,
                   10, "the ring on the output")
        self.find_widget(call, "Answer")
        self.screenshot("call-incoming")
        # The tile and the call window show the door from one RTSP session: a door serves few.
        wait_until(lambda: sum("CVlcPlayer: first picture" in line
                               for line in self.log.drain()) >= 2, 30,
                   "the door's picture in the tile and the call window")
        self.assertEqual(self.rtsp_sessions(DOOR), 1)

        # A second caller meanwhile is refused; the first call goes on.
        second = Baresip(SECOND, "ausine,700")
        self.peers.append(second)
        second.command("dial", "sip:console@127.0.0.1")
        wait_until(lambda: second.saw("CALL_CLOSED"), 20, "the second caller refused")
        self.assertTrue(self.desktop.find_window("^Call$"))

        self.click(call, "Answer")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        wait_talked(self.played, 4)
        self.screenshot("call-talking")

        self.click(call, "Unlock")
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        self.click(relay, "Front")  # the one relay
        self.assertTrue(self.log.wait_for("Message: Opening door successful.", 30))
        self.assertEqual(self.devsim.line().strip(), f"door 1 opened at {DOOR}")
        box = wait_until(lambda: self.desktop.find_window("^Merlix Tovan$"), 20, "the message")
        self.click(box, "OK")
        self.click(relay, "Cancel")
        wait_until(lambda: self.desktop.find_window("^Unlock$") is None, 20, "the relay closed")

        self.click(call, "HangUp")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        door.close()
        self.peers.remove(door)
        # Both voices came through: the door's 440 Hz to the console's output, the console's
        # 1 kHz to what the door heard.
        # A loaded machine may break the sound up; the tone still stands far above the rest.
        wait_until(lambda: wav_finished(self.played), 10, "the output's file closed")
        played = [line for line in self.log.drain() if "voice played" in line]
        assert_tone(self, self.played, 440, f"{played}")
        heard = door.heard_file()
        self.assertIsNotNone(heard, os.listdir(door.folder))
        assert_tone(self, heard, 1000, "")

        # The history: the answered call with its pictures and talk time, the caller turned
        # away as missed, and the door opened from the call window.
        calls = wait_until(lambda: (r := self.query(
            "select DeviceName, Direction, Result, Reason, TalkSeconds >= 3, Picture, "
            "AnswerPicture from CallLog order by ID")).count("\n") == 2 and r, 30, "two rows")
        second_row, first_row = calls.splitlines()
        self.assertEqual(second_row, f"{SECOND}|in|missed|Busy: another call is on|0||")
        name, direction, result, reason, talked, picture, answer_picture = first_row.split("|")
        self.assertEqual((name, direction, result, reason, talked), ("Gate", "in", "answered",
                                                                    "", "1"))
        self.assert_door_picture(picture)
        self.assert_door_picture(answer_picture)
        # Each row is its call's, keyed by the SIP Call-ID the door and the stranger sent.
        self.assertEqual(self.query("select count(distinct CallId), count(*) from CallLog"),
                         "2|2\n")
        self.assertEqual(self.query("select DeviceMAC, Relay, RelayName, Place, Result, HttpStatus "
                                    "from DoorLog"),
                         "0C1105AABB01|1|Front|call window|opened|200\n")

    def test_closing_the_console_during_a_call_asks_first(self):
        window = self.start_console()
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")

        # While the call rings, No keeps both the call and the console.
        self.desktop.run("wmctrl", "-i", "-c", window)
        box = wait_until(lambda: self.desktop.find_window("^Confirmation$"), 20, "the question")
        self.assertTrue(self.log.wait_for(
            "Message: A call is in progress. End the call and close Merlix Tovan?", 10))
        self.screenshot("call-close-question")
        self.click(box, "NO")
        wait_until(lambda: self.desktop.find_window("^Confirmation$") is None, 10,
                   "the question answered")
        self.assertTrue(self.log.wait_for("closing refused, the call goes on.", 10))
        self.assertIsNone(self.program.process.poll(), "the console runs on")
        self.assertEqual(self.desktop.find_window(MAIN_TITLE), window)
        self.assertTrue(self.desktop.find_window("^Call$"), "the call rings on")
        self.assertFalse(door.saw("CALL_CLOSED"))

        # While it is talked, Yes ends the call and the console.
        self.click(call, "Answer")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        self.desktop.run("wmctrl", "-i", "-c", window)
        box = wait_until(lambda: self.desktop.find_window("^Confirmation$"), 20, "the question")
        self.click(box, "Yes")
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        # The one call that rang is one row, ended with the console.
        self.assertEqual(self.query("select Result, Reason from CallLog"),
                         "answered|The console was closed\n")

    def test_a_call_that_ends_while_closing_is_asked_lets_the_console_close(self):
        window = self.start_console()
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.desktop.run("wmctrl", "-i", "-c", window)
        wait_until(lambda: self.desktop.find_window("^Confirmation$"), 20, "the question")
        # The door gives up before the operator answers: the question was about that call, so
        # it goes, and the console closes as asked.
        door.command("hangup")
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)
        self.assertTrue(self.log.wait_for(
            "the call ended while closing was asked; closing goes on.", 5))
        self.assertEqual(self.query("select Result from CallLog"), "missed\n")

    def test_a_door_that_gives_up_ringing_is_a_missed_call(self):
        window = self.start_console()
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        wait_until(lambda: wav_seconds(self.played) >= 5, 20, "five seconds of ringing")
        door.command("hangup")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 20, "the window gone")
        row = wait_until(lambda: self.query(
            "select DeviceName, Direction, Result, RingSeconds >= 4, TalkSeconds, Picture, Seen "
            "from CallLog"), 30, "the missed call's row")
        name, direction, result, rang, talked, picture, seen = row.strip().split("|")
        self.assertEqual((name, direction, result, rang, talked, seen),
                         ("Gate", "in", "missed", "1", "0", "0"))
        self.assertTrue(picture.startswith("Devices/0C1105AABB01/Snapshots/"), picture)
        self.assert_door_picture(picture)
        # The door plays in a tile: its picture is cut from there, at the stream's own size.
        self.assertTrue(self.log.wait_for(picture + " cut from the screen.", 5))

        # The missed call waits for the operator: a badge of 1 on History, and the count in the
        # title while the window is minimised.
        self.find_widget(window, "1 missed call")  # the badge, at its next look at the store
        self.screenshot("history-badge")
        self.desktop.run("xdotool", "windowminimize", "--sync", window)
        wait_until(lambda: self.desktop.run("xdotool", "search", "--name",
                                            r"^Merlix Tovan V.* \(1 missed call\)$").stdout,
                   10, "the count in the minimised window's title")
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        wait_until(lambda: "missed" not in self.desktop.run(
            "xdotool", "getwindowname", window).stdout, 10, "the plain title again")

        # History shows the call, and opening it clears the badge.
        self.click(window, "History")
        history = wait_until(lambda: self.desktop.find_window("^History$"), 20, "the History")
        self.find_widget(history, "Gate (127.0.0.3)", "table cell")
        self.screenshot("history-missed-call")
        self.assertEqual(self.query("select Seen from CallLog"), "1\n")
        self.desktop.run("wmctrl", "-i", "-c", history)
        wait_until(lambda: self.desktop.find_window("^History$") is None, 10, "History closed")

    def test_the_console_calls_from_the_device_list_and_the_device_hangs_up(self):
        answerer = Answerer(ANSWERER, talk_seconds=3)
        self.peers.append(answerer)
        window = self.start_console()
        self.click(window, "Setting")
        listing = wait_until(lambda: self.desktop.find_window("^ Merlix Tovan"), 20,
                             "the device list")
        self.click(listing, "Hall", "table cell")
        self.click(listing, "Call")
        self.assertTrue(answerer.invited.wait(20), "the INVITE reached the device")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        # The device hangs up: "Finished" for a few seconds, then the window goes.
        self.assertTrue(self.log.wait_for("call finish:", 20))
        self.screenshot("call-finished")
        self.assertTrue(self.desktop.find_window("^Call$"), "Finished is shown a while")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")
        self.assertTrue(answerer.bye_answered.wait(5))
        del call


if __name__ == "__main__":
    main()
