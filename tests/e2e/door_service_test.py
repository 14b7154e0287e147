"""The door devices' answer to the console's door-open request, asked with the real curl: the
device's account opens the door, a wrong one or any other request does not, a slow device still
answers, a silent one keeps curl waiting until it gives up, and broken heads get 400."""

import os
import socket
import subprocess
import unittest
from urllib.parse import quote

from desktop import ConsoleTestCase, Simulator, main

GATE = "127.0.0.2"  # the factory account, admin and 123456
SIDE = "127.0.0.3"  # an account of characters a shell, a URL or the option list would mangle
INDOOR = "127.0.0.4"
USER = "a&b\"c d'e;f$(id)g+h%iü"
PASSWORD = "p,q&r\"s t'u;v$(id)w+x%yü"


def url(ip, user="admin", password="123456", door="3", action="OpenDoor", path="/fcgi/do",
        raw=""):
    """The console's request; raw: characters left unencoded."""
    return (f"http://{ip}{path}?action={action}&UserName={quote(user, safe=raw)}"
            f"&Password={quote(password, safe=raw)}&DoorNum={door}")


def curl(address, seconds):
    """curl's exit status, the HTTP status and the body."""
    done = subprocess.run(
        ["curl", "--silent", "--show-error", "--fail", "--max-time", str(seconds),
         "--write-out", "\n%{http_code}", address],
        capture_output=True, text=True, timeout=seconds + 30)
    body, _, status = done.stdout.rpartition("\n")
    return done.returncode, status, body


# What is asked, of a device set up how (a command before, "door normal" after), and what
# comes back: curl's exit status, the HTTP status and the line the simulator prints.
CASES = [
    ("the factory account", None, url(GATE), 5, 0, "200", f"door 3 opened at {GATE}"),
    ("a wrong password", None, url(GATE, password="12345"), 5, 22, "401", None),
    ("a wrong user", None, url(GATE, user="Admin"), 5, 22, "401", None),
    ("every byte encoded", None, url(SIDE, USER, PASSWORD, door="1"), 5, 0, "200",
     f"door 1 opened at {SIDE}"),
    ("'+' and sub-delimiters raw", None, url(SIDE, USER, PASSWORD, door="4", raw="+$()';"), 5,
     0, "200", f"door 4 opened at {SIDE}"),
    ("door 5", None, url(GATE, door="5"), 5, 22, "400", None),
    ("door 0", None, url(GATE, door="0"), 5, 22, "400", None),
    ("no password", None, f"http://{GATE}/fcgi/do?action=OpenDoor&UserName=admin&DoorNum=1", 5,
     22, "400", None),
    ("another action", None, url(GATE, action="CloseDoor"), 5, 22, "400", None),
    ("another path", None, url(GATE, path="/fcgi/do/"), 5, 22, "400", None),
    ("a broken escape", None, url(GATE).replace("123456", "%G1"), 5, 22, "400", None),
    ("a device that is no door", None, url(INDOOR), 5, 7, "000", None),
    ("a silent device", f"door silent {GATE}", url(GATE), 2, 28, "000", None),
    ("a redirecting device", f"door redirect {GATE}", url(GATE), 5, 0, "302", None),
    ("a slow device", f"door slow {GATE} 300", url(GATE, door="2"), 5, 0, "200",
     f"door 2 opened at {GATE}"),
]


class DoorService(unittest.TestCase):
    def setUp(self):
        self.devsim = Simulator(os.path.join(ConsoleTestCase.stage, "tovan-devsim"), [
            "--no-video", "--device", f"ip={GATE},type=door",
            "--device", f"ip={SIDE},type=door,user={quote(USER, safe='')},"
                        f"password={quote(PASSWORD, safe='')}",
            "--device", f"ip={INDOOR},type=indoor"])

    def tearDown(self):
        self.devsim.close()

    def test_requests(self):
        for what, setting, address, seconds, exit_status, status, line in CASES:
            with self.subTest(what):
                if setting:
                    self.assertTrue(self.devsim.command(setting).startswith("ok"))
                self.assertEqual(curl(address, seconds)[:2], (exit_status, status))
                if line:
                    # Printed before the answer left, so it is there once curl is done.
                    self.assertEqual(self.devsim.line(), line + "\n")
                if setting:
                    self.assertEqual(self.devsim.command(f"door normal {GATE}"),
                                     "ok door normal 1\n")
        self.assertEqual(curl(url(GATE), 5), (0, "200", "OK"))
        self.assertEqual(self.devsim.line(), f"door 3 opened at {GATE}\n")
        # A stray line from a request that should not have opened would stand first here.
        opened = {ip: sum(1 for case in CASES if case[6] and case[6].endswith(ip))
                  for ip in (GATE, SIDE)}
        opened[GATE] += 1
        self.assertEqual([self.devsim.command("doors"), self.devsim.line()],
                         [f"doors {ip} {count}\n" for ip, count in opened.items()])

    def test_broken_heads_get_400(self):
        request = b"GET " + url(GATE).split(GATE, 1)[1].encode() + b" HTTP/1.1\r\n"
        heads = [
            (b"GARBAGE\r\n\r\n", False),
            (request + b"no colon\r\n\r\n", False),
            (request + b"X: " + b"y" * 9000 + b"\r\n\r\n", False),
            (b"\x16\x03\x01\x00\xff" * 20 + b"\r\n\r\n", False),
            (request, True),  # the peer stops halfway
        ]
        for head, half in heads:
            with self.subTest(head[:20]):
                with socket.create_connection((GATE, 80), timeout=30) as peer:
                    peer.sendall(head)
                    if half:
                        peer.shutdown(socket.SHUT_WR)
                    reply = b""
                    while chunk := peer.recv(4096):
                        reply += chunk
                self.assertTrue(reply.startswith(b"HTTP/1.1 400 Bad Request\r\n"), reply)
                self.assertIn(b"\r\nConnection: close\r\n", reply)
        # None of it stopped the service.
        self.assertEqual(curl(url(GATE), 5), (0, "200", "OK"))


if __name__ == "__main__":
    main()
