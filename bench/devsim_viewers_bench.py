"""Whether the simulator survives many viewers joining and leaving at once: each round sixteen
RTSP viewers of one door's stream start together, play until each has video, and drop their
connections together; the simulator must still answer a command after every round and serve a
last viewer at the end.

    unshare --net -- python3 bench/devsim_viewers_bench.py build/stage [rounds]   (default 100)
"""

import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Simulator  # noqa: E402

DOOR = "127.0.0.2"
VIEWERS = 16
ENOUGH = 20000  # bytes of interleaved video that show the stream plays


class Viewer:
    """A plain RTSP client over TCP: DESCRIBE, SETUP of the first track, PLAY, then reading."""

    def __init__(self, address):
        self.url = f"rtsp://{address}/live/ch00"
        self.sock = socket.create_connection((address, 554), timeout=10)
        self.cseq = 0
        self.buffer = b""

    def _request(self, method, url, headers=""):
        self.cseq += 1
        self.sock.sendall(f"{method} {url} RTSP/1.0\r\nCSeq: {self.cseq}\r\n{headers}\r\n"
                          .encode())
        while b"\r\n\r\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                raise ConnectionError(f"{method}: connection closed")
            self.buffer += data
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if " 200 " not in lines[0]:
            raise ConnectionError(f"{method}: {lines[0]}")
        fields = {k.strip().lower(): v.strip()
                  for k, _, v in (line.partition(":") for line in lines[1:])}
        length = int(fields.get("content-length", "0"))
        while len(self.buffer) < length:
            self.buffer += self.sock.recv(4096)
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return fields, body.decode("latin-1")

    def play(self):
        fields, sdp = self._request("DESCRIBE", self.url, "Accept: application/sdp\r\n")
        base = fields.get("content-base", self.url + "/")
        control = next((line[len("a=control:"):] for line in sdp.split("\r\n")
                        if line.startswith("a=control:") and line != "a=control:*"), "")
        track = control if control.startswith("rtsp:") else base.rstrip("/") + "/" + control
        fields, _ = self._request("SETUP", track,
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        session = fields["session"].split(";")[0]
        self._request("PLAY", self.url, f"Session: {session}\r\n")
        received = len(self.buffer)
        while received < ENOUGH:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("the stream ended")
            received += len(data)

    def drop(self):
        # Gone at once, as a closed viewer window: no TEARDOWN.
        self.sock.close()


def round_of_viewers(failures):
    viewers = [None] * VIEWERS
    start = threading.Barrier(VIEWERS)

    def run(i):
        try:
            start.wait()
            viewers[i] = Viewer(DOOR)
            viewers[i].play()
        except (OSError, ConnectionError, KeyError, threading.BrokenBarrierError) as error:
            failures.append(str(error))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(VIEWERS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    for viewer in viewers:
        if viewer:
            viewer.drop()


def main():
    stage = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    devsim = Simulator(os.path.join(stage, "tovan-devsim"),
                       ["--video-size", "640x480", "--device", f"ip={DOOR},type=door,name=Door"])
    survived = 0
    failures = []
    began = time.monotonic()
    try:
        for _ in range(rounds):
            round_of_viewers(failures)
            if devsim.process.poll() is not None or not devsim.command("count").startswith("count"):
                break
            survived += 1
        last = Viewer(DOOR)
        last.play()
        last.drop()
        verdict = "survived" if survived == rounds else f"failed after {survived} rounds"
    except (OSError, ConnectionError) as error:
        verdict = f"failed: {error}"
    finally:
        alive = devsim.process.poll() is None
        if alive:
            devsim.close()
    print(f"simulator under {VIEWERS} viewers joining and leaving at once, {rounds} rounds in "
          f"{time.monotonic() - began:.0f} s: {verdict if alive else 'it ended'}; "
          f"{len(failures)} viewers not served (target: survives every round)")
    for failure in sorted(set(failures))[:5]:
        print(f"  viewer: {failure}")
    return 0 if alive and survived == rounds else 1


if __name__ == "__main__":
    sys.exit(main())
