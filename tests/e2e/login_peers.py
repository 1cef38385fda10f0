"""A scripted IRC server for the tests of the log-in: capability negotiation (one LS line or
several, or a 421 for CAP), SASL PLAIN, EXTERNAL, SCRAM-SHA-256 (its server side, from the
standard library's hashlib and hmac) and ECDSA-NIST256P-CHALLENGE (checked with the openssl
command), PASS, and TLS with or without asking for a client certificate; plus certificates
made with the openssl command.

Everything listens on 127.0.0.1 only; every wait is bounded."""

import base64
import hashlib
import hmac
import os
import secrets
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
from pathlib import Path

import halvane_harness as h

SERVER = "login.test"


def openssl(*args, input_bytes=None):
    return subprocess.run(["openssl", *map(str, args)], check=True, input=input_bytes,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60).stdout


class Keys:
    """A self-signed server certificate for 127.0.0.1, a client certificate with its key in
    one PEM file, and a P-256 key for ECDSA with its public half, in a temporary directory."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-login-keys-"))
        self.server_key, self.server_cert = self.dir / "server.key", self.dir / "server.pem"
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "2", "-subj", "/CN=self-signed.test", "-keyout", self.server_key,
                "-out", self.server_cert)
        self.client_key = self.dir / "client.key"
        self.client_cert = self.dir / "client.crt"
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "2", "-subj", "/CN=mara", "-keyout", self.client_key,
                "-out", self.client_cert)
        self.client_pem = self.dir / "client.pem"
        self.client_pem.write_bytes(self.client_cert.read_bytes() + self.client_key.read_bytes())
        self.ecdsa_key, self.ecdsa_pub = self.dir / "ecdsa.pem", self.dir / "ecdsa.pub"
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", self.ecdsa_key)
        openssl("pkey", "-in", self.ecdsa_key, "-pubout", "-out", self.ecdsa_pub)

    @staticmethod
    def fingerprint(cert_path):
        """The SHA-256 of the certificate's DER, as hex pairs joined by colons."""
        der = ssl.PEM_cert_to_DER_cert(Path(cert_path).read_text())
        return ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def scram_keys(password, salt, iterations):
    salted = hashlib.pbkdf2_hmac("sha256", password, salt, iterations)
    client_key = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
    server_key = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
    return client_key, hashlib.sha256(client_key).digest(), server_key


