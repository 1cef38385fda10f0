"""Peers for the tests of host names and TLS: a certificate authority and a server certificate
made with the openssl command for "localhost", a self-signed certificate for 127.0.0.1, ngircd
with an SSL listener (and ::1 when the machine has it), and hand-made TLS servers that
misbehave: garbage instead of a handshake, a handshake that stops half-way, a reset in the
middle of it or right after it.

Everything listens on loopback only; every wait is bounded."""

import hashlib
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
from pathlib import Path

import halvane_harness as h

CERT_NAME = "localhost"


class Certificates:
    """A CA of the test's own and a certificate for "localhost" (DNS name only: 127.0.0.1 is
    not in it) signed by it, in a temporary directory."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-certs-"))
        os.chmod(self.dir, 0o755)
        self.ca_key, self.ca_cert = self.dir / "ca.key", self.dir / "ca.pem"
        self.key, self.cert = self.dir / "server.key", self.dir / "server.pem"
        self.csr, self.ext = self.dir / "server.csr", self.dir / "server.ext"
        self._run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                  "-subj", "/CN=Halvane Test CA", "-keyout", self.ca_key, "-out", self.ca_cert)
        self._run("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={CERT_NAME}",
                  "-keyout", self.key, "-out", self.csr)
        self.ext.write_text(f"subjectAltName = DNS:{CERT_NAME}\n"
                            "basicConstraints = CA:FALSE\n"
                            "keyUsage = digitalSignature, keyEncipherment\n"
                            "extendedKeyUsage = serverAuth\n")
        self._run("x509", "-req", "-in", self.csr, "-CA", self.ca_cert, "-CAkey", self.ca_key,
                  "-CAcreateserial", "-days", "2", "-extfile", self.ext, "-out", self.cert)
        # ngircd reads its key after it has given up root for "nobody".
        for path in (self.key, self.cert, self.ca_cert):
            os.chmod(path, 0o644)

    @staticmethod
    def _run(*args):
        subprocess.run(["openssl", *map(str, args)], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        return context

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class SelfSignedCertificate:
    """A certificate for 127.0.0.1 signed by its own key, as a server set up without a CA has
    one, in a temporary directory ngircd can read."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-self-signed-"))
        os.chmod(self.dir, 0o755)
        self.key, self.cert = self.dir / "server.key", self.dir / "server.pem"
        Certificates._run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                          "-subj", "/CN=self-signed.test", "-addext", "subjectAltName = IP:127.0.0.1",
                          "-keyout", self.key, "-out", self.cert)
        for path in (self.key, self.cert):
            os.chmod(path, 0o644)

    def sha256(self):
        """The SHA-256 of the certificate's DER, in upper-case hex."""
        der = ssl.PEM_cert_to_DER_cert(self.cert.read_text())
        return hashlib.sha256(der).hexdigest().upper()

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class TlsNgircd(h.Ngircd):
    """ngircd on loopback with a plain port and an SSL port (Debian's ngircd is built with
    OpenSSL: the [SSL] section names the certificate, the key and its Ports), also listening
    on ::1 when the machine has it."""

    def __init__(self, certificates):
        self.ssl_port = h.free_port()
        self.ipv6 = ipv6_loopback_available()
        super().__init__(listen=h.LOOPBACK + (",::1" if self.ipv6 else ""),
                         info="Halvane TLS test server",
                         extra_conf=f"""
[SSL]
CertFile = {certificates.cert}
KeyFile = {certificates.key}
Ports = {self.ssl_port}
""", more_ports=(self.ssl_port,))

    def log_text(self):
        return (self.dir / "ngircd.log").read_text(errors="replace")


class BadTlsServer:
    """A loopback server that misbehaves in one way during or after the TLS handshake:

    "garbage"      answers the ClientHello with a plain-text line
    "stall"        sends half of its first flight of the handshake, then nothing
    "reset_mid"    sends half of its first flight, then resets the connection
    "reset_after"  completes the handshake (with the test's certificate), then resets
    """

    def __init__(self, mode, certificates):
        self.mode = mode
        self.context = certificates.server_context()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((h.LOOPBACK, 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.handshakes_done = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        self.listener.settimeout(0.2)
        while not self._stop.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                continue
            try:
                self._play(sock)
            except OSError:
                pass
            finally:
                sock.close()

    def _recv(self, sock, timeout=h.WAIT):
        sock.settimeout(timeout)
        try:
            return sock.recv(65536)
        except OSError:
            return b""

    def _play(self, sock):
        hello = self._recv(sock)
        if self.mode == "garbage":
            sock.sendall(b"ERROR :Closing link (this is no TLS server)\r\n")
            self._recv(sock)  # until the client gives up
            return
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)
        incoming.write(hello)
        done = False
        while not done:
            try:
                tls.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                pass
            flight = outgoing.read()
            if self.mode in ("stall", "reset_mid"):
                sock.sendall(flight[:len(flight) // 2])
                if self.mode == "reset_mid":
                    self._reset(sock)
                else:
                    self._recv(sock)  # silence until the client gives up and closes
                return
            if flight:
                sock.sendall(flight)
            if done:
                break
            data = self._recv(sock)
            if not data:
                return
            incoming.write(data)
        self.handshakes_done += 1
        # The client's first lines (NICK, USER) arrive; then the connection is reset.
        self._recv(sock, timeout=2)
        self._reset(sock)

    @staticmethod
    def _reset(sock):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self.listener.close()


class Dante:
    """Debian's dante-server as a SOCKS5 proxy on a free loopback port, with no
    authentication and a configuration of its own: it connects to 127.0.0.1 on the ports in
    `allowed_ports` only and refuses every other request by its rules. It runs in a mount
    namespace of its own where /etc/hosts maps `names` to 127.0.0.1, so those names are known
    to the proxy and to nothing else on the machine."""

    def __init__(self, allowed_ports, names=()):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-dante-"))
        self.port = h.free_port()
        self.log_path = self.dir / "danted.log"
        passes = "".join(f"""socks pass {{
  from: 127.0.0.0/8 to: 127.0.0.1/32 port = {port}
  command: connect
  log: connect disconnect error
}}
""" for port in allowed_ports)
        (self.dir / "danted.conf").write_text(f"""logoutput: {self.log_path}
internal: 127.0.0.1 port = {self.port}
external: 127.0.0.1
socksmethod: none
clientmethod: none
client pass {{
  from: 127.0.0.0/8 to: 0.0.0.0/0
  log: connect disconnect error
}}
{passes}socks block {{
  from: 0.0.0.0/0 to: 0.0.0.0/0
  log: connect error
}}
""")
        hosts = "127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {name}\n" for name in names)
        (self.dir / "hosts").write_text(hosts)
        script = (f"mount --bind {self.dir / 'hosts'} /etc/hosts && "
                  f"exec danted -f {self.dir / 'danted.conf'} -N 1")
        self.out = open(self.dir / "out.txt", "wb")
        self.proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script], stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            h.wait_until_accepting(self.port, self.proc, log_path=self.dir / "out.txt")
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        # The proxy's children are in its session: all of them end with it.
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
        h.stop_process(self.proc)
        self.out.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_text(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""


def dante_available():
    """dante-server is installed and a mount namespace can be made here."""
    return (shutil.which("danted") is not None or os.path.exists("/usr/sbin/danted")) and \
        os.system("unshare -m true >/dev/null 2>&1") == 0
