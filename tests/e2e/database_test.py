"""The console upgrades the deployed database once, refuses to start without its database,
saying why (a missing folder, a damaged file, an installed console whose data folder cannot be
made), and keeps its windows working while another program holds the database."""

import os
import shutil
import subprocess
import sys

from desktop import ConsoleTestCase, Simulator, StagedProgram, main, wait_until
from peers import Baresip

MAIN_TITLE = "^Merlix Tovan V"
BOX_TITLE = "^Merlix Tovan$"
LIST_TITLE = "^ Merlix Tovan$"

# Another program writing to the database: it holds the write lock until its input ends.
HOLD_LOCK = ("import sqlite3, sys\n"
             "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
             "db.execute('BEGIN EXCLUSIVE')\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n"
             "db.execute('ROLLBACK')\n")


class Database(ConsoleTestCase):
    def schema(self):
        return subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), ".schema Devices"],
                              capture_output=True, text=True, check=True).stdout

    def run_once(self):
        process = self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("CVigilatoriaControl::Start: started."))
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(20)
        self.assertEqual(status, 0, output)

    def test_adds_the_relay_columns_at_the_first_start_only(self):
        self.assertNotIn("RelayA", self.schema())
        self.run_once()
        upgraded = self.schema()
        for column in ("RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"):
            self.assertIn(f"`{column}` CHAR(32) DEFAULT NULL", upgraded)
        altered = [l for l in self.log.drain() if "ExecuteSQL:ALTER TABLE Devices" in l]
        self.assertEqual(sum("ADD COLUMN `Relay" in l for l in altered), 5)
        self.assertEqual(len(altered), 6, altered)  # and the devices' extensions

        self.log.lines.clear()
        self.run_once()
        self.assertEqual(self.schema(), upgraded)
        self.assertFalse(any("ExecuteSQL" in line for line in self.log.drain()))

    def test_without_a_usable_database_it_says_why_and_ends(self):
        def remove_folder():
            shutil.rmtree(self.program.path("DB"))

        def damage_file():
            with open(self.program.path("DB/Tovan.db"), "wb") as f:
                f.write(b"x" * 4096)

        def block_data_folder():
            # Installed, with a file where the user's data folder should be.
            with open(self.program.path("per-user-data"), "w") as f:
                f.write("installed\n")
            with open(os.path.join(self.program.root, "data"), "w") as f:
                f.write("not a folder\n")
            return {"HOME": self.program.root,
                    "XDG_DATA_HOME": os.path.join(self.program.root, "data"),
                    "XDG_CONFIG_HOME": os.path.join(self.program.root, "config"),
                    "XDG_STATE_HOME": os.path.join(self.program.root, "state")}

        # The store's own text, then the file and what to do about it.
        for damage, message, hint in (
                (remove_folder, "SQLITE_CANTOPEN[14]: unable to open database file",
                 "DB/Tovan.db cannot be opened: check that its folder exists and that you may "
                 "write to it."),
                (damage_file, "UNKNOWN_ERROR[26]: file is not a database",
                 "DB/Tovan.db is damaged: restore it from a copy, or move it away to start "
                 "empty."),
                (block_data_folder, "SQLITE_CANTOPEN[14]: unable to open database file",
                 "data/merlix-tovan/DB is not writable (Not a directory): make it yours, or set "
                 "XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_STATE_HOME to folders you may write "
                 "to.")):
            with self.subTest(message):
                self.program.close()
                self.program = StagedProgram(self.stage)
                env = dict(self.desktop.env, **(damage() or {}))
                process = self.program.start(env)
                box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 30, "the box")
                self.assertTrue(self.log.wait_for(message))
                self.assertTrue(self.log.wait_for(hint))
                self.assertIsNone(self.desktop.find_window(MAIN_TITLE))
                self.assertIsNone(process.poll())  # waits for the operator
                # The box's only button, OK, takes Enter.
                self.desktop.run("xdotool", "windowactivate", "--sync", box)
                self.desktop.run("xdotool", "key", "--clearmodifiers", "Return")
                status, output = self.program.exit_status(20)
                self.assertNotEqual(status, 0, output)

    def test_a_database_held_by_another_program_freezes_no_window(self):
        self.run_once()  # upgraded, as any database that has been used
        database = self.program.path("DB/Tovan.db")
        # Left online by the last run; the start must mark it offline, however late.
        subprocess.run(["sqlite3", database,
                        "insert into Devices(MAC, IP, Type, State, LocalName) "
                        "values ('0C1105AABB09', '127.0.0.9', 0, 1, 'Left online')"], check=True)
        devsim = Simulator(self.program.path("tovan-devsim"),
                           ["--device", "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        self.addCleanup(devsim.close)
        holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, database],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.kill(), holder.wait()))
        self.assertEqual(holder.stdout.readline().strip(), "held")

        def states():
            return subprocess.run(["sqlite3", database,
                                   "select MAC, State from Devices order by MAC"],
                                  capture_output=True, text=True, check=True).stdout

        # While it is held, the main window comes up and Setting opens the device list, whose
        # scan waits for the database, busy.
        self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.click(window, "Setting")
        devices = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 30, "the device list")
        self.assertEqual(states(), "0C1105AABB09|1\n")
        self.find_widget(devices, "Busy: waiting for the device database…")
        self.screenshot("device-list-busy")

        # Released: the start's reset and the scan are done, nothing lost.
        holder.stdin.close()
        self.assertEqual(holder.wait(20), 0)
        holder.stdout.close()
        wait_until(lambda: states() == "0C1105AABB01|1\n0C1105AABB09|0\n", 60,
                   "the reset and the scan done after the lock")
        self.desktop.run("wmctrl", "-i", "-c", devices)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(20)
        self.assertEqual(status, 0, output)

    def hold_lock(self, database):
        holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, database],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (holder.kill(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def test_a_lock_held_by_another_program_holds_no_start_call_or_history(self):
        database = self.program.path("DB/Tovan.db")
        subprocess.run(["sqlite3", database,
                        "insert into Devices(MAC, IP, Type, LocalName, IsShowView) "
                        "values ('0C1105AABB01', '127.0.0.2', 0, 'Gate', 1)"], check=True)
        devsim = Simulator(self.program.path("tovan-devsim"),
                           ["--no-video", "--device",
                            "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        self.addCleanup(devsim.close)

        # A database the console has never upgraded, held from before the start: the main
        # window comes up at once, with a word about the lock.
        holder = self.hold_lock(database)
        env = dict(self.desktop.env, TOVAN_AUDIO_SINK="fakesink",
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true")
        self.program.start(env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 15, "the main window")
        self.assertTrue(self.log.wait_for(
            "Message: Another program is holding the device database", 10))
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the word")
        self.desktop.run("wmctrl", "-i", "-c", box)
        # Released: the start is finished.
        holder.stdin.close()
        self.assertTrue(self.log.wait_for("the database is free again; the start is finished", 20))
        wait_until(lambda: "RelayNum" in self.schema(), 10, "the upgrade")

        # Held again while the console writes (the door's status report waits on the lock): the
        # door's call still comes up at once, and so does the History, saying it waits.
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        holder = self.hold_lock(database)
        self.assertIn("ok", devsim.command("status all"))
        door = Baresip("127.0.0.2", "ausine,440")
        self.addCleanup(door.close)
        self.log.lines.clear()
        door.command("dial", "sip:console@127.0.0.1")
        self.assertTrue(self.log.wait_for("Call window: Gate:127.0.0.2 - (Door)", 10))
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 10, "the call window")
        self.desktop.run("xdotool", "windowactivate", "--sync", call)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "F6")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 20, "the call ended")
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "ctrl+h")  # History
        history = wait_until(lambda: self.desktop.find_window("^History$"), 10, "the History")
        self.assertTrue(self.log.wait_for("the missed calls are marked seen once it is free", 10))
        holder.stdin.close()
        self.assertTrue(self.log.wait_for("the missed calls are marked seen after", 70))
        self.desktop.run("wmctrl", "-i", "-c", history)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(60)
        self.assertEqual(status, 0, output)

    def test_a_database_of_a_newer_console_is_only_read(self):
        self.run_once()
        database = self.program.path("DB/Tovan.db")
        # A newer console wrote it: its layout, and a table this one does not know.
        subprocess.run(["sqlite3", database,
                        "insert into Devices(MAC, IP, Type, State, LocalName) "
                        "values ('0C1105AABB01', '127.0.0.2', 0, 1, 'Gate'); "
                        "create table Desks(Name text); PRAGMA user_version = 7"], check=True)
        self.log.lines.clear()
        self.program.start(self.desktop.env)
        self.assertTrue(self.log.wait_for(
            "Message: The device database " + database + " was written by a newer version of "
            "Merlix Tovan (layout 7; this version knows 4).", 20))
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the message")
        self.desktop.run("wmctrl", "-i", "-c", box)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 15, "the main window")
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)
        # Nothing was written into it: its version, and the door left as it was.
        self.assertEqual(self.query("PRAGMA user_version"), "7\n")
        self.assertEqual(self.query("select State from Devices"), "1\n")

    def test_a_database_folder_made_immutable_under_the_console_ends_nothing(self):
        self.run_once()
        folder = self.program.path("DB")
        devsim = Simulator(self.program.path("tovan-devsim"),
                           ["--device", "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        self.addCleanup(devsim.close)
        self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("CVigilatoriaControl::Start: started."))
        # The start's own write done: it comes before the first report a device sends is
        # handled, and this one, from a device the console never asked, changes nothing.
        self.assertIn("ok", devsim.command("status 127.0.0.2"))
        self.assertTrue(self.log.wait_for(
            "names device 0C1105AABB01, which this console did not ask for", 20))
        # Another program adds a device; then an administrator locks the folder and its files
        # while the console runs.
        subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"),
                        "insert into Devices(MAC, IP, Type, State, LocalName) "
                        "values ('0C1105AABB09', '127.0.0.9', 0, 0, 'Added')"], check=True)
        subprocess.run(["sync"], check=True)
        subprocess.run(["chattr", "-R", "+i", folder], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-R", "-i", folder], check=True)

        # The device list's opening scan finds the door and cannot store it: said, not fatal.
        self.click(window, "Setting")
        devices = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 30, "the device list")
        self.assertTrue(self.log.wait_for("the database is read-only until the console restarts",
                                          30))
        self.assertTrue(self.log.wait_for("nItemCount=1,Page:1/1"), "the list read on")
        self.assertTrue(self.log.wait_for("Message: 1 devices found could not be stored", 30))
        self.screenshot("immutable-folder")
        box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 20, "the message")
        self.desktop.run("wmctrl", "-i", "-c", box)
        self.desktop.run("wmctrl", "-i", "-c", devices)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(20)
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    main()
