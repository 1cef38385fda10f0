"""Servers of today for the end-to-end tests, from their Debian packages: InspIRCd, which
shows every user's host as the address the user came from (IPv6 text such as 0::1 over ::1),
and the ZNC bouncer in front of it, which replays the channels it sits in to a client that
attaches. Each runs in a directory of its own, on a free loopback port, as the user "nobody"
when the tests run as root; every wait is bounded."""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

import halvane_harness as h

INSPIRCD = "/usr/sbin/inspircd"
ZNC = "/usr/bin/znc"

# Lines of the message of the day that begin with digits and a comma, as a server may have them.
MOTD_LINES = ("1. Be nice", "2026 is the year", ",comma first")


def required(path, package):
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is needed for this test (apt-get install {package}, or scripts/ensure-deps.sh test)")


def as_nobody():
    """The command prefix that runs a server as "nobody" when the tests run as root (InspIRCd
    and ZNC refuse root, or wait before they start under it)."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def free_port(host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Server:
    """A server process in a directory of its own, which "nobody" may write to."""

    def __init__(self, prefix):
        self.dir = Path(tempfile.mkdtemp(prefix=prefix))
        self.log_path = self.dir / "output.log"
        self.proc = None

    def start(self, command, host, port, env=None):
        if os.geteuid() == 0:
            for path in [self.dir, *self.dir.rglob("*")]:
                shutil.chown(path, "nobody", "nogroup")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(as_nobody() + command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, start_new_session=True,
                                         env=env, cwd=self.dir)
        try:
            h.wait_until_accepting(port, self.proc, host=host, log_path=self.log_path)
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        h.stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


# The modules of InspIRCd that give today's capabilities (ircv3 gives away-notify,
# account-notify and extended-join), and the commands that make their lines.
IRCV3_MODULES = ("cap", "ircv3", "ircv3_servertime", "ircv3_echomessage", "ircv3_batch", "ircv3_capnotify",
                 "ircv3_chghost", "ircv3_invitenotify", "ircv3_accounttag", "ircv3_msgid", "ircv3_ctctags",
                 "ircv3_labeledresponse", "namesx", "uhnames", "setname", "chghost", "services_account")

# An operator of the test server, who may CHGHOST another user.
OPER_NAME = "halvop"
OPER_PASSWORD = "halvop-secret"

# <connect> keys that keep InspIRCd from lagging or throwing off a test's quick lines.
ROOMY_FLOOD_LIMITS = {"threshold": "1000", "fakelag": "off", "recvq": "65536",
                      "softsendq": "65536", "hardsendq": "1048576"}


class InspIRCd(Server):
    """InspIRCd listening on `host` (127.0.0.1 or ::1), with host names not looked up: each
    user's host is the text of the address it came from. `flood_limits` are the <connect> keys
    of flood control (threshold, commandrate, fakelag, recvq, ...); an empty dict leaves
    InspIRCd's own defaults."""

    SERVER_NAME = "irc.inspircd.test"

    def __init__(self, host, flood_limits=ROOMY_FLOOD_LIMITS, modules=(), password=None, tls_keys=None):
        """`password`: the server password every client must send. `tls_keys` (a login_peers
        Keys): a TLS port as well, tls_port, which the ircv3_sts module names as the one to use
        in a policy of 300 seconds."""
        required(INSPIRCD, "inspircd")
        super().__init__("halvane-inspircd-")
        self.host = host
        self.port = free_port(host)
        (self.dir / "motd").write_text("".join(line + "\n" for line in MOTD_LINES))
        conf = self.dir / "inspircd.conf"
        limits = " ".join(f'{key}="{value}"' for key, value in flood_limits.items())
        if password is not None:
            limits += f' password="{password}" hash="plaintext"'
        tls = ""
        if tls_keys is not None:
            self.tls_port = free_port(host)
            shutil.copy(tls_keys.server_cert, self.dir / "cert.pem")
            shutil.copy(tls_keys.server_key, self.dir / "key.pem")
            tls = f"""<module name="ssl_gnutls">
<sslprofile name="tls" provider="gnutls" certfile="{self.dir / 'cert.pem'}" keyfile="{self.dir / 'key.pem'}" hash="sha256" requestclientcert="no">
<bind address="{host}" port="{self.tls_port}" type="clients" sslprofile="tls">
<module name="ircv3_sts">
<sts host="*" port="{self.tls_port}" duration="300">
"""
        conf.write_text(f"""<server name="{self.SERVER_NAME}" description="Halvane test server" network="HalvaneTest">
<admin name="Halvane tests" nick="admin" email="nobody@localhost">
<bind address="{host}" port="{self.port}" type="clients">
{tls}<connect allow="*" timeout="60" pingfreq="120" localmax="100" globalmax="100"
         resolvehostnames="no" useident="no" {limits}>
<files motd="{self.dir / 'motd'}">
<dns server="127.0.0.1" timeout="1">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="{self.dir / 'inspircd.log'}">
<options prefixquit="Quit: ">
<security hideserver="" userstats="Pu" customversion="">
""" + "".join(f'<module name="{name}">\n' for name in modules) + (f"""<class name="all" commands="*" privs="*" usermodes="*" chanmodes="*">
<type name="Admin" classes="all">
<oper name="{OPER_NAME}" password="{OPER_PASSWORD}" host="*@*" type="Admin">
""" if modules else ""))
        self.start([INSPIRCD, f"--config={conf}", "--nofork", "--nopid"], host, self.port)


