#!/usr/bin/python3
"""A local demo of Halvane: a private IRC server, a bot that chats and offers a file, and the
client in this terminal, all on 127.0.0.1 and all in temporary directories.

    make demo                      (builds the client first)
    /usr/bin/python3 scripts/demo.py [--client build/halvane] [--nick guest]

It starts ngircd on a free loopback port with a configuration of its own, the bot "halbot"
in #halvane, and the client in a fresh working directory holding a ready HALVANE.INI and a
SERVERS.INI that lists the demo server. The bot greets whoever joins #halvane and answers
"!file" with a DCC SEND offer of a small text file. When the client ends (or this script is
stopped with Ctrl+C, SIGTERM or SIGHUP) the bot leaves, the server stops and the temporary
directories are removed. Nothing here talks to any address but 127.0.0.1.

Only Python's standard library is used.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

LOOPBACK = "127.0.0.1"
SERVER_NAME = "irc.halvane.demo"
CHANNEL = "#halvane"
BOT_NICK = "halbot"
DEFAULT_NICK = "guest"
WAIT = 20.0            # seconds: the bound on anything the server or a peer should do
OFFER_WAIT = 600.0     # seconds an offer stays open for /ACCEPT
DCC_CHUNK = 1024

ROOT = Path(__file__).resolve().parent.parent

# The file the bot offers. It spans a few DCC chunks, so the transfer is more than one packet.
DEMO_FILE_NAME = "HALVANE.TXT"
DEMO_FILE_TEXT = ("""Halvane demo file
=================

You received this file from halbot with DCC SEND. Halvane saved it in the
directory it was started in, under its upper-case 8.3 name, and sent the
sender a 4-byte acknowledgement of the running total after every chunk.

Things to try next:

  /HELP            the command list; /HELP JOIN and so on for one command
  Page Up/Down     scroll back through the last 250 rows
  Alt+O            the Options menu: switch "Log to file" on, then chat
  Alt+D            the DCC menu: accept or abort an offer
  /MSG halbot hi   a private message (halbot answers !file there too)
  /QUIT            leave; the demo stops its server and cleans up

""" + "".join(f"Line {n:02d} of the padding that makes this file longer than two chunks.\n"
              for n in range(1, 31))).encode("ascii")

NICK_PATTERN = re.compile(r"^[A-Za-z\[\]\\`_^{|}][A-Za-z0-9\[\]\\`_^{|}-]{0,8}$")


def log(text):
    print(f"halvane demo: {text}", flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


# ---- The server ---------------------------------------------------------------------------

class DemoServer:
    """ngircd on a free loopback port, configured and logging in a directory of its own."""

    def __init__(self, directory):
        self.dir = Path(directory)
        self.proc = None
        self.log = None
        binary = shutil.which("ngircd") or "/usr/sbin/ngircd"
        if not os.access(binary, os.X_OK):
            raise RuntimeError("ngircd is not installed (Debian package ngircd; `make demo` "
                               "installs it when run as root)")
        self.dir.mkdir()
        (self.dir / "conf.d").mkdir()
        (self.dir / "motd").write_text("Halvane demo server: loopback only. Try /JOIN #halvane\n")
        (self.dir / "help.txt").write_text("")
        # Started as root, ngircd drops to "nobody" after reading its files, so the PID file
        # goes into a directory that user may write to.
        run_dir = self.dir / "run"
        run_dir.mkdir()
        os.chmod(self.dir, 0o755)
        os.chmod(run_dir, 0o777)
        self.port = free_port()
        conf = self.dir / "ngircd.conf"
        conf.write_text(f"""[Global]
Name = {SERVER_NAME}
Info = Halvane demo server
AdminInfo1 = Halvane demo
AdminInfo2 = loopback only
AdminEMail = nobody@localhost
Listen = {LOOPBACK}
Ports = {self.port}
MotdFile = {self.dir / 'motd'}
PidFile = {run_dir / 'ngircd.pid'}
HelpFile = {self.dir / 'help.txt'}

[Limits]
PingTimeout = 120
PongTimeout = 20
MaxPenaltyTime = 0
MaxConnectionsIP = 0

