"""Calls as an operator makes them. A door device (baresip at the door's address) calls: the call
window shows it, the ring plays, Answer brings both voices through, Unlock opens the door and
HangUp ends the call at both ends; a second caller meanwhile is refused. Then the operator calls
a device from the device list: it answers, later hangs up, and the window says so and goes."""

import math
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import wave

from desktop import ConsoleTestCase, Simulator, main, wait_until

MAIN_TITLE = "^Merlix Tovan V"
DOOR = "127.0.0.3"      # baresip and the simulated door share the address
SECOND = "127.0.0.6"    # a second caller
ANSWERER = "127.0.0.4"  # a device that answers the console's call by hand-built SIP
RELAY_COLUMNS = ["RelayA", "RelayB", "RelayC", "RelayD", "RelayNum"]


def netstring(text):
    data = text.encode()
    return str(len(data)).encode() + b":" + data + b","


class Baresip:
    """baresip 1.0.0 at an address of its own, driven through its ctrl_tcp module."""

    def __init__(self, address, source):
        self.folder = tempfile.mkdtemp(prefix="tovan-baresip-")
        self.heard = os.path.join(self.folder, "heard.wav")
        with open(os.path.join(self.folder, "config"), "w") as f:
            f.write(f"poll_method epoll\nsip_listen {address}:5060\ncall_local_timeout 120\n"
                    f"audio_source {source}\nausrc_srate 48000\nausrc_channels 2\n"
                    f"audio_player aufile,{self.heard}\n"
                    f"audio_alert aufile,{os.path.join(self.folder, 'alert.wav')}\n"
                    "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule g722.so\n"
                    "module aufile.so\nmodule ausine.so\nmodule ctrl_tcp.so\n"
                    f"module sndfile.so\nsnd_path {self.folder}\n"
                    "module_tmp account.so\nmodule_app menu.so\n"
                    f"ctrl_tcp_listen {address}:4444\n")
        # The device calls with its address as its user name, as door phones do.
        with open(os.path.join(self.folder, "accounts"), "w") as f:
            f.write(f"<sip:{address}@{address}>;regint=0;answermode=manual\n")
        self.log = open(os.path.join(self.folder, "log"), "w")
        self.process = subprocess.Popen(["baresip", "-f", self.folder, "-n", address],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.control = wait_until(lambda: self._connect(address), 10, "baresip's control port")
        self.events = ""
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _connect(self, address):
        try:
            return socket.create_connection((address, 4444), timeout=1)
        except OSError:
            return None

    def _read(self):
        self.control.settimeout(None)
        while True:
            try:
                data = self.control.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.events += data.decode("utf-8", "replace")

    def command(self, command, params=""):
        self.control.sendall(netstring(
            f'{{"command":"{command}","params":"{params}","token":"t"}}'))

    def heard_file(self):
        """What the device heard of the call, as its sndfile module dumped it."""
        for name in os.listdir(self.folder):
            if name.endswith("-dec.wav"):
                return os.path.join(self.folder, name)
        return None

    def saw(self, event_type):
        with self.lock:
            return f'"type":"{event_type}"' in self.events

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.control.close()
        self.log.close()


class Answerer:
    """A device that answers the console's INVITE and hangs up by itself a little later."""

    def __init__(self, address, talk_seconds):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 5060))
        self.sock.settimeout(0.2)
        self.talk_seconds = talk_seconds
        self.invited = threading.Event()
        self.bye_answered = threading.Event()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @staticmethod
    def header(message, name):
        for line in message.split("\r\n"):
            if line.lower().startswith(name.lower() + ":"):
                return line.split(":", 1)[1].strip()
        return ""

    def _serve(self):
        invite, peer, bye_at = None, None, None
        while self.running:
            try:
                data, peer_address = self.sock.recvfrom(65535)
                message = data.decode("utf-8", "replace")
            except socket.timeout:
                message = None
            if message and message.startswith("INVITE"):
                invite, peer = message, peer_address
                self.invited.set()
                sdp = (f"v=0\r\no=- 1 1 IN IP4 {self.address}\r\ns=-\r\n"
                       f"c=IN IP4 {self.address}\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
                       "a=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n")
                for status in ("180 Ringing", "200 OK"):
                    body = sdp if status == "200 OK" else ""
                    reply = (f"SIP/2.0 {status}\r\nVia: {self.header(invite, 'Via')}\r\n"
                             f"From: {self.header(invite, 'From')}\r\n"
                             f"To: {self.header(invite, 'To')};tag=device1\r\n"
                             f"Call-ID: {self.header(invite, 'Call-ID')}\r\n"
                             f"CSeq: {self.header(invite, 'CSeq')}\r\n"
                             f"Contact: <sip:{self.address}:5060>\r\n"
                             + ("Content-Type: application/sdp\r\n" if body else "")
                             + f"Content-Length: {len(body)}\r\n\r\n{body}")
                    self.sock.sendto(reply.encode(), peer)
                    time.sleep(0.5)
            elif message and message.startswith("ACK"):
                bye_at = time.monotonic() + self.talk_seconds
            elif message and message.startswith("SIP/2.0 200") and "BYE" in message:
                self.bye_answered.set()
            if bye_at and time.monotonic() >= bye_at:
                bye_at = None
                contact = self.header(invite, "Contact").strip("<>").split(";")[0]
                bye = (f"BYE {contact} SIP/2.0\r\n"
                       f"Via: SIP/2.0/UDP {self.address}:5060;branch=z9hG4bKbye1\r\n"
                       f"From: {self.header(invite, 'To')};tag=device1\r\n"
                       f"To: {self.header(invite, 'From')}\r\n"
                       f"Call-ID: {self.header(invite, 'Call-ID')}\r\nCSeq: 1 BYE\r\n"
                       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n")
                self.sock.sendto(bye.encode(), peer)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.sock.close()


def tone_share(path, frequency):
    """Power of one frequency relative to the whole, over the middle half of a WAV's first
    channel."""
    with wave.open(path) as w:
        rate, channels, frames = w.getframerate(), w.getnchannels(), w.getnframes()
        raw = w.readframes(frames)
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)[::channels]
    part = samples[len(samples) // 4: len(samples) * 3 // 4]
    if len(part) < 1000:
        return 0.0
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    s1 = s2 = total = 0.0
    for x in part:
        s1, s2 = x + coefficient * s1 - s2, s1
        total += x * x
    power = (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / len(part)
    return power / total if total else 0.0


class Calls(ConsoleTestCase):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="tovan-call-")
        self.played = os.path.join(self.folder, "played.wav")
        self.devsim = Simulator(self.program.path("tovan-devsim"),
                                ["--video-size", "320x240", "--device",
                                 f"ip={DOOR},type=door,mac=0C:11:05:AA:BB:01,name=Gate"])
        columns = ";".join(f"alter table Devices add column `{c}` CHAR(32) DEFAULT NULL"
                           for c in RELAY_COLUMNS)
        self.sql(columns + ";insert into Devices(Type,IP,MAC,LocalName,IsShowView,UnlockUser,"
                 f"UnlockPassword,RelayNum,RelayA) values(0,'{DOOR}','0C1105AABB01','Gate',1,"
                 "'admin','123456','1','Front');"
                 f"insert into Devices(Type,IP,MAC,LocalName) values(1,'{ANSWERER}',"
                 "'0C1105AABB02','Hall')")
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.devsim.close()
        super().tearDown()

    def sql(self, statements):
        subprocess.run(["sqlite3", self.program.path("DB/Tovan.db"), statements], check=True)

    def start_console(self):
        env = dict(self.desktop.env, TOVAN_LOCAL_ADDRESS="127.0.0.1",
                   TOVAN_AUDIO_SOURCE="audiotestsrc is-live=true freq=1000 volume=0.4",
                   TOVAN_AUDIO_SINK=f"wavenc ! filesink location={self.played}")
        self.program.start(env)
        window = wait_until(lambda: self.desktop.find_window(MAIN_TITLE), 30, "the main window")
        self.assertTrue(self.log.wait_for("InitMediaengineThread end.", 30))
        return window

    def test_a_door_calls_is_answered_opens_and_is_hung_up(self):
        self.start_console()
        door = Baresip(DOOR, "ausine,440")
        self.peers.append(door)
        door.command("dial", "sip:console@127.0.0.1")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for(f"remote_username={DOOR}", 10))
        # The ring plays on the output while the call waits.
        wait_until(lambda: os.path.exists(self.played) and os.path.getsize(self.played) > 20000,
                   10, "the ring on the output")
        time.sleep(1)
        self.screenshot("call-incoming")

        # A second caller meanwhile is refused; the first call goes on.
        second = Baresip(SECOND, "ausine,700")
        self.peers.append(second)
        second.command("dial", "sip:console@127.0.0.1")
        wait_until(lambda: second.saw("CALL_CLOSED"), 20, "the second caller refused")
        self.assertTrue(self.desktop.find_window("^Call$"))

        self.click(call, 359 + 34, 533 + 15)  # Answer
        self.assertTrue(self.log.wait_for("call establish:", 20))
        time.sleep(4)  # talking
        self.screenshot("call-talking")

        self.click(call, 272 + 34, 533 + 15)  # Unlock
        relay = wait_until(lambda: self.desktop.find_window("^Unlock$"), 20, "the relay dialog")
        time.sleep(0.5)
        self.click(relay, 236, 106 + 18)  # the one relay, Front
        self.assertTrue(self.log.wait_for("Message: Opening door successful.", 30))
        self.assertEqual(self.devsim.line().strip(), f"door 1 opened at {DOOR}")
        box = wait_until(lambda: self.desktop.find_window("^Merlix Tovan$"), 20, "the message")
        self.click(box, 201 + 43, 143 + 19)  # its OK
        self.click(relay, 194 + 43, 157 + 19)  # Cancel
        wait_until(lambda: self.desktop.find_window("^Unlock$") is None, 20, "the relay closed")

        self.click(call, 446 + 34, 533 + 15)  # HangUp
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")
        wait_until(lambda: door.saw("CALL_CLOSED"), 20, "the call ended at the door")
        door.close()
        self.peers.remove(door)
        # Both voices came through: the door's 440 Hz to the console's output, the console's
        # 1 kHz to what the door heard.
        # A loaded machine may break the sound up; the tone still stands far above the rest.
        time.sleep(2)  # the output closes its file once the call's voice is gone
        played = [line for line in self.log.drain() if "voice played" in line]
        self.assertTone(self.played, 440, f"{played}")
        heard = door.heard_file()
        self.assertIsNotNone(heard, os.listdir(door.folder))
        self.assertTone(heard, 1000, "")

    def assertTone(self, path, frequency, note):
        shares = {f: tone_share(path, f) for f in (frequency, 300, 700, 1300)}
        others = max(share for f, share in shares.items() if f != frequency)
        self.assertGreater(shares[frequency], 0.005, f"{shares} {note}")
        self.assertGreater(shares[frequency], 10 * others, f"{shares} {note}")

    def test_the_console_calls_from_the_device_list_and_the_device_hangs_up(self):
        answerer = Answerer(ANSWERER, talk_seconds=3)
        self.peers.append(answerer)
        window = self.start_console()
        self.click(window, 27, 27)  # Setting
        listing = wait_until(lambda: self.desktop.find_window("^ Merlix Tovan"), 20,
                             "the device list")
        time.sleep(1.5)
        self.click(listing, 200, 107 + 32)  # the second row: Hall
        self.click(listing, 944, 289)  # Call
        self.assertTrue(answerer.invited.wait(20), "the INVITE reached the device")
        call = wait_until(lambda: self.desktop.find_window("^Call$"), 20, "the call window")
        self.assertTrue(self.log.wait_for("call establish:", 20))
        # The device hangs up: "Finished" for a few seconds, then the window goes.
        self.assertTrue(self.log.wait_for("call finish:", 20))
        self.screenshot("call-finished")
        self.assertTrue(self.desktop.find_window("^Call$"), "Finished is shown a while")
        wait_until(lambda: self.desktop.find_window("^Call$") is None, 10, "the window hidden")
        self.assertTrue(answerer.bye_answered.wait(5))
        del call


if __name__ == "__main__":
    main()
