"""The site kit's Kamailio (site/kamailio/kamailio.cfg) for a test: run as nobody from a folder
of its own on a high UDP port, with the desks' credentials given; never the system service."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from desktop import in_network, in_network_command, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "..", "site", "kamailio", "kamailio.cfg")
PORT = 15060


class Kamailio:
    def __init__(self, address, desks, namespace=None, defines=()):
        """desks: {user: password}; defines: extra -A definitions ('FIRST_DESK="gatehouse"')."""
        self.address, self.namespace, self.defines = address, namespace, list(defines)
        self.folder = tempfile.mkdtemp(prefix="tovan-kamailio-")
        os.chmod(self.folder, 0o755)
        db = os.path.join(self.folder, "db")
        os.mkdir(db)
        with open(os.path.join(db, "version"), "w") as f:
            f.write("table_name(str) table_version(int)\nsubscriber:7\nlocation:9\n")
        shutil.copy("/usr/share/kamailio/dbtext/kamailio/location", db)
        with open(os.path.join(db, "subscriber"), "w") as f:
            f.write("id(int,auto) username(str) domain(str) password(str) ha1(str,null) "
                    "ha1b(str,null)\n")
            for number, (user, password) in enumerate(desks.items(), 1):
                f.write(f"{number}:{user}:tovan:{password}::\n")
        # Kamailio runs as nobody and writes the registrations back when it stops.
        subprocess.run(["chown", "-R", "nobody", db], check=True)
        self.log = open(os.path.join(self.folder, "kamailio.log"), "a")
        self.process = None
        self.start()

    @property
    def server(self):
        return f"{self.address}:{PORT}"

    def start(self):
        command = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                   "kamailio", "-DD", "-E", "-f", CONFIG, "-Y", self.folder,
                   "-l", f"udp:{self.address}:{PORT}",
                   "-A", f'DB_URL="text://{self.folder}/db"']
        for define in self.defines:
            command += ["-A", define]
        self.process = subprocess.Popen(in_network_command(self.namespace, command),
                                        cwd=self.folder, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait_until(self._answers, 10, "Kamailio answering")

    def stop(self):
        """Kamailio takes a few seconds to end: it is waited for."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)

    def _answers(self):
        probe = in_network(self.namespace,
                           lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        try:
            probe.settimeout(0.2)
            probe.connect((self.address, PORT))
            port = probe.getsockname()[1]
            probe.send((f"OPTIONS sip:{self.server} SIP/2.0\r\n"
                        f"Via: SIP/2.0/UDP {self.address}:{port};rport;branch=z9hG4bKprobe\r\n"
                        "Max-Forwards: 5\r\nFrom: <sip:probe@tovan>;tag=1\r\n"
                        f"To: <sip:{self.server}>\r\nCall-ID: probe\r\nCSeq: 1 OPTIONS\r\n"
                        "Content-Length: 0\r\n\r\n").encode())
            return bool(probe.recv(2000))
        except OSError:
            return False
        finally:
            probe.close()

    def text(self):
        with open(os.path.join(self.folder, "kamailio.log")) as f:
            return f.read()

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
