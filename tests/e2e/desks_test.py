"""Two desks of a site on one shared device list, each on a PC of its own: the gatehouse on the
devices' LAN, the reception on another subnet, which the scan's multicast does not reach, both
routed to the site's PostgreSQL server (Debian's, run for the test as an unprivileged user). A
scan at the gatehouse lists the devices online at the reception; a door renamed at the reception
is renamed in the gatehouse's tile; a call answered at the gatehouse is one row in both desks'
History, marked answered there. With the server stopped for 30 s, both desks keep their tiles,
calls and doors from their copies and say so in the main window; once it is back every row made
meanwhile is there, once.

The test runs in a network namespace of its own (it starts itself again under unshare), which is
the site's router and server host; each PC and the devices' LAN is a namespace joined to it by a
veth link. The 10.77 addresses exist only there: nothing leaves the machine."""

import os
import shutil
import subprocess
import tempfile
import time

from desktop import (ConsoleTestCase, Simulator, StagedProgram, main_in_own_network,
                     wait_until)
from kamailio import Kamailio
from peers import Baresip
from shared_store_test import PASSWORD, PORT, PgServer

MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"
BOX_TITLE = "^Merlix Tovan$"
EDITOR_TITLE = "^Modify Device$"
SERVER = "10.77.0.1"
GATEHOUSE = "10.77.0.11"
RECEPTION = "10.77.2.2"
GATE = "10.77.0.21"
HALL = "10.77.0.22"
URL = f"postgresql://tovan@{SERVER}:{PORT}/tovan?connect_timeout=3"


def sh(*command):
    subprocess.run(command, check=True)


class Host:
    """A PC or a LAN of the site: a network namespace with one link to the router (this test's
    own namespace), on its bridge or on a subnet of its own."""

    def __init__(self, name, addresses, gateway, bridge=None, router=None):
        self.holder = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        own = os.readlink("/proc/self/ns/net")
        wait_until(lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") != own, 5,
                   "the namespace")
        self.pid = self.holder.pid
        link = "v" + name
        sh("ip", "link", "add", link, "type", "veth", "peer", "name", "lan", "netns",
           str(self.pid))
        if bridge:
            sh("ip", "link", "set", link, "master", bridge)
        else:
            sh("ip", "addr", "add", router, "dev", link)
        sh("ip", "link", "set", link, "up")
        inside = ["ip link set lo up", "ip link set lan up"]
        inside += [f"ip addr add {address} dev lan" for address in addresses]
        inside += [f"ip route add default via {gateway}", "ip route add 224.0.0.0/4 dev lan"]
        sh("nsenter", f"--net=/proc/{self.pid}/ns/net", "bash", "-e", "-c", "; ".join(inside))

    def command(self, command):
        return ["nsenter", f"--net=/proc/{self.pid}/ns/net", "--"] + command

    def close(self):
        self.holder.kill()
        self.holder.wait()