class Znc(Server):
    """ZNC on 127.0.0.1 with one user, USER, whose one network is `server` (an InspIRCd on
    127.0.0.1) and who sits in CHANNEL there as NICK. A client logs in with PASSWORD, the
    text "PASS USER:secret"."""

    USER = "halv"
    NICK = "halv_"
    CHANNEL = "#znc"
    PASSWORD = "halv:secret"

    def __init__(self, server):
        required(ZNC, "znc")
        super().__init__("halvane-znc-")
        self.port = free_port(h.LOOPBACK)
        salt = "halvanetestsalt"
        digest = hashlib.sha256(("secret" + salt).encode()).hexdigest()
        (self.dir / "configs").mkdir()
        (self.dir / "configs" / "znc.conf").write_text(f"""Version = 1.8.2
ConnectDelay = 0
ServerThrottle = 0
<Listener l>
    Host = 127.0.0.1
    Port = {self.port}
    IPv4 = true
    IPv6 = false
    SSL = false
</Listener>
<User {self.USER}>
    <Pass password>
        Method = sha256
        Hash = {digest}
        Salt = {salt}
    </Pass>
    Admin = true
    Nick = {self.NICK}
    AltNick = {self.NICK}_
    Ident = {self.USER}
    RealName = Halvane through ZNC
    <Network test>
        Server = {server.host} {server.port}
        <Chan {self.CHANNEL}>
        </Chan>
    </Network>
</User>
""")
        env = dict(os.environ, HOME=str(self.dir))
        self.start([ZNC, "--datadir", str(self.dir), "--foreground", "--no-color"], h.LOOPBACK,
                   self.port, env=env)


class Relay:
    """A loopback relay between one client and `port`: it passes every byte on both ways and
    keeps the lines each side sent, so that a test can read what a server answered."""

    def __init__(self, port, host=h.LOOPBACK):
        self.listener = socket.create_server((h.LOOPBACK, 0))
        self.port = self.listener.getsockname()[1]
        self.target = (host, port)
        self.from_client = []
        self.from_server = []
        self._cond = threading.Condition()
        self._sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(self.target, timeout=h.WAIT)
        server.settimeout(None)
        self._sockets += [client, server]
        threading.Thread(target=self._pass, args=(client, server, self.from_client), daemon=True).start()
        threading.Thread(target=self._pass, args=(server, client, self.from_server), daemon=True).start()

    def _pass(self, source, sink, lines):
        buffer = b""
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            sink.sendall(data)
            buffer += data
            with self._cond:
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    lines.append(line.rstrip(b"\r").decode("utf-8", "replace"))
                self._cond.notify_all()

    def wait_server_line(self, pattern, timeout=h.WAIT):
        """The first line from the server matching the regular expression, waited for."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self.from_server:
                    match = regex.search(line)
                    if match:
                        return match
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no server line matching {pattern!r}; lines:\n" + "\n".join(self.from_server))
                self._cond.wait(min(remaining, 0.1))

    def server_lines(self):
        with self._cond:
            return list(self.from_server)

    def close(self):
        for sock in [self.listener, *self._sockets]:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
