"""A desk on duty comes back by itself after its site's SIP server (the site kit's Kamailio, run
for the test as an unprivileged user) was away past a registration refresh and returned without
the desk's registrations: meanwhile the main window says the desk is registering and why the
last try failed; once the server is back the desk is on duty again within 35 s, with no hand of
the operator's, and a door's call to the group rings it. Takes two to three minutes: the desk
refreshes its registrations as a user's desk does, 60 to 90 s after the last."""

import os
import shutil
import tempfile

from desktop import ConsoleTestCase, main, wait_until
from kamailio import Kamailio
from peers import Baresip

MAIN_TITLE = "^Merlix Tovan V"
PASSWORD = "door-s3cret"


class DutyRecovery(ConsoleTestCase):
    def test_a_desk_comes_back_after_its_server_was_away_and_forgot_it(self):
        kamailio = Kamailio("127.0.0.1", {"gatehouse": PASSWORD})
        self.addCleanup(kamailio.close)
        home = tempfile.mkdtemp(prefix="tovan-home-")
        self.addCleanup(shutil.rmtree, home, True)
        password_file = os.path.join(home, "sip-password")
        with open(password_file, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(password_file, 0o600)
        for key, value in (("Server", kamailio.server), ("Desk", "gatehouse"),
                           ("PasswordFile", password_file)):
            self.program.set_setting("SIP", key, value)
        self.program.start(dict(self.desktop.env, HOME=home))
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 20)

        # Away, and back later without the desk's registrations.
        kamailio.stop()
        kamailio.pg.psql("tovan", "delete from kamailio.location")
        self.find_widget(window, "Registering as gatehouse\u2026 (last try: no SIP server "
                         f"answers at {kamailio.server})", "label", 100)
        # Away long enough for the desk to try less often.
        wait_until(lambda: "tried again in 16 s" in self.program.read("log/tovan.log"), 60,
                   "the desk trying every 16 s")
        kamailio.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 35)

        door = Baresip("127.0.0.3", "ausine,440")
        self.addCleanup(door.close)
        door.command("dial", f"sip:guard@{kamailio.server}")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the desk ringing")
        self.click(call, "HangUp")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call refused")
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output[-2000:])


if __name__ == "__main__":
    main()