[Options]
PAM = no
Ident = no
DNS = no
IncludeDir = {self.dir / 'conf.d'}
""")
        self.log = open(self.dir / "ngircd.log", "wb")
        self.proc = subprocess.Popen(
            [binary, "-n", "-p", "-f", str(conf)], stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        self._wait_accepting()

    def _wait_accepting(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"ngircd ended at start (status {self.proc.returncode}); "
                                   f"its log:\n{self.log_text()}")
            try:
                with socket.create_connection((LOOPBACK, self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"ngircd does not accept on {LOOPBACK}:{self.port}")

    def log_text(self):
        try:
            return (self.dir / "ngircd.log").read_text(errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        if self.log is not None:
            self.log.close()


# ---- The file sender ----------------------------------------------------------------------

class FileSender:
    """Serves one DCC SEND: listens on 127.0.0.1, sends the file to the first connection,
    reads its acknowledgements, half-closes after the last byte and then reads the remaining
    acknowledgements, so that no byte in flight is lost to a reset."""

    def __init__(self, data):
        self.data = data
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.acked = 0
        self.done = threading.Event()
        self._closing = False
        self._conn = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            self.listener.settimeout(OFFER_WAIT)
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            finally:
                self.listener.close()
            self._conn = conn
            with conn:
                if not self._closing:
                    self._send(conn)
        finally:
            self.done.set()

    def _send(self, conn):
        conn.settimeout(WAIT)
        pending = b""
        try:
            for start in range(0, len(self.data), DCC_CHUNK):
                conn.sendall(self.data[start:start + DCC_CHUNK])
                pending = self._read_acks(conn, pending, block=False)
            conn.shutdown(socket.SHUT_WR)
            while self.acked < len(self.data) and not self._closing:
                pending = self._read_acks(conn, pending, block=True)
        except (OSError, EOFError):
            pass

    def _read_acks(self, conn, pending, block):
        conn.setblocking(block)
        if block:
            conn.settimeout(WAIT)
        try:
            data = conn.recv(4096)
        except (BlockingIOError, InterruptedError):
            return pending
        finally:
            conn.settimeout(WAIT)
        if not data:
            raise EOFError
        pending += data
        while len(pending) >= 4:
            (self.acked,) = struct.unpack("!I", pending[:4])
            pending = pending[4:]
        return pending

    def stop(self):
        # A shutdown wakes a thread blocked in accept or recv; a close alone would not.
        self._closing = True
        for sock in (self.listener, self._conn):
            if sock is not None:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._thread.join(WAIT)


# ---- The bot ------------------------------------------------------------------------------

class Bot:
    """halbot: joins #halvane, greets whoever joins, answers "!file" with a DCC SEND offer."""

    def __init__(self, port):
        self.sock = socket.create_connection((LOOPBACK, port), timeout=WAIT)
        self.lock = threading.Lock()
        self.senders = []
        self.joined = threading.Event()
        self._buffer = b""
        self.send(f"NICK {BOT_NICK}")
        self.send(f"USER {BOT_NICK} 0 * :Halvane demo bot")
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        if not self.joined.wait(WAIT):
            raise RuntimeError(f"the bot could not join {CHANNEL}")

    def send(self, line):
        with self.lock:
            self.sock.sendall(line.encode("utf-8") + b"\r\n")

    def _read(self):
        self.sock.settimeout(None)
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            self._buffer += data
            while b"\n" in self._buffer:
                raw, self._buffer = self._buffer.split(b"\n", 1)
                try:
                    self._handle(raw.rstrip(b"\r").decode("utf-8", "replace"))
                except OSError:
                    return

    def _handle(self, line):
        if line.startswith("PING"):
            self.send("PONG" + line[4:])
            return
        prefix, _, rest = line.partition(" ") if line.startswith(":") else ("", "", line)
        nick = prefix[1:].split("!", 1)[0]
        words = rest.split(" ", 2)
        command = words[0] if words else ""
        if command == "001":
            self.send(f"JOIN {CHANNEL}")
        elif command == "366":
            self.send(f"TOPIC {CHANNEL} :Say !file and {BOT_NICK} offers you a file.")
            self.joined.set()
        elif (command == "JOIN" and len(words) > 1 and words[1].lstrip(":").lower() == CHANNEL
              and nick and nick != BOT_NICK):
            self.send(f"PRIVMSG {CHANNEL} :Hello {nick}, welcome to {CHANNEL} on the Halvane "
                      f"demo server! Say !file and I will send you a file.")
        elif command == "PRIVMSG" and len(words) == 3 and nick and nick != BOT_NICK:
            text = words[2][1:] if words[2].startswith(":") else words[2]
            if text.strip().lower() == "!file":
                self._offer(nick)

    def _offer(self, nick):
        sender = FileSender(DEMO_FILE_TEXT)
        self.senders.append(sender)
        address = struct.unpack("!I", socket.inet_aton(LOOPBACK))[0]
        self.send(f"PRIVMSG {nick} :\x01DCC SEND {DEMO_FILE_NAME} {address} {sender.port} "
                  f"{len(DEMO_FILE_TEXT)}\x01")
        self.send(f"PRIVMSG {nick} :Here you are: {DEMO_FILE_NAME}, a small text file.")

    def stop(self):
        try:
            self.send("QUIT :The demo is over")
        except OSError:
            pass
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(WAIT)
        self.sock.close()
        for sender in self.senders:
            sender.stop()