class Desk:
    """A console on a PC of its own: its host name names the desk, its home holds the server's
    password as libpq reads it, its log is its file."""

    def __init__(self, test, stage, host, name):
        self.test, self.host, self.name = test, host, name
        self.program = StagedProgram(stage)
        self.home = tempfile.mkdtemp(prefix=f"tovan-{name}-")
        with open(os.path.join(self.home, ".pgpass"), "w") as f:
            f.write(f"{SERVER}:{PORT}:*:tovan:{PASSWORD}\n")
        os.chmod(os.path.join(self.home, ".pgpass"), 0o600)
        self.program.set_setting("DATABASE", "Url", URL)
        self.played = os.path.join(self.home, "played.wav")
        self.window = None

    def use_sip_server(self, server, password):
        """The site's SIP server, as the desk's installer sets it: its address, and the desk's
        password in a file of the user's alone."""
        password_file = os.path.join(self.home, "sip-password")
        with open(password_file, "w") as f:
            f.write(password + "\n")
        os.chmod(password_file, 0o600)
        self.program.set_setting("SIP", "Server", server)
        self.program.set_setting("SIP", "PasswordFile", password_file)

    def start(self):
        """As on a stock Debian PC: its host name at 127.0.1.1, no address set anywhere. Only
        the sound card is replaced, by a tone and a file."""
        env = dict(self.test.desktop.env, HOME=self.home,
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.played}")
        env.pop("TOVAN_LOCAL_ADDRESS", None)
        hosts = os.path.join(self.home, "hosts")
        with open(hosts, "w") as f:
            f.write(f"127.0.0.1\tlocalhost\n127.0.1.1\t{self.name}\n")
        pc = self.host.command(["unshare", "--mount", "--uts", "--", "bash", "-c",
                                'hostname "$0" && mount --bind "$1" /etc/hosts && shift && '
                                'exec "$@"', self.name, hosts])
        self.program.start(env, prefix=pc)
        self.window = self.find_window(MAIN_TITLE, "the main window", 30)

    def find_window(self, title, what, seconds=20):
        return wait_until(lambda: self.test.desktop.find_window(title, self.program.process.pid),
                          seconds, f"{what} at the {self.name}")

    def logged(self, text, seconds=20):
        wait_until(lambda: text in self.program.read("log/tovan.log"), seconds,
                   f"{text!r} in the {self.name}'s log")

    def find(self, window, name, role=None, seconds=10):
        return self.test.find_widget(window, name, role, seconds, program=self.program)

    def shows(self, window, name, role=None):
        return self.test.shows(window, name, role, program=self.program)

    def click(self, window, name, role=None, double=False):
        self.test.click(window, name, role, double, program=self.program)

    def tile_label(self):
        return self.find(self.window, "Call", "push button")["description"]

    def history_shows(self, text):
        """History, from the main window: whether it shows a cell of that text; closed again."""
        self.click(self.window, "History")
        history = self.find_window("^History$", "the History")
        try:
            self.find(history, text, "table cell")
        finally:
            self.test.desktop.run("wmctrl", "-i", "-c", history)
            wait_until(lambda: self.test.desktop.find_window(
                "^History$", self.program.process.pid) is None, 10, "the History closed")

    def close(self):
        try:
            if self.window and self.program.process.poll() is None:
                self.test.desktop.run("wmctrl", "-i", "-c", self.window)
                status, output = self.program.exit_status(30)
                self.test.assertEqual(status, 0, output[-2000:])
        finally:
            # What the desk logged, for a failure's reader.
            print(f"--- the {self.name}'s log, last lines:")
            print("\n".join(self.program.read("log/tovan.log").splitlines()[-25:]))
            self.program.close()
            shutil.rmtree(self.home, ignore_errors=True)


