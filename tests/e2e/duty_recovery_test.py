"""A desk on duty comes back by itself after its site's SIP server (the site kit's Kamailio, run
for the test as an unprivileged user) was away past a registration refresh and returned without
the desk's registrations: meanwhile the main window says the desk is registering and why the
last try failed; once the server is back the desk is on duty again within 35 s, with no hand of
the operator's, and a door's call to the group rings it. Takes two to three minutes: the desk
refreshes its registrations as a user's desk does, 60 to 90 s after the last."""

from desktop import main, wait_until
from duty_test import DeskAtASite
from peers import Baresip


class DutyRecovery(DeskAtASite):
    def test_a_desk_comes_back_after_its_server_was_away_and_forgot_it(self):
        window = self.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 20)

        # Away, and back later without the desk's registrations.
        self.kamailio.stop()
        self.kamailio.pg.psql("tovan", "delete from kamailio.location")
        self.find_widget(window, "Registering as gatehouse\u2026 (last try: no SIP server "
                         f"answers at {self.kamailio.server})", "label", 100)
        # Away long enough for the desk to try less often.
        wait_until(lambda: "tried again in 16 s" in self.program.read("log/tovan.log"), 60,
                   "the desk trying every 16 s")
        self.kamailio.start()
        self.find_widget(window, "On duty: registered as gatehouse and guard", "label", 35)

        door = Baresip("127.0.0.3", "ausine,440")
        self.addCleanup(door.close)
        self.ring_and_refuse(door)
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(30)
        self.assertEqual(status, 0, output[-2000:])


if __name__ == "__main__":
    main()
