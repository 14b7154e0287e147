"""A desk set to a site's shared device list on PostgreSQL ([DATABASE] Url in system.ini), with a
real server from Debian's packages run for the test as an unprivileged user on a high port: the
device list's scan stores the devices on the server; a misspelt setting or a refused login ends
the start with one message naming the server and the cause, and the password shows nowhere."""

import os
import shutil
import subprocess
import tempfile

from desktop import ConsoleTestCase, Simulator, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
BOX_TITLE = "^Merlix Tovan$"
BIN = "/usr/lib/postgresql/15/bin/"
PASSWORD = "door-s3cret"
PORT = 55432


class PgServer:
    """A throwaway server in a folder of its own, run as nobody (it will not run as root), on
    the address given; hosts names the network its desks log in from, when not this PC."""

    def __init__(self, address="127.0.0.1", hosts=None):
        self.folder = tempfile.mkdtemp(prefix="tovan-pg-")
        self.address = address
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        os.mkdir(self.data)
        shutil.chown(self.data, "nobody", "nogroup")
        self.server(BIN + "initdb", "-D", self.data, "--no-sync", "-U", "postgres",
                    "--auth-local=trust", "--auth-host=scram-sha-256")
        if hosts:
            # The line a site adds to pg_hba.conf for its desks.
            with open(os.path.join(self.data, "pg_hba.conf"), "a") as f:
                f.write(f"host tovan tovan {hosts} scram-sha-256\n")
        self.start()
        self.psql("postgres", f"create role tovan login password '{PASSWORD}'")
        self.psql("postgres", "create database tovan owner tovan")

    def start(self):
        self.server(BIN + "pg_ctl", "-D", self.data, "-w", "-l", self.data + "/server.log", "-o",
                    f"-p {PORT} -k {self.data} -c listen_addresses={self.address} -c fsync=off",
                    "start")

    def stop(self):
        """Stopped as an administrator stops it: the desks' connections end at once."""
        self.server(BIN + "pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def server(self, *command):
        return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               *command], cwd=self.folder, check=True, capture_output=True,
                              text=True).stdout

    def psql(self, database, sql):
        return self.server(BIN + "psql", "-X", "-A", "-t", "-h", self.data, "-p", str(PORT),
                           "-U", "postgres", "-d", database, "-c", sql)

    def close(self):
        subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        BIN + "pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop"],
                       cwd=self.folder, capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