class LoginServer:
    """Plays one server for one client connection. `ls` is the list of LS lines (each a text of
    capabilities; several make a multi-line reply), or None to answer CAP with 421. `account`
    and `password` are what a login must bring; `scram_iterations` and `scram_bad_signature`
    steer the server side of SCRAM; `tls` is None, "plain" (TLS) or "client-cert" (TLS that
    asks for a client certificate, of any issuer)."""

    def __init__(self, ls=("",), account="mara", password="pencil", scram_iterations=4096,
                 scram_bad_signature=False, tls=None, keys=None, ecdsa_pub=None,
                 fail_plain_with=None):
        self.ls = ls
        self.account = account.encode()
        self.password = password.encode()
        self.scram_iterations = scram_iterations
        self.scram_bad_signature = scram_bad_signature
        self.ecdsa_pub = ecdsa_pub
        self.fail_plain_with = fail_plain_with
        self.client_certificate = None  # DER of what the client presented
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((h.LOOPBACK, 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(keys.server_cert, keys.server_key)
            if tls == "client-cert":
                # Any certificate is taken (CertFP): it is only recorded.
                self.context.verify_mode = ssl.CERT_OPTIONAL
                self.context.load_verify_locations(keys.client_cert)
        self.conn = None
        self._sock = None
        self._nick = None
        self._user = False
        self._cap_open = False
        self._mechanism = None
        self._pieces = ""
        self._step = 0
        self._scram = {}
        self.proofs = 0
        self.registered = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    # ---- The connection --------------------------------------------------------------

    def _accept(self):
        self.listener.settimeout(h.WAIT)
        try:
            sock, _ = self.listener.accept()
        except OSError:
            return
        if self.context:
            try:
                sock = self.context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                sock.close()
                return
            self.client_certificate = sock.getpeercert(binary_form=True)
        sock.settimeout(None)
        # The reader calls _on_line from its thread at once: what it sends goes through
        # self._sock, which is there before the reader starts.
        self._sock = sock
        self.conn = h.LineSocket(sock, on_line=self._on_line)

    def wait_connected(self):
        self._thread.join(h.WAIT)
        if self.conn is None:
            raise AssertionError("the client did not connect (or its handshake failed)")
        return self.conn

    def lines(self):
        return [line.decode("utf-8", "replace") for line in (self.conn.lines if self.conn else [])]

    def send_raw(self, line):
        self._sock.sendall(line.encode("utf-8") + b"\r\n")

    def send(self, line):
        self.send_raw(f":{SERVER} {line}")

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()

    # ---- What the client sends -------------------------------------------------------

    def _on_line(self, raw):
        line = raw.decode("utf-8", "replace")
        word, _, rest = line.partition(" ")
        word = word.upper()
        if word == "CAP":
            self._on_cap(rest)
        elif word == "AUTHENTICATE":
            self._on_authenticate(rest)
        elif word == "NICK":
            self._nick = rest.lstrip(":")
            self._maybe_register()
        elif word == "USER":
            self._user = True
            self._maybe_register()
        elif word == "JOIN":
            for channel in rest.lstrip(":").split(","):
                self.send_raw(f":{self._nick}!u@h JOIN :{channel}")
        elif word == "PING":
            self.send(f"PONG {SERVER} {rest}")

    def _on_cap(self, rest):
        sub = rest.split(" ")[0].upper()
        target = self._nick or "*"
        if self.ls is None:
            self.send(f"421 {target} CAP :Unknown command")
            return
        if sub == "LS":
            self._cap_open = True
            for i, caps in enumerate(self.ls):
                more = "* " if i + 1 < len(self.ls) else ""
                self.send(f"CAP {target} LS {more}:{caps}")
        elif sub == "REQ":
            wanted = rest.partition(":")[2]
            offered = " ".join(self.ls).split(" ")
            names = [c.split("=")[0] for c in offered]
            answer = "ACK" if all(w in names for w in wanted.split()) else "NAK"
            self.send(f"CAP {target} {answer} :{wanted}")
        elif sub == "END":
            self._cap_open = False
            self._maybe_register()

    def _maybe_register(self):
        if self._nick and self._user and not self._cap_open and not self.registered.is_set():
            self.registered.set()
            self.send(f"001 {self._nick} :Welcome to the login test {self._nick}")

    def _on_authenticate(self, piece):
        if self._mechanism is None:
            self._mechanism = piece.upper()
            self._step = 0
            if self._mechanism not in ("PLAIN", "EXTERNAL", "SCRAM-SHA-256", "ECDSA-NIST256P-CHALLENGE"):
                self.send(f"908 {self._nick or '*'} PLAIN,EXTERNAL,SCRAM-SHA-256 :are available SASL mechanisms")
                self.send(f"904 {self._nick or '*'} :SASL authentication failed")
                self._mechanism = None
                return
            self.send_raw("AUTHENTICATE +")
            return
        if piece == "*":
            self.send(f"906 {self._nick or '*'} :SASL authentication aborted")
            self._mechanism = None
            return
        if piece != "+":
            self._pieces += piece
        if len(piece) == 400:
            return
        payload = base64.b64decode(self._pieces) if self._pieces else b""
        self._pieces = ""
        self._step += 1
        getattr(self, "_" + self._mechanism.replace("-", "_").lower())(payload)

    def _send_payload(self, payload):
        text = base64.b64encode(payload).decode()
        for i in range(0, len(text), 400):
            self.send_raw("AUTHENTICATE " + text[i:i + 400])
        if len(text) % 400 == 0:
            self.send_raw("AUTHENTICATE +")

    def _success(self):
        nick = self._nick or "*"
        self.send(f"900 {nick} {nick}!u@h {self.account.decode()} :You are now logged in as {self.account.decode()}")
        self.send(f"903 {nick} :SASL authentication successful")
        self._mechanism = None

    def _failure(self, text="SASL authentication failed"):
        self.send(f"904 {self._nick or '*'} :{text}")
        self._mechanism = None

    # ---- The mechanisms' server sides ------------------------------------------------

    def _plain(self, payload):
        self.plain_payload = payload
        if self.fail_plain_with is None and payload == self.account + b"\0" + self.account + b"\0" + self.password:
            self._success()
        else:
            self._failure(self.fail_plain_with or "SASL authentication failed")

    def _external(self, payload):
        if payload == b"" and self.client_certificate:
            self._success()
        else:
            self._failure()

    def _scram_sha_256(self, payload):
        s = self._scram
        if self._step == 1:
            header, _, bare = payload.partition(b"n=")
            fields = dict(f.split(b"=", 1) for f in (b"n=" + bare).split(b","))
            s["bare"] = b"n=" + bare
            s["nonce"] = fields[b"r"] + base64.b64encode(secrets.token_bytes(12))
            s["salt"] = secrets.token_bytes(16)
            s["first"] = (b"r=" + s["nonce"] + b",s=" + base64.b64encode(s["salt"]) +
                          b",i=" + str(self.scram_iterations).encode())
            self._send_payload(s["first"])
        elif self._step == 2:
            self.proofs += 1
            without_proof, _, proof = payload.rpartition(b",p=")
            auth = s["bare"] + b"," + s["first"] + b"," + without_proof
            client_key, stored_key, server_key = scram_keys(self.password, s["salt"], self.scram_iterations)
            signature = hmac.new(stored_key, auth, hashlib.sha256).digest()
            given = bytes(a ^ b for a, b in zip(base64.b64decode(proof), signature))
            if hashlib.sha256(given).digest() != stored_key or without_proof != b"c=biws,r=" + s["nonce"]:
                self._failure()
                return
            server_signature = hmac.new(server_key, auth, hashlib.sha256).digest()
            if self.scram_bad_signature:
                server_signature = bytes(32)
            self._send_payload(b"v=" + base64.b64encode(server_signature))
        else:
            self._success()

    def _ecdsa_nist256p_challenge(self, payload):
        if self._step == 1:
            if payload != self.account:
                return self._failure()
            self._challenge = secrets.token_bytes(32)
            self._send_payload(self._challenge)
            return
        directory = Path(tempfile.mkdtemp(prefix="halvane-ecdsa-"))
        try:
            (directory / "challenge").write_bytes(self._challenge)
            (directory / "signature").write_bytes(payload)
            result = subprocess.run(
                ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", str(self.ecdsa_pub),
                 "-in", str(directory / "challenge"), "-sigfile", str(directory / "signature")],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        finally:
            shutil.rmtree(directory, ignore_errors=True)
        if result.returncode == 0:
            self._success()
        else:
            self._failure()


class Inspircd:
    """Debian's InspIRCd 3 on a free loopback port, configured in a directory of its own, with
    the capability modules (cap, ircv3, cap-notify, namesx) loaded."""

    SERVER_NAME = "irc.insp.test"

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-inspircd-"))
        self.port = h.free_port()
        (self.dir / "motd").write_text("Halvane InspIRCd test server\n")
        conf = self.dir / "inspircd.conf"
        conf.write_text(f"""<config format="xml">
<server name="{self.SERVER_NAME}" description="Halvane InspIRCd test" network="HalvaneTest">
<admin name="Halvane tests" nick="admin" email="nobody@localhost">
<bind address="{h.LOOPBACK}" port="{self.port}" type="clients">
<pid file="{self.dir / 'inspircd.pid'}">
<connect allow="*" timeout="60" pingfreq="120" sendq="262144" recvq="8192" localmax="100" globalmax="100" useident="no">
<dns timeout="1">
<performance softlimit="100">
<log method="file" type="* -USERINPUT -USEROUTPUT" level="default" target="{self.dir / 'ircd.log'}">
<module name="cap">
<module name="ircv3">
<module name="ircv3_capnotify">
<module name="namesx">
<files motd="{self.dir / 'motd'}">
""")
        self.log = open(self.dir / "out.log", "wb")
        self.proc = subprocess.Popen(
            ["inspircd", "--runasroot", "--nofork", f"--config={conf}"], stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            h.wait_until_accepting(self.port, self.proc)
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        h.stop_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def write_networks(directory, text, mode=0o600):
    path = Path(directory) / "NETWORKS.INI"
    path.write_text(text)
    os.chmod(path, mode)
    return path
