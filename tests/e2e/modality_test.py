"""The call window is never blocked. The operator is in the middle of the device editor with one of
its error messages open when a door calls: the call window comes up on top of them, Enter
answers (voice both ways), Esc hangs up, and the editor and its message are still there and
work afterwards. The same with the relay dialog busy on a door that answers slowly. The
viewer's picture fills its maximised window."""

import os
import subprocess
import tempfile

from desktop import ConsoleTestCase, Simulator, main, wait_until
from peers import Baresip, assert_tone, wait_talked, wav_finished

MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
EDITOR_TITLE = "^Create Device$"
BOX_TITLE = "^Merlix Tovan$"
DOOR = "127.0.0.3"
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


class Modality(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-modality-")
        self.played = os.path.join(self.folder, "played.wav")
        self.devsim = Simulator(self.program.path("tovan-devsim"),
                                ["--video-size", "320x240", "--device",
                                 f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"),
                        columns + ";insert into Devices(Type,IP,MAC,LocalName,IsShowView,"
                        "UnlockUser,UnlockPassword,RelayNum,RelayA) "
                        f"values(0,'{DOOR}','0C1105AABB01','Gate',1,'admin','123456','1',"
                        "'Front')"], check=True)
        self.set_layout(4)
        self.door = None

    def set_layout(self, tiles):
        """The layout the console starts with, as the operator last chose it; one saved in the
        staged folder by an earlier run is replaced."""
        self.program.set_setting("GENERAL", "ViewCount", str(tiles))

    def tearDown(self):
        if self.door is not None:
            self.door.close()
        self.devsim.close()
        super().tearDown()

    def start_console(self):
        env = dict(self.desktop.env,
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.played}")
        self.program.start(env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        return window

    def topmost(self):
        """The window the window manager stacks highest."""
        out = self.desktop.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
        return int(out.split()[-1].strip(","), 16)

    def key(self, window, *keys):
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def test_a_call_is_answered_and_ended_by_keyboard_over_the_editor_and_its_message(self):
        window = self.start_console()
        self.click(window, "Setting")
        listing = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 20, "the device list")
        self.click(listing, "Create")
        editor = wait_until(lambda: self.desktop.find_window(EDITOR_TITLE), 20, "the editor")
        self.click(editor, "OK")  # with nothing filled in: an error message
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 20, "the editor's message")
        self.screenshot("modality-editor-message")

        door = self.answer_and_hang_up_by_keyboard()
        wait_until(lambda: wav_finished(self.played), 10, "the output's file closed")
        assert_tone(self, self.played, 440, "the door's voice at the console")
        self.assertIsNotNone(door.heard_file(), os.listdir(door.folder))
        assert_tone(self, door.heard_file(), 1000, "the console's voice at the door")

        # The editor and its message waited, and work.
        self.assertEqual(self.desktop.find_window(BOX_TITLE), box)
        self.click(box, "OK")
        wait_until(lambda: self.desktop.find_window(BOX_TITLE) is None, 10, "the message closed")
        self.click(editor, "Cancel")
        wait_until(lambda: self.desktop.find_window(EDITOR_TITLE) is None, 10, "the editor closed")
        self.assertTrue(self.desktop.find_window(LIST_TITLE))

    def answer_and_hang_up_by_keyboard(self):
        """A door calls; the call window comes up on top, Enter answers, Esc hangs up. The door
        (baresip, ended) is returned for what it heard."""
        self.door = Baresip(DOOR, "ausine,440")
        self.door.command("dial", "sip:console@127.0.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        wait_until(lambda: self.topmost() == int(call), 10, "the call window on top")
        self.screenshot("modality-call-on-top")
        self.key(call, "Return")
        self.assertTrue(self.log.wait_for("call establish:", 20), "Enter answered")
        wait_talked(self.played, 4)
        self.key(call, "Escape")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")
        wait_until(lambda: self.door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        door, self.door = self.door, None
        door.close()
        return door

    def test_a_call_is_answered_while_the_relay_dialog_waits_on_a_slow_door(self):
        window = self.start_console()
        self.assertIn("ok", self.devsim.command(f"door slow {DOOR} 8000"))
        self.click(window, "Open door")  # the first tile's
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        self.click(relay, "Front")  # the door takes its time to answer

        self.answer_and_hang_up_by_keyboard()

        # The door's answer still reaches the operator, and the dialog closes as usual.
        self.assertTrue(self.log.wait_for("Message: Opening door successful.", 30))
        self.assertEqual(self.devsim.line().strip(), f"door 1 opened at {DOOR}")
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 20, "the message")
        self.click(box, "OK")
        self.click(relay, "Cancel")
        wait_until(lambda: self.desktop.find_window("^Unlock$") is None, 20, "the relay closed")

    def test_the_viewer_picture_fills_its_maximised_window(self):
        window = self.start_console()
        self.assertTrue(self.log.wait_for("CVlcPlayer: first picture", 30), "the tile plays")
        self.click(window, "View alone")  # the first tile's
        viewer = wait_until(lambda: self.desktop.find_window("^View$"), 20, "the viewer")
        wait_until(lambda: self.desktop.window_geometry(viewer)[2] > self.desktop.width - 20, 20,
                   "the maximised viewer")
        shot = os.path.join(self.folder, "viewer.png")

        def bottom_rows():
            """The mean colour of the bottom rows of the window."""
            self.desktop.run("import", "-window", viewer, shot)
            rows = subprocess.run(["convert", shot, "-gravity", "South", "-crop", "100%x5+0+0",
                                   "-format",
                                   "%[fx:mean.r*255],%[fx:mean.g*255],%[fx:mean.b*255]", "info:"],
                                  capture_output=True, text=True, check=True).stdout
            return rows, [float(v) for v in rows.split(",")]

        def picture_fills():
            # Neither a band of the background colour under the picture, nor the black of a
            # picture still fitted to the window's size before it was maximised.
            _, (red, green, blue) = bottom_rows()
            background = abs(red - 41) < 8 and abs(green - 147) < 8 and abs(blue - 161) < 8
            return not background and max(red, green, blue) > 10

        try:
            wait_until(picture_fills, 20, "the picture in the bottom rows")
        except AssertionError:
            self.fail(f"the bottom rows are not picture: {bottom_rows()[0]}")


if __name__ == "__main__":
    main()
