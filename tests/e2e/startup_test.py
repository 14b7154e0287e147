"""The console starts maximised with its title and toolbar, logs, survives Esc and Enter, keeps
the chosen layout, keeps its log in a file that the viewer follows, ends when its window is
closed, refuses to start without a log port, and runs
on without calls, saying so, when another program holds the SIP port."""

import socket
import subprocess

from desktop import ConsoleTestCase, main, wait_until

TITLE = "Merlix Tovan V1.0.0.0"


class Startup(ConsoleTestCase):
    def test_runs_maximised_until_its_window_is_closed(self):
        process = self.program.start(self.desktop.env)
        window = wait_until(lambda: self.desktop.find_window(TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("Enter CVigilatoriaControl::Start"))

        # Maximised over the work area (the whole screen here: no panels).
        x, y, width, height = wait_until(
            lambda: (g := self.desktop.window_geometry(window))[2] == self.desktop.width and g,
            10, "the maximised window")
        self.assertEqual(width, self.desktop.width)
        self.assertGreater(height, self.desktop.height - 60)

        # Neither Esc nor Enter ends the program: the window still takes the click that
        # follows them, on the nine-screen button, whose choice is kept for next time.
        self.desktop.run("xdotool", "windowactivate", "--sync", window)
        self.desktop.run("xdotool", "key", "--clearmodifiers", "Escape", "Return", "KP_Enter")
        self.click(window, "9 screens")
        wait_until(lambda: "ViewCount=9" in self.program.read("config/System/system.ini"),
                   10, "ViewCount=9 in the settings file")
        self.assertIsNone(process.poll())
        self.assertEqual(self.desktop.find_window(TITLE), window)

        # The same log is kept on disk, and the viewer follows the file too.
        self.assertIn("INFO Enter CVigilatoriaControl::Start",
                      self.program.read("log/tovan.log"))
        followed = subprocess.run(
            [self.program.path("tovan-logview"), "--file", self.program.path("log/tovan.log"),
             "--count", "2"], capture_output=True, text=True, timeout=20)
        self.assertEqual(len(followed.stdout.splitlines()), 2, followed.stdout)

        # Closing the window ends the process.
        self.desktop.run("wmctrl", "-i", "-c", window)
        status, output = self.program.exit_status(20)
        self.assertEqual(status, 0, output)

    def test_ends_without_a_window_when_no_log_port_is_free(self):
        taken = []
        for port in range(122, 138):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", port))
            taken.append(s)
        try:
            self.program.start(self.desktop.env)
            status, output = self.program.exit_status(30)
            self.assertNotEqual(status, 0, output)
            self.assertIsNone(self.desktop.find_window(TITLE))
        finally:
            for s in taken:
                s.close()

    def test_runs_without_calls_when_another_program_holds_the_sip_port(self):
        sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sip.bind(("0.0.0.0", 5060))
        try:
            self.program.start(self.desktop.env)
            # The message stands beside the main window, which is up and usable without an
            # answer to it.
            window = wait_until(lambda: self.desktop.find_window(TITLE), 30, "the main window")
            box = wait_until(lambda: self.desktop.find_window("^Merlix Tovan$"), 30,
                             "the message")
            self.assertTrue(self.log.wait_for(
                "Message: Calls are off: another program holds the SIP port 5060."))
            self.assertTrue(self.log.wait_for("CVigilatoriaControl::Start: started."))
            self.screenshot("sip-port-taken")
            self.click(window, "9 screens")
            wait_until(lambda: "ViewCount=9" in self.program.read("config/System/system.ini"),
                       10, "the main window's answer to a click")
            self.assertEqual(self.desktop.find_window("^Merlix Tovan$"), box)

            # Once the other program lets go, calls come on and the message goes by itself.
            sip.close()
            self.assertTrue(self.log.wait_for("the SIP port 5060 is free again: calls are on",
                                              30))
            wait_until(lambda: self.desktop.find_window("^Merlix Tovan$") is None, 10,
                       "the message gone")
            self.assertTrue(self.log.wait_for("the calls-off message is withdrawn", 10))
            self.desktop.run("wmctrl", "-i", "-c", window)
            status, output = self.program.exit_status(20)
            self.assertEqual(status, 0, output)
        finally:
            sip.close()


if __name__ == "__main__":
    main()