class Desks(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.closing = []
        # The router: the devices' LAN and the gatehouse on a bridge, the reception routed.
        sh("ip", "link", "add", "site", "type", "bridge")
        sh("ip", "addr", "add", f"{SERVER}/24", "dev", "site")
        sh("ip", "link", "set", "site", "up")
        sh("sysctl", "-q", "-w", "net.ipv4.ip_forward=1")
        self.lan = self.keep(Host("lan", [f"{GATE}/24", f"{HALL}/24"], SERVER, bridge="site"))
        gatehouse = self.keep(Host("gh", [f"{GATEHOUSE}/24"], SERVER, bridge="site"))
        reception = self.keep(Host("rc", [f"{RECEPTION}/24"], "10.77.2.1",
                                   router="10.77.2.1/24"))
        self.pg = self.keep(PgServer(SERVER, hosts="10.77.0.0/16"))
        self.a = self.keep(Desk(self, self.stage, gatehouse, "gatehouse"))
        self.b = self.keep(Desk(self, self.stage, reception, "reception"))
        self.devsim = self.keep(Simulator(
            self.program.path("tovan-devsim"),
            ["--interface", GATE, "--console", GATEHOUSE, "--video-size", "320x240",
             "--device", f"ip={GATE},type=door,mac=0C:11:05:AA:BB:21,name=Gate",
             "--device", f"ip={HALL},type=indoor,mac=0C:11:05:AA:BB:22,name=Hall"],
            namespace=self.lan.pid))

    def tearDown(self):
        failures = []
        for thing in reversed(self.closing):
            try:
                thing.close()
            except Exception as error:  # the rest are closed all the same
                failures.append(error)
        subprocess.run(["ip", "link", "del", "site"], check=False)
        super().tearDown()
        if failures:
            raise failures[0]

    def keep(self, thing):
        self.closing.append(thing)
        return thing

    def online(self):
        return self.pg.psql("tovan", "select LocalName from Devices where State = 1 "
                                     "order by LocalName").split("\n")[:-1]

    def notice_at(self, desk, since):
        """The main window's notice, for a server away since the moment given (or a minute
        later, should the clock turn meanwhile)."""
        minutes = {time.strftime("%H:%M", time.localtime(since + d)) for d in (0, 60)}
        return any(desk.shows(desk.window, f"shared device list unreachable since {m}; "
                              "working from the copy", "label") for m in minutes)

    def answered_call(self, desk, caller):
        """The door calls the desk, which answers, talks and hangs up."""
        door = Baresip(GATE, "ausine,440", namespace=self.lan.pid)
        try:
            door.command("dial", f"sip:console@{GATEHOUSE}")
            call = desk.find_window("^Call$", "the call window")
            desk.logged(f"Call window: {caller}:{GATE}")
            desk.click(call, "Answer")
            wait_until(lambda: door.saw("CALL_ESTABLISHED"), 20, "the call answered")
            desk.click(call, "HangUp")
            wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        finally:
            door.close()

    def open_door_from_tile(self, desk):
        desk.click(desk.window, "Open door")
        relays = desk.find_window("^Unlock$", "the relay dialog")
        desk.click(relays, "Front")
        box = desk.find_window(BOX_TITLE, "the door's message")
        desk.find(box, "Opening door successful.", "label")
        desk.click(box, "OK")
        desk.click(relays, "Cancel")
        self.assertEqual(self.devsim.line().strip(), f"door 1 opened at {GATE}")

    def test_two_desks_share_the_list_and_history_and_outlast_the_server(self):
        self.a.start()
        wait_until(lambda: self.pg.psql("tovan", "select count(*) from TovanLayout") == "1\n",
                   20, "the layout on the server")
        # The site had stored its gate, watched in the tiles, with its door account.
        self.pg.psql("tovan", "insert into Devices (Type, IP, MAC, LocalName, IsShowView, "
                     "UnlockUser, UnlockPassword, RelayNum, RelayA) values (0, "
                     f"'{GATE}', '0C1105AABB21', 'Gate', 1, 'admin', '123456', '1', 'Front')")
        self.b.start()
        for desk in (self.a, self.b):
            wait_until(lambda: "Gate" in desk.tile_label(), 20, f"the gate's tile at {desk.name}")
            desk.logged("CVlcPlayer: first picture")

        # The gatehouse scans; the reception, whose own scan reaches no device, lists them
        # online all the same, and its scan turns none offline.
        self.a.click(self.a.window, "Setting")
        list_a = self.a.find_window(LIST_TITLE, "the device list")
        wait_until(lambda: self.online() == ["Gate", "Hall"], 20, "both devices online")
        self.b.click(self.b.window, "Setting")
        list_b = self.b.find_window(LIST_TITLE, "the device list")
        self.b.click(list_b, "Connect", "radio button")
        self.b.find(list_b, "Hall", "table cell")
        self.b.find(list_b, GATE, "table cell")
        self.b.logged("the scan's time for answers is over.")
        self.assertEqual(self.online(), ["Gate", "Hall"])

        # The reception renames the gate; the gatehouse's tile follows.
        self.b.click(list_b, GATE, "table cell", double=True)
        editor = self.b.find_window(EDITOR_TITLE, "the editor")
        self.b.click(editor, "Location")
        self.desktop.run("xdotool", "key", "--window", editor, "ctrl+a")
        self.desktop.run("xdotool", "type", "--window", editor, "Front gate")
        self.b.click(editor, "OK")
        wait_until(lambda: "Front gate" in self.a.tile_label(), 10, "the renamed tile")
        for desk, listing in ((self.a, list_a), (self.b, list_b)):
            self.desktop.run("wmctrl", "-i", "-c", listing)

        # A call answered at the gatehouse: one row, in both desks' History.
        self.answered_call(self.a, "Front gate")
        wait_until(lambda: self.pg.psql("tovan", "select Result, Desk from CallLog") ==
                   "answered|gatehouse\n", 10, "the call's row")
        for desk in (self.a, self.b):
            desk.history_shows("Answered at gatehouse")

        # The server stops for 30 s. Both desks say so, and keep working from their copies.
        self.pg.stop()
        stopped = time.time()
        for desk in (self.a, self.b):
            wait_until(lambda: self.notice_at(desk, stopped), 15, f"the notice at {desk.name}")
            self.assertIn("Front gate", desk.tile_label())
        self.answered_call(self.a, "Front gate")
        self.open_door_from_tile(self.b)
        time.sleep(max(0.0, 30 - (time.time() - stopped)))  # the outage the site lives through
        self.pg.start()
        for desk in (self.a, self.b):
            wait_until(lambda: not self.notice_at(desk, stopped), 40,
                       f"the notice gone at {desk.name}")
        wait_until(lambda: self.pg.psql(
            "tovan", "select count(*), count(distinct CallId) from CallLog") == "2|2\n", 10,
            "the call kept at the gatehouse")
        self.assertEqual(self.pg.psql("tovan", "select Desk, Place, Result from DoorLog"),
                         "reception|tile|opened\n")
        for desk in (self.a, self.b):
            self.assertEqual(subprocess.run(
                ["sqlite3", desk.program.path("DB/SharedCopy.db"),
                 "select (select count(*) from CallLog) + (select count(*) from DoorLog)"],
                capture_output=True, text=True, check=True).stdout, "0\n")

    def calls_rung(self, desk):
        return desk.program.read("log/tovan.log").count("Call window: ")

    def test_the_group_rings_every_desk_on_duty_and_one_answers(self):
        """Through the site's SIP server (the site kit's Kamailio on the router): each desk,
        nothing forced, registers from the address that reaches the server. The door calls the
        group from its extension: both desks ring with its stored name, the gatehouse answers and
        the reception stops ringing, with no missed call; the gatehouse passes the call on to
        the reception, which answers it. Off duty, the reception is not rung. A server that crashed
        and started again still rings both desks."""
        kamailio = self.keep(Kamailio(SERVER, {"gatehouse": "gh-s3cret", "reception": "rc-s3cret"},
                                      pg=self.pg))
        self.a.use_sip_server(kamailio.server, "gh-s3cret")
        self.b.use_sip_server(kamailio.server, "rc-s3cret")
        self.a.start()
        wait_until(lambda: self.pg.psql("tovan", "select count(*) from TovanLayout") == "1\n",
                   20, "the layout on the server")
        # The gate, as a scan stored it: it calls through the server from its extension.
        self.pg.psql("tovan", "insert into Devices (Type, IP, MAC, LocalName, Extension) values "
                     f"(0, '{GATE}', '0C1105AABB21', 'Gate', '101')")
        self.b.start()
        for desk in (self.a, self.b):
            desk.find(desk.window, f"On duty: registered as {desk.name} and guard", "label", 30)

        door = self.keep(Baresip(GATE, "ausine,440", user="101", namespace=self.lan.pid))
        door.command("dial", f"sip:guard@{kamailio.server}")
        rung = {desk.name: desk.find_window("^Call$", "the door ringing") for desk in
                (self.a, self.b)}
        for desk in (self.a, self.b):
            desk.logged(f"Call window: Gate:{GATE} - (Door)")
        self.a.click(rung["gatehouse"], "Answer")
        answered = time.monotonic()
        self.b.logged("answered elsewhere")
        print(f"the reception stopped ringing {time.monotonic() - answered:.2f} s after the "
              "answer at the gatehouse")
        wait_until(lambda: door.saw("CALL_ESTABLISHED"), 20, "the call answered")
        wait_until(lambda: self.desktop.find_window("^Call$", self.b.program.process.pid)
                   is None, 10, "the reception no longer ringing")

        # The gatehouse passes the call on to the reception, which sees who passed it on.
        self.a.click(rung["gatehouse"], "Transfer")
        transfer = self.a.find_window("^Transfer$", "the desks on duty")
        self.a.click(transfer, "reception")
        passed = self.b.find_window("^Call$", "the call passed on")
        self.b.find(passed, "Passed on by gatehouse", "label")
        self.b.logged(f"Call window: Gate:{GATE} - (Door)")
        self.b.click(passed, "Answer")
        wait_until(lambda: door.saw("CALL_ESTABLISHED", 2), 20, "the door talking to the reception")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the gatehouse's leg ended")
        self.b.click(passed, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED", 2), 20, "the call ended at the door")
        wait_until(lambda: self.pg.psql(
            "tovan", "select Result, Desk, PassedTo, PassedBy from CallLog order by ID") ==
            "answered|gatehouse|reception|\nanswered|reception||gatehouse\n", 10,
            "both legs' rows")
        self.assertEqual(self.pg.psql(
            "tovan", "select count(*) from CallLog b join CallLog a on b.PassedFrom = a.CallId"),
            "1\n")
        self.b.history_shows("Answered at gatehouse, passed on to reception")
        self.b.history_shows("Answered at reception, passed on by gatehouse")
        self.assertFalse(self.b.shows(self.b.window, "1 missed call"))

        # Off duty, the reception is not rung; the gatehouse is.
        self.b.click(self.b.window, "On duty", "check box")
        self.b.find(self.b.window, "Off duty: registered as reception", "label", 20)
        before = self.calls_rung(self.b)
        door.command("dial", f"sip:guard@{kamailio.server}")
        self.a.logged(f"Call window: Gate:{GATE} - (Door)")
        call = self.a.find_window("^Call$", "the door ringing")
        self.a.click(call, "Answer")
        wait_until(lambda: door.saw("CALL_ESTABLISHED", 3), 20, "the gatehouse answering")
        self.a.click(call, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED", 3), 20, "the call ended at the door")
        self.assertEqual(self.calls_rung(self.b), before)

        # Back on duty; the server crashes and is started again. Both desks are rung all the
        # same, from the registrations it kept on PostgreSQL.
        self.b.click(self.b.window, "On duty", "check box")
        self.b.find(self.b.window, "On duty: registered as reception and guard", "label", 20)
        kamailio.kill()
        kamailio.start()
        before = {desk.name: self.calls_rung(desk) for desk in (self.a, self.b)}
        door.command("dial", f"sip:guard@{kamailio.server}")
        for desk in (self.a, self.b):
            wait_until(lambda: self.calls_rung(desk) > before[desk.name], 20,
                       f"the {desk.name} rung after the restart")
        door.command("hangup")
        wait_until(lambda: door.saw("CALL_CLOSED", 4), 20, "the door gave up")
        for desk in (self.a, self.b):
            desk.find(desk.window, f"On duty: registered as {desk.name} and guard", "label", 20)
            wait_until(lambda: self.desktop.find_window("^Call$", desk.program.process.pid)
                       is None, 10, f"the call over at the {desk.name}")
        # A plain call from the gate later is not taken for the one passed on.
        self.assertEqual(self.b.program.read("log/tovan.log").count("passed on by gatehouse"), 1)


if __name__ == "__main__":
    main_in_own_network()
