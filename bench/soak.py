"""A soak of the console: sixteen tiles, calls and scans beside the hostile traffic of the attack
run, for a while, with the console's descriptors, memory and threads every minute and whether
any of them grew.

    unshare --net -- python3 bench/soak.py build/stage [minutes]     (default 30)

Normal use: sixteen tiles of one door's stream, a door phone (baresip) calling every minute and
hanging up after a few seconds of ringing, the device list opened (which scans) every two minutes.
Hostile traffic: TCP connections to the SIP port that send garbage and close or leave a message
half-sent, UDP garbage, an INVITE that claims to be a door and never goes on, and the simulator's
malformed device messages; every five minutes a stranger's flood of 2,000 INVITEs and 20,000
small datagrams to the device port, and every half minute unsolicited DiscoverAcks of a device
the console does not store.
"""

import os
import random
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from desktop import Desktop, LogListener, Simulator, StagedProgram, wait_until  # noqa: E402
from peers import Baresip  # noqa: E402

DOOR = "127.0.0.2"  # the simulated door whose stream every tile shows
CALLER = "127.0.0.4"  # a door phone that calls
ATTACKER = "127.0.0.99"
MAIN_TITLE = "^Merlix Tovan V"
LIST_TITLE = "^ Merlix Tovan$"

# Growth from the first minutes after warming up to the last ones that counts as growing.
LIMITS = {"descriptors": 10, "memory MiB": 10, "threads": 4}


def sample(pid):
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return {"descriptors": len(os.listdir(f"/proc/{pid}/fd")),
            "memory MiB": int(status["VmRSS"].split()[0]) / 1024,
            "threads": int(status["Threads"])}


class Attacker:
    """The hostile peers of the attack run, one burst at a time."""

    def __init__(self):
        self.held = []  # half-sent TCP messages left open until the next burst

    def tcp_burst(self, count=100):
        for sock in self.held:
            sock.close()
        self.held = []
        for i in range(count):
            try:
                sock = socket.create_connection(("127.0.0.1", 5060), timeout=2)
            except OSError:
                continue
            try:
                if i % 2:
                    sock.sendall(os.urandom(1400))
                    sock.close()
                else:
                    sock.sendall(self._invite("127.0.0.1", "TCP", body_missing=3000))
                    self.held.append(sock)
            except OSError:
                sock.close()

    def udp_garbage(self, count=50):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((ATTACKER, 0))
            for _ in range(count):
                sock.sendto(os.urandom(random.randint(1, 1400)), ("127.0.0.1", 5060))

    def unanswered_invite(self):
        """An INVITE that claims the door's address and never sends ACK nor CANCEL."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((ATTACKER, 5060))
            sock.sendto(self._invite(ATTACKER, "UDP"), ("127.0.0.1", 5060))

    @staticmethod
    def _invite(source, transport, body_missing=0):
        tag = random.getrandbits(48)
        sdp = (f"v=0\r\no=door 1 1 IN IP4 {source}\r\ns=-\r\nc=IN IP4 {source}\r\nt=0 0\r\n"
               "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
        head = (f"INVITE sip:console@127.0.0.1 SIP/2.0\r\n"
                f"Via: SIP/2.0/{transport} {source}:5060;branch=z9hG4bK{tag:x}\r\n"
                "Max-Forwards: 70\r\n"
                f"From: <sip:{DOOR}@{source}>;tag={tag:x}\r\n"
                "To: <sip:console@127.0.0.1>\r\n"
                f"Call-ID: {tag:x}@{source}\r\n"
                "CSeq: 1 INVITE\r\n"
                f"Contact: <sip:{DOOR}@{source}:5060>\r\n"
                "Content-Type: application/sdp\r\n"
                f"Content-Length: {len(sdp) + body_missing}\r\n\r\n")
        return (head + sdp).encode()

    def invite_flood(self, count=2000):
        """Calls from one stranger as fast as it can send them, each with its own Call-ID."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((ATTACKER, 5062))
            for _ in range(count):
                try:
                    sock.sendto(self._invite(ATTACKER, "UDP"), ("127.0.0.1", 5060))
                except OSError:
                    pass

    def log_flood(self, count=20000):
        """Small datagrams to the device port: each one a log line unless summarised."""
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((ATTACKER, 0))
            for _ in range(count):
                try:
                    sock.sendto(os.urandom(64), ("127.0.0.1", 8502))
                except OSError:
                    pass

    def close(self):
        for sock in self.held:
            sock.close()


