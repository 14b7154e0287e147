"""tovan-logview prints each record on one line, control characters escaped, and refuses
malformed datagrams with a warning."""

import argparse
import os
import socket
import subprocess
import sys
import unittest

STAGE = None
PORT = 46106


def record(level, text, magic=b"\xbe\xbf"):
    tag = "Vigilatoria".encode("utf-16-le") + b"\x00" * (32 - 22)
    return magic + level.to_bytes(2, "little") + tag + text.encode("utf-16-le")


class LogView(unittest.TestCase):
    def test_prints_records_and_refuses_malformed_datagrams(self):
        viewer = subprocess.Popen(
            [os.path.join(STAGE, "tovan-logview"), "--port", str(PORT), "--count", "4"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # The viewer says when it listens; only then can nothing be lost.
            self.assertIn("listening", viewer.stderr.readline())
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for datagram in (
                    record(6, "Enter CViewDlg::OnInitDialog"),
                    record(6, "x", magic=b"\x00\x01"),        # wrong magic
                    b"\xbe\xbf" + b"\x00" * 10,                # shorter than a header
                    record(4, "x")[:-1],                       # half a code unit
                    record(3, "Tür 100% %s"),
                    record(9, ""),                             # a level the console never sends
                    # Anything on the PC may send: a forged line and terminal codes stay text.
                    record(6, "x\x1b[2J\r\n12:00:00 INFO  Opening door successful.\x07\n")):
                sender.sendto(datagram, ("127.0.0.1", PORT))
            sender.close()
            out, err = viewer.communicate(timeout=30)
        finally:
            viewer.kill()
        lines = out.splitlines()
        self.assertEqual(len(lines), 4)
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
        self.assertRegex(lines[0], stamp + r" INFO  Vigilatoria Enter CViewDlg::OnInitDialog$")
        self.assertRegex(lines[1], stamp + r" ERROR Vigilatoria Tür 100% %s$")
        self.assertRegex(lines[2], stamp + r" LEVEL9 Vigilatoria $")
        self.assertRegex(lines[3], stamp + r" INFO  Vigilatoria x\\x1b\[2J\\x0d\\x0a12:00:00 INFO  "
                         r"Opening door successful\.\\x07$")
        warnings = [l for l in err.splitlines() if "refused" in l]
        self.assertEqual(len(warnings), 3)
        self.assertIn("wrong magic", warnings[0])
        self.assertTrue(all("bad length" in w for w in warnings[1:]))
        self.assertEqual(viewer.returncode, 0)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    args, rest = parser.parse_known_args()
    STAGE = args.stage
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
