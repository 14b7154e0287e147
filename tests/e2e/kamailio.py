"""The site kit's Kamailio (site/kamailio/kamailio.cfg) for a test: run as nobody from a folder
of its own on a high UDP port, its accounts and registrations on PostgreSQL as a site's are (the
kit's tables.sql and add-account.sh, on the test's server or one of its own); never the system
service."""

import os
import shutil
import signal
import subprocess
import tempfile

from desktop import in_network_command, wait_until
from shared_store_test import PORT as PG_PORT, PgServer

HERE = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.join(HERE, "..", "..", "site", "kamailio")
CONFIG = os.path.join(KIT, "kamailio.cfg")
PORT = 15060
# What the configuration logs once its first worker has read the registrations back.
READY = "tovan: ready"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


class Kamailio:
    def __init__(self, address, desks, namespace=None, defines=(), pg=None):
        """desks: {user: password}; defines: extra -A definitions ('FIRST_DESK="gatehouse"');
        pg: the site's PostgreSQL (shared_store_test.PgServer), whose database "tovan" keeps the
        kit's tables beside the console's; without it the kit has a server of its own, on its
        local socket only."""
        self.address, self.namespace, self.defines = address, namespace, list(defines)
        self.folder = tempfile.mkdtemp(prefix="tovan-kamailio-")
        os.chmod(self.folder, 0o755)
        self.own_pg = None
        if pg is None:
            self.own_pg = pg = PgServer(address="")
        self.pg = pg
        # Kamailio and the administrator log in over the server's local socket by their names.
        self.env = dict(os.environ, PGHOST=pg.data, PGPORT=str(PG_PORT))
        self.administer(["psql", "-X", "-q", "-d", "tovan", "-f", os.path.join(KIT, "tables.sql")])
        for user, password in desks.items():
            self.add_account(user, password)
        self.log = open(os.path.join(self.folder, "kamailio.log"), "a")
        self.process = None
        self.start()

    @property
    def server(self):
        return f"{self.address}:{PORT}"

    def administer(self, command, stdin=None):
        """command run as the server's administrator would (postgres), in the kit's folder."""
        subprocess.run(AS_NOBODY + command, cwd=self.folder, input=stdin, text=True, check=True,
                       capture_output=True, env=dict(self.env, PGUSER="postgres"))

    def add_account(self, user, password):
        """An account added, or its password set again, as a site's administrator does."""
        self.administer(["sh", os.path.join(KIT, "add-account.sh"), user, "tovan"],
                        stdin=password + "\n")

    def start(self):
        """Started, with its registrations read back (the configuration says when)."""
        started = self.text().count(READY)
        command = AS_NOBODY + ["kamailio", "-DD", "-E", "-f", CONFIG, "-Y", self.folder,
                               "-l", f"udp:{self.address}:{PORT}"]
        for define in self.defines:
            command += ["-A", define]
        # A session of its own: kill() ends every process of it, and nothing else.
        self.process = subprocess.Popen(in_network_command(self.namespace, command),
                                        cwd=self.folder, stdout=self.log,
                                        stderr=subprocess.STDOUT, env=self.env,
                                        start_new_session=True)
        wait_until(lambda: self.text().count(READY) > started, 10, "Kamailio ready")

    def stop(self):
        """Kamailio takes a few seconds to end: it is waited for."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)

    def kill(self):
        """Ended as a crash ends it: every process of it at once, with no word to anyone."""
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(20)
            wait_until(lambda: not self._group_alive(), 10, "Kamailio's processes gone")

    def _group_alive(self):
        try:
            os.killpg(self.process.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def registrations(self):
        """The server's registrations, user and contact a line each."""
        return self.pg.psql("tovan", "select username, contact from kamailio.location "
                                     "order by 1, 2")

    def text(self):
        with open(os.path.join(self.folder, "kamailio.log")) as f:
            return f.read()

    def close(self):
        self.stop()
        self.log.close()
        if self.own_pg:
            self.own_pg.close()
        shutil.rmtree(self.folder, ignore_errors=True)