class SharedStore(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.pg = PgServer()
        self.addCleanup(self.pg.close)
        # The operator's own home, where libpq finds the password.
        self.home = tempfile.mkdtemp(prefix="tovan-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(self.desktop.env, HOME=self.home)

    def set_url(self, url, password=PASSWORD):
        self.program.set_setting("DATABASE", "Url", url)
        pgpass = os.path.join(self.home, ".pgpass")
        with open(pgpass, "w") as f:
            f.write(f"127.0.0.1:{PORT}:*:tovan:{password}\n")
        os.chmod(pgpass, 0o600)

    def test_a_scan_stores_the_devices_on_the_server(self):
        devsim = Simulator(self.program.path("tovan-devsim"), [
            "--device", "ip=127.0.0.2,type=door,mac=0C:11:05:AA:BB:01,name=Gate",
            "--device", "ip=127.0.0.3,type=indoor,mac=0C:11:05:AA:BB:02,name=Flat 12"])
        self.addCleanup(devsim.close)
        url = f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3"
        self.set_url(url)
        self.program.start(self.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for(f"the shared device list on {url}, as desk", 10))
        self.click(window, "Setting")
        devices = wait_until(lambda: self.desktop.find_window(LIST_TITLE), 30, "the device list")
        found = "0C1105AABB01|Gate|1\n0C1105AABB02|Flat 12|1\n"
        wait_until(lambda: self.pg.psql("tovan", "select MAC, LocalName, State from Devices "
                                        "order by MAC") == found, 20, "two devices on the server")
        # Nothing went to the desk's own file.
        self.assertEqual(subprocess.run(
            ["sqlite3", self.program.path("DB/Tovan.db"), "select count(*) from Devices"],
            capture_output=True, text=True).stdout, "0\n")
        self.desktop.run("wmctrl", "-i", "-c", devices)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)

    def test_a_door_another_desk_adds_and_renames_shows_in_the_tiles(self):
        self.set_url(f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3")
        self.program.start(self.env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("listening to the shared store", 10))
        # Another desk adds a door to the tiles, then renames it.
        self.pg.psql("tovan", "insert into Devices (Type, IP, MAC, LocalName, IsShowView) "
                     "values (0, '127.0.0.2', '0C1105AABB01', 'Gate', 1)")
        wait_until(lambda: "Gate" in self.find_widget(window, "Call", "push button")
                   ["description"], 10, "the door's tile")
        self.pg.psql("tovan", "update Devices set LocalName = 'Front gate' where "
                     "MAC = '0C1105AABB01'")
        wait_until(lambda: "Front gate" in self.find_widget(window, "Call", "push button")
                   ["description"], 10, "the tile's new name")
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)

    def copy(self):
        done = subprocess.run(["./tovan", "--copy-to-shared-store"], cwd=self.program.folder,
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_moving_a_desk_copies_its_list_and_history_once(self):
        self.set_url(f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3")
        local = self.program.path("DB/Tovan.db")
        subprocess.run(["sqlite3", local, "insert into Devices(MAC, IP, Type, State, LocalName) "
                        "values ('0C1105AABB01', '127.0.0.2', 0, 0, 'Gate'), "
                        "('0C1105AABB02', '127.0.0.3', 1, 0, 'Flat 12')"], check=True)
        self.assertIn(": 2 devices (0 already there), 0 calls (0 already there), 0 door "
                      "openings (0 already there).", self.copy())
        # The desk's history, as it was written before the move.
        subprocess.run(["sqlite3", local,
                        "insert into CallLog(StartUtc, DeviceMAC, DeviceIP, DeviceName, Direction, "
                        "Result, CallId) values ('2026-12-01T10:00:00Z', '0C1105AABB01', "
                        "'127.0.0.2', 'Gate', 'in', 'answered', 'abc@127.0.0.2'), "
                        "('2026-12-01T11:00:00Z', '0C1105AABB01', '127.0.0.2', 'Gate', 'in', "
                        "'missed', null); insert into DoorLog(TimeUtc, DeviceMAC, DeviceIP, "
                        "DeviceName, Relay, Place, Result) values ('2026-12-01T10:01:00Z', "
                        "'0C1105AABB01', '127.0.0.2', 'Gate', 1, 'tile', 'opened')"], check=True)
        self.assertIn(": 0 devices (2 already there), 2 calls (0 already there), 1 door "
                      "openings (0 already there).", self.copy())
        self.assertIn(": 0 devices (2 already there), 0 calls (2 already there), 0 door "
                      "openings (1 already there).", self.copy())
        self.assertEqual(self.pg.psql("tovan", "select count(*) from Devices"), "2\n")
        self.assertEqual(self.pg.psql("tovan", "select CallId from CallLog order by StartUtc"),
                         "abc@127.0.0.2\ncopied-2@" + self.pg.psql(
                             "tovan", "select Desk from CallLog limit 1").strip() + "\n")
        self.assertEqual(self.pg.psql("tovan", "select Place, Result from DoorLog"),
                         "tile|opened\n")

    def test_each_desk_logs_in_as_a_role_of_its_own(self):
        """The site's roles as the README makes them: the owner makes the tables with
        --upgrade-shared-store, a desk logs in as its own role and its seen mark starts at its
        first start, and a desk that logs in as another desk's role is told so."""
        self.pg.psql("postgres", "create role tovan_desk nologin")
        self.pg.psql("postgres", "create role gatehouse login password 'gate-pw' in role "
                     "tovan_desk")
        pgpass = os.path.join(self.home, ".pgpass")
        with open(pgpass, "w") as f:
            f.write(f"127.0.0.1:{PORT}:*:tovan:{PASSWORD}\n"
                    f"127.0.0.1:{PORT}:*:gatehouse:gate-pw\n")
        os.chmod(pgpass, 0o600)
        done = subprocess.run(
            ["./tovan", "--upgrade-shared-store",
             f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3"],
            cwd=self.program.folder, env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("is at layout", done.stdout)
        self.assertIn("Desks of the group tovan_desk: gatehouse.", done.stdout)
        self.program.set_setting(
            "DATABASE", "Url", f"postgresql://gatehouse@127.0.0.1:{PORT}/tovan?connect_timeout=3")
        for desk in ("gatehouse", "reception"):
            with self.subTest(desk=desk):
                self.log.lines.clear()
                self.program.set_setting("SIP", "Desk", desk)
                self.program.start(self.env)
                window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30,
                                    "the main window")
                self.assertTrue(self.log.wait_for(f", as desk {desk}.", 10))
                if desk == "reception":
                    self.assertTrue(self.log.wait_for(
                        'Message: This desk is named "reception" ([SIP] Desk, else the host '
                        'name), but it logs in to the shared device list as "gatehouse"', 10))
                    box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10,
                                     "the message")
                    self.desktop.run("wmctrl", "-i", "-c", box)
                else:
                    self.assertFalse([line for line in self.log.drain() if "JoinSite" in line])
                self.desktop.run("wmctrl", "-i", "-c", window)
                status, output = self.program.exit_status(30)
                self.assertEqual(status, 0, output)
        self.assertEqual(self.pg.psql("tovan", "select Desk from DeskSeen"), "gatehouse\n")

    def test_a_desk_whose_clock_is_wrong_keeps_to_the_sites_time_and_settings(self):
        """A desk two days ahead that would keep one day of history removes nothing of the
        site's, writes nothing in its own time, and says its clock is off."""
        linked = subprocess.run(["ldd", self.program.path("tovan")], capture_output=True,
                                text=True).stdout
        if "libasan" in linked or "libtsan" in linked:
            self.skipTest("libfaketime and a sanitizer's runtime do not run in one process")
        url = f"postgresql://tovan@127.0.0.1:{PORT}/tovan?connect_timeout=3"
        self.set_url(url)
        done = subprocess.run(["./tovan", "--upgrade-shared-store", url], cwd=self.program.folder,
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The site keeps 90 days (the README's way to set it); its history is of the last hours.
        self.pg.psql("tovan", "insert into SiteSetting values ('MaxAgeDays', '90'), "
                     "('MaxMegabytes', '1024')")
        self.pg.psql("tovan", "insert into CallLog (StartUtc, Direction, Result, CallId) select "
                     "to_char(now() at time zone 'UTC' - make_interval(hours => n), "
                     "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), 'in', 'answered', 'call-' || n "
                     "from generate_series(1, 30) n")
        self.program.set_setting("HISTORY", "MaxAgeDays", "1")
        # The PC's clock two days ahead (libfaketime in the process itself, so the program keeps
        # its own process, which the screen reader finds).
        self.program.start(self.env, prefix=[
            "env", "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
            "FAKETIME=+2d"])
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for(
            "PruneHistory: 0 old rows removed (the site keeps 90 days, 1024 MiB).", 20))
        self.assertTrue(self.log.wait_for(
            "ServerClock: this PC's clock is 2 days ahead of the site server", 5))
        wait_until(lambda: self.shows(window, "this PC's clock is 2 days ahead of the site "
                                      "server"), 10, "the clock's notice")
        self.assertEqual(self.pg.psql("tovan", "select count(*) from CallLog"), "30\n")
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output)

    def test_a_misspelt_setting_or_a_refused_login_says_why(self):
        cases = [
            (f"postgresql://tovan@127.0.0.1:{PORT}/tovan?sslmod=require", PASSWORD,
             f"Message: The setting [DATABASE] Url=postgresql://tovan@127.0.0.1:{PORT}/tovan?"
             "sslmod=require cannot be used: invalid URI query parameter: \"sslmod\""),
            (f"postgresql://tovan@127.0.0.1:{PORT}/tovan", "not-the-password",
             f"Message: The shared device list on postgresql://tovan@127.0.0.1:{PORT}/tovan "
             "cannot be opened:"),
            (f"postgresql://tovan:{PASSWORD}@127.0.0.1:{PORT}/nosuch", "",
             f"Message: The shared device list on postgresql://tovan:***@127.0.0.1:{PORT}/nosuch "
             "cannot be opened:"),
            # No server, and no copy of its list yet to work from.
            ("postgresql://tovan@127.0.0.1:1/tovan?connect_timeout=2", PASSWORD,
             "This desk has no copy of the list to work from meanwhile"),
        ]
        for url, password, message in cases:
            with self.subTest(url=url):
                self.log.lines.clear()
                self.set_url(url, password)
                self.program.start(self.env)
                self.assertTrue(self.log.wait_for(message, 20), url)
                box = wait_until(lambda: self.desktop.find_window(BOX_TITLE), 10, "the message")
                self.desktop.run("wmctrl", "-i", "-c", box)
                status, output = self.program.exit_status(30)
                self.assertEqual(status, 1, output)
                logged = "\n".join(self.log.drain())
                self.assertNotIn("not-the-password", logged)
                self.assertNotIn(PASSWORD, logged)


if __name__ == "__main__":
    main()
