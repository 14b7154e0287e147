"""A desk on duty at the site's SIP server (the site kit's Kamailio, started for the test as an
unprivileged user): it registers its own user and its group, shows so in the main window, and
rings when a door calls the group; off duty it stays registered but the group no longer rings
it. Going off duty while the group's call rings ends the ring here at once, leaves the call to
the other desk, and keeps no row here. A desk that closes is off duty at once, at the SIP server
and in the shared store. A wrong password, or a password file others may read, is one clear
line in the main window; the password shows nowhere."""

import os
import shutil
import tempfile

from desktop import ConsoleTestCase, main, wait_until
from kamailio import Kamailio
from peers import Baresip
from shared_store_test import PASSWORD as PG_PASSWORD, PORT as PG_PORT, PgServer

MAIN_TITLE = "^Merlix Tovan V"
PASSWORD = "door-s3cret"


class DeskAtASite(ConsoleTestCase):
    """The desk gatehouse with its password file, at the site's SIP server, which start() makes
    unless the test made it first; the tests are those of the classes built on it."""

    desks = {"gatehouse": PASSWORD}  # the server's accounts: user and password

    def setUp(self):
        super().setUp()
        self.kamailio = None
        self.home = tempfile.mkdtemp(prefix="tovan-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.password_file = os.path.join(self.home, "sip-password")

    def site(self, pg=None):
        """The site's SIP server; pg: the site's PostgreSQL, where it keeps its tables."""
        self.kamailio = Kamailio("127.0.0.1", self.desks, pg=pg)
        self.addCleanup(self.kamailio.close)

    def start(self, password=PASSWORD, mode=0o600):
        if self.kamailio is None:
            self.site()
        with open(self.password_file, "w") as f:
            f.write(password + "\n")
        os.chmod(self.password_file, mode)
        for key, value in (("Server", self.kamailio.server), ("Desk", "gatehouse"),
                           ("PasswordFile", self.password_file)):
            self.program.set_setting("SIP", key, value)
        self.program.start(dict(self.desktop.env, HOME=self.home))
        return wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")

    def ring_and_refuse(self, door):
        """The door calls the group: the desk rings, and its operator refuses the call."""
        door.command("dial", f"sip:guard@{self.kamailio.server}")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the desk ringing")
        self.click(call, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call refused")


class Duty(DeskAtASite):
    desks = {"gatehouse": PASSWORD, "reception": "other"}  # reception: the group's other desk

    def close(self, window):
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output[-2000:])
        logged = "\n".join(self.log.drain()) + self.program.read("log/tovan.log")
        self.assertNotIn(PASSWORD, logged)

    def test_on_duty_the_group_rings_the_desk_and_off_duty_it_does_not(self):
        window = self.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 20)
        door = Baresip("127.0.0.3", "ausine,440")
        self.addCleanup(door.close)
        self.ring_and_refuse(door)

        self.click(window, "On duty", "check box")
        self.find_widget(window, "Off duty: registered as gatehouse", "label", 20)
        self.assertIn("OnDuty=0", self.program.read("config/System/system.ini"))
        door.command("dial", f"sip:guard@{self.kamailio.server}")
        wait_until(lambda: door.saw("CALL_CLOSED", 2), 20, "the group nobody answers for")
        self.assertIsNone(self.desktop.find_window("^Call$"))
        self.close(window)

    def test_off_duty_while_the_group_rings_leaves_the_call_to_the_other_desk(self):
        window = self.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 20)
        server = self.kamailio.server
        reception = Baresip("127.0.0.4", "ausine,440", accounts=(
            f"<sip:reception@{server}>;auth_pass=other;regint=60;answermode=manual\n"
            f"<sip:guard@{server}>;auth_user=reception;auth_pass=other;regint=60;"
            "answermode=manual\n"))
        self.addCleanup(reception.close)
        wait_until(lambda: self.kamailio.registrations().count("guard|") == 2, 20,
                   "the other desk on duty")
        door = Baresip("127.0.0.3", "ausine,440")
        self.addCleanup(door.close)
        door.command("dial", f"sip:guard@{server}")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the desk ringing")
        wait_until(lambda: reception.saw("CALL_INCOMING"), 20, "the other desk ringing")

        # The call window, which stays above, is moved off the main window's toggle first.
        self.desktop.run("xdotool", "windowmove", "--sync", call, "0", "200")
        self.click(window, "On duty", "check box")
        self.find_widget(call, "Off duty: left to the other desks", "label", 5)
        wait_until(lambda: not self.desktop.find_window("^Call$"), 10, "the ring ended here")
        self.assertFalse(door.saw("CALL_CLOSED"))  # the other desk rings on, and answers
        reception.command("accept")
        wait_until(lambda: door.saw("CALL_ESTABLISHED"), 20, "the other desk answering")
        door.command("hangup")
        wait_until(lambda: reception.saw("CALL_CLOSED"), 20, "the call over")

        # Off duty the desk is still rung by its own name; the History holds that call only.
        door.command("dial", f"sip:gatehouse@{server}")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the desk ringing")
        self.click(call, "HangUp")
        wait_until(lambda: self.query("select count(*) from CallLog") == "1\n", 20,
                   "the refused call's row")
        self.assertEqual(self.query("select Result from CallLog"), "refused\n")
        self.close(window)

    def test_a_desk_that_closes_is_off_duty_at_once(self):
        # The site's PostgreSQL keeps the kit's tables beside the shared device list.
        pg = PgServer()
        self.addCleanup(pg.close)
        self.site(pg)
        self.program.set_setting(
            "DATABASE", "Url", f"postgresql://tovan@127.0.0.1:{PG_PORT}/tovan?connect_timeout=3")
        pgpass = os.path.join(self.home, ".pgpass")
        with open(pgpass, "w") as f:
            f.write(f"127.0.0.1:{PG_PORT}:*:tovan:{PG_PASSWORD}\n")
        os.chmod(pgpass, 0o600)
        window = self.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 20)
        duty = "select OnDuty from DeskDuty where Desk = 'gatehouse'"
        wait_until(lambda: pg.psql("tovan", duty) == "t\n", 20, "the desk listed on duty")
        self.assertIn("gatehouse", self.kamailio.registrations())
        self.close(window)
        self.assertEqual(pg.psql("tovan", duty), "f\n")
        self.assertNotIn("gatehouse", self.kamailio.registrations())

    def test_a_wrong_password_or_an_open_password_file_says_why(self):
        cases = [
            ("not-the-password", 0o600, "Not registered: the server refused gatehouse's "
             "password (401 Unauthorized)"),
            (PASSWORD, 0o644, f"Not registered: the password file {self.password_file} may be "
             "read by others than its owner (chmod 600 it)"),
        ]
        for password, mode, shown in cases:
            with self.subTest(shown=shown):
                window = self.start(password, mode)
                self.find_widget(window, shown, "label", 20)
                self.close(window)


if __name__ == "__main__":
    main()
