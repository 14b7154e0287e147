"""A desk on duty at the site's SIP server (the site kit's Kamailio, started for the test as an
unprivileged user): it registers its own user and its group, shows so in the main window, and
rings when a door calls the group; off duty it stays registered but the group no longer rings
it. A wrong password, or a password file others may read, is one clear line in the main
window; the password shows nowhere."""

import os
import shutil
import tempfile

from desktop import ConsoleTestCase, main, wait_until
from kamailio import Kamailio
from peers import Baresip

MAIN_TITLE = "^Merlix Tovan V"
PASSWORD = "door-s3cret"


class Duty(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.kamailio = Kamailio("127.0.0.1", {"gatehouse": PASSWORD, "reception": "other"})
        self.addCleanup(self.kamailio.close)
        self.home = tempfile.mkdtemp(prefix="tovan-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.password_file = os.path.join(self.home, "sip-password")

    def start(self, password=PASSWORD, mode=0o600):
        with open(self.password_file, "w") as f:
            f.write(password + "\n")
        os.chmod(self.password_file, mode)
        for key, value in (("Server", self.kamailio.server), ("Desk", "gatehouse"),
                           ("PasswordFile", self.password_file)):
            self.program.set_setting("SIP", key, value)
        self.program.start(dict(self.desktop.env, HOME=self.home))
        return wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")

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
        door.command("dial", f"sip:guard@{self.kamailio.server}")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the desk ringing")
        self.click(call, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call refused")

        self.click(window, "On duty", "check box")
        self.find_widget(window, "Off duty: registered as gatehouse", "label", 20)
        self.assertIn("OnDuty=0", self.program.read("config/System/system.ini"))
        door.command("dial", f"sip:guard@{self.kamailio.server}")
        wait_until(lambda: door.saw("CALL_CLOSED", 2), 20, "the group nobody answers for")
        self.assertIsNone(self.desktop.find_window("^Call$"))
        self.close(window)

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
