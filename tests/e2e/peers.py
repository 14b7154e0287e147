"""The far ends of calls in end-to-end tests: baresip as a door phone that calls or answers, a
hand-built device that answers the console's INVITE, and the measure of a tone in a recording."""

import math
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import wave

from desktop import in_network, in_network_command, wait_until

def netstring(text):
    data = text.encode()
    return str(len(data)).encode() + b":" + data + b","


class Baresip:
    """baresip 1.0.0 at an address of its own, driven through its ctrl_tcp module. Its SIP user
    is its address, as many door phones call, or the user given (an extension, "101")."""

    def __init__(self, address, source, user=None, namespace=None, accounts=None):
        """accounts: baresip's accounts file instead of the one user (a desk registered at a
        SIP server, say)."""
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
        with open(os.path.join(self.folder, "accounts"), "w") as f:
            f.write(accounts or f"<sip:{user or address}@{address}>;regint=0;answermode=manual\n")
        self.log = open(os.path.join(self.folder, "log"), "w")
        self.process = subprocess.Popen(in_network_command(
                                            namespace,
                                            ["baresip", "-f", self.folder, "-n", address]),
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

    def saw(self, event_type, times=1):
        with self.lock:
            return self.events.count(f'"type":"{event_type}"') >= times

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

    RTP_PORT = 40000

    def __init__(self, address, talk_seconds, namespace=None):
        self.address = address
        self.sock = in_network(namespace, lambda: self._bound(address, 5060))
        # The console's voice arrives here; what came, and from where, is kept.
        self.rtp = in_network(namespace, lambda: self._bound(address, self.RTP_PORT))
        self.rtp_sources = set()
        self.rtp_packets = 0
        self.invite = None
        self.talk_seconds = talk_seconds
        self.invited = threading.Event()
        self.bye_answered = threading.Event()
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.voice = threading.Thread(target=self._count_voice, daemon=True)
        self.voice.start()

    @staticmethod
    def _bound(address, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, port))
        sock.settimeout(0.2)
        return sock

    def _count_voice(self):
        while self.running:
            try:
                _, source = self.rtp.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            self.rtp_sources.add(source[0])
            self.rtp_packets += 1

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
                self.invite = message
                self.invited.set()
                sdp = (f"v=0\r\no=- 1 1 IN IP4 {self.address}\r\ns=-\r\n"
                       f"c=IN IP4 {self.address}\r\nt=0 0\r\n"
                       f"m=audio {self.RTP_PORT} RTP/AVP 0\r\n"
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

    def vanish(self):
        """The device is gone as a powered-off one is: it answers nothing, and no port
        unreachable comes back either (its sockets stay open)."""
        self.running = False
        self.thread.join(5)
        self.voice.join(5)

    def close(self):
        self.vanish()
        self.sock.close()
        self.rtp.close()


def wav_data(path):
    """Where a WAV file's sound starts, how long its header says the sound is, and the byte
    rate; None while the header is not written."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except FileNotFoundError:
        return None
    if head[:4] != b"RIFF" or len(head) < 36:
        return None
    byte_rate, at = struct.unpack_from("<I", head, 28)[0], 12
    while at + 8 <= len(head):
        kind, size = head[at:at + 4], struct.unpack_from("<I", head, at + 4)[0]
        if kind == b"data":
            return at + 8, size, byte_rate
        at += 8 + size
    return None


def wav_seconds(path):
    """Seconds of sound written to a WAV file so far, while it is written too."""
    data = wav_data(path)
    return (os.path.getsize(path) - data[0]) / data[2] if data and data[2] else 0.0


def wait_talked(path, seconds):
    """Waits until the WAV file the console's output writes holds so many seconds more: the call
    was talked so long."""
    start = wav_seconds(path)
    wait_until(lambda: wav_seconds(path) >= start + seconds, seconds + 20,
               f"{seconds} s of talk on the output")


def wav_finished(path):
    """The writer closed the file: its header counts the sound that follows it."""
    data = wav_data(path)
    return bool(data) and data[0] + data[1] == os.path.getsize(path)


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


def assert_tone(test, path, frequency, note):
    """The tone stands far above the rest of the recording: a loaded machine may break the
    sound up, but not that."""
    shares = {f: tone_share(path, f) for f in (frequency, 300, 700, 1300)}
    others = max(share for f, share in shares.items() if f != frequency)
    test.assertGreater(shares[frequency], 0.005, f"{shares} {note}")
    test.assertGreater(shares[frequency], 10 * others, f"{shares} {note}")