def open_device_list(desktop, window):
    """Setting, then the list closed again after its opening scan."""
    desktop.run("xdotool", "windowactivate", "--sync", window)
    desktop.run("xdotool", "mousemove", "--window", window, "27", "27", "sleep", "0.3",
                "click", "1")
    try:
        listing = wait_until(lambda: desktop.find_window(LIST_TITLE), 20, "the device list")
    except AssertionError:
        return False
    time.sleep(3)
    desktop.run("wmctrl", "-i", "-c", listing)
    return True


def main():
    stage = sys.argv[1]
    minutes = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                    ["ip", "route", "replace", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"]):
        subprocess.run(command, check=True)
    desktop = Desktop(1920, 1080)
    program = StagedProgram(stage)
    log = LogListener()
    devsim = Simulator(program.path("tovan-devsim"),
                       ["--video-size", "640x480",
                        "--device", f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Door",
                        "--device", "ip=127.0.0.3,type=indoor,mac=0C:11:05:AA:BB:02,name=Hall"])
    attacker = Attacker()
    caller = None
    try:
        rows = [f"(0,'{DOOR}','0C1105AABB01','Door',1)"]
        rows += [f"(0,'{DOOR}','0C1105AABC{i:02X}','Door {i}',1)" for i in range(2, 17)]
        rows.append(f"(0,'{CALLER}','0C1105AABB04','Caller',0)")
        subprocess.run(["sqlite3", program.path("DB/Tovan.db"),
                        "insert into Devices(Type,IP,MAC,LocalName,IsShowView) values " +
                        ",".join(rows)], check=True)
        with open(program.path("config/System/system.ini"), "w") as f:
            f.write("[GENERAL]\nViewCount=16\n")
        console = program.start(desktop.env)
        window = wait_until(lambda: desktop.find_window(MAIN_TITLE), 60, "the main window")
        wait_until(lambda: log.wait_for("InitMediaengineThread end.", 1), 60, "the engine")
        caller = Baresip(CALLER, "ausine,440")

        print(f"soak: sixteen tiles, calls, scans and hostile traffic for {minutes} min")
        print(f"{'minute':>6} {'descriptors':>11} {'memory MiB':>10} {'threads':>7}"
              f" {'calls':>5} {'scans':>5}")
        samples = []
        calls = scans = 0
        start = time.monotonic()
        due = {"tcp": 0, "udp": 5, "invite": 45, "malformed": 10, "call": 20, "scan": 30,
               "sample": 60, "floods": 100, "acks": 25}
        hangup_at = None
        while time.monotonic() - start < minutes * 60:
            now = time.monotonic() - start
            if console.poll() is not None:
                print(f"soak: the console ended after {now:.0f} s with status {console.returncode}")
                break
            if now >= due["tcp"]:
                attacker.tcp_burst()
                due["tcp"] = now + 20
            if now >= due["udp"]:
                attacker.udp_garbage()
                due["udp"] = now + 15
            if now >= due["invite"]:
                attacker.unanswered_invite()
                due["invite"] = now + 300  # it holds the console for its ringing limit
            if now >= due["malformed"]:
                devsim.command("malformed all")
                devsim.command("status all")
                due["malformed"] = now + 30
            if now >= due["floods"]:
                attacker.invite_flood()
                attacker.log_flood()
                due["floods"] = now + 300
            if now >= due["acks"]:
                for _ in range(20):
                    devsim.command("ack 127.0.0.3")  # Hall: a device the console does not store
                due["acks"] = now + 30
            if now >= due["call"] and hangup_at is None:
                caller.command("dial", "sip:console@127.0.0.1")
                hangup_at = now + 5
                due["call"] = now + 60
            if hangup_at is not None and now >= hangup_at:
                caller.command("hangup")
                hangup_at = None
                calls += 1
            if now >= due["scan"]:
                scans += open_device_list(desktop, window)
                due["scan"] = now + 120
            if now >= due["sample"]:
                figures = sample(console.pid)
                samples.append(figures)
                print(f"{len(samples):>6} {figures['descriptors']:>11}"
                      f" {figures['memory MiB']:>10.1f} {figures['threads']:>7}"
                      f" {calls:>5} {scans:>5}", flush=True)
                due["sample"] = now + 60
            log.drain()
            time.sleep(0.2)

        # From minutes 3 to 5 (warmed up) to the last three.
        if len(samples) >= 8:
            for name, limit in LIMITS.items():
                early = max(s[name] for s in samples[2:5])
                late = max(s[name] for s in samples[-3:])
                verdict = "growing" if late - early > limit else "flat"
                print(f"soak {name}: {early:.1f} after warming up, {late:.1f} at the end: "
                      f"{verdict} (target: flat, within {limit})")
        else:
            print("soak: too short to tell growth (eight minutes at least)")
    finally:
        attacker.close()
        if caller:
            caller.close()
        devsim.close()
        program.close()
        log.close()
        desktop.close()


if __name__ == "__main__":
    main()