# ---- The client ---------------------------------------------------------------------------

def write_client_files(directory, nick, port):
    """HALVANE.INI (ten CR LF lines: nickname, user line, vector, log name, six switches) and
    SERVERS.INI (address, comma, description) in the client's working directory."""
    settings = [nick, "Halvane demo user", "&H61", "DEMO.LOG", " 0", " 1", " 1", " 0", " 0", " 1"]
    (directory / "HALVANE.INI").write_bytes("".join(f"{line}\r\n" for line in settings).encode())
    (directory / "SERVERS.INI").write_bytes(f"{LOOPBACK} {port},Halvane demo server\r\n".encode())


def intro(port, nick):
    return f"""
Halvane demo: a private IRC server (ngircd) on {LOOPBACK} port {port},
with the bot {BOT_NICK} in {CHANNEL}. Nothing here reaches any other network.

The client starts in a fresh directory with its settings ready (nickname {nick}).
  Alt+F, Enter, Enter  File menu, Server list..., connect to the demo server
                       (or type /SERVER {LOOPBACK} {port})
  /JOIN {CHANNEL}       join the bot's channel, then chat
  !file                the bot offers you a small file; /ACCEPT receives it
  /HELP  Alt+O  Alt+D  the command list, the Options menu, the DCC menu
  /QUIT                end the client; the demo then stops and cleans up
"""


class Stop(Exception):
    """Raised in the main thread by SIGTERM or SIGHUP before the client runs."""


def main():
    parser = argparse.ArgumentParser(description="Run Halvane against a private IRC server.")
    parser.add_argument("--client", default=os.environ.get("HALVANE_BIN", str(ROOT / "build" / "halvane")),
                        help="the client binary (default: build/halvane, or $HALVANE_BIN)")
    parser.add_argument("--nick", default=DEFAULT_NICK, help=f"your nickname (default {DEFAULT_NICK})")
    args = parser.parse_args()
    client_binary = Path(args.client).resolve()
    if not os.access(client_binary, os.X_OK):
        parser.error(f"no client binary at {client_binary}: build it first (make demo does)")
    if not NICK_PATTERN.match(args.nick) or args.nick.lower() == BOT_NICK:
        parser.error(f"{args.nick!r} is not a nickname the demo can use (1 to 9 letters, digits or "
                     f"[]\\`_^{{|}}-, not starting with a digit or -, not {BOT_NICK})")
    if not (os.isatty(0) and os.isatty(1)):
        parser.error("the demo runs the client in this terminal: standard input and output "
                     "must be a terminal")

    client = None

    def on_signal(signum, frame):
        # The client restores the terminal on SIGTERM; cleaning up waits for it to end.
        if client is not None and client.poll() is None:
            client.send_signal(signal.SIGTERM)
        elif signum != signal.SIGINT:
            raise Stop()
        else:
            raise KeyboardInterrupt

    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(signum, on_signal)

    base = Path(tempfile.mkdtemp(prefix="halvane-demo-"))
    server = bot = None
    status = 1
    try:
        server = DemoServer(base / "ngircd")
        bot = Bot(server.port)
        workdir = base / "client"
        workdir.mkdir()
        write_client_files(workdir, args.nick, server.port)
        print(intro(server.port, args.nick))
        input("Press Enter to start the client (Ctrl+C leaves). ")
        client = subprocess.Popen([str(client_binary)], cwd=workdir)
        status = client.wait()
        if status < 0:  # ended by a signal: report it the way a shell does
            status = 128 - status
    except (KeyboardInterrupt, Stop, EOFError):
        print()
        status = 130
    except RuntimeError as error:
        log(str(error))
        status = 1
    finally:
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(signum, signal.SIG_IGN)
        if client is not None and client.poll() is None:
            client.terminate()
            try:
                client.wait(10)
            except subprocess.TimeoutExpired:
                client.kill()
                client.wait(10)
        if bot is not None:
            bot.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(base, ignore_errors=True)
    log("done (server and bot stopped, temporary files removed).")
    return status


if __name__ == "__main__":
    sys.exit(main())
