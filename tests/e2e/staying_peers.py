"""A scripted IRC server for the tests of staying connected: it takes one client connection
after another on the same port, registers each (an empty CAP LS, then 001 once NICK and USER
have come), answers PING and JOIN, records when each line arrived, and ends a connection the
way a test asks (a reset, an orderly close, an ERROR line)."""

import re
import socket
import threading
import time

import halvane_harness as h

SERVER = "irc.staying.test"


class Session:
    """One accepted client connection: its lines with the monotonic time each arrived."""

    def __init__(self, server, sock, answer_pings):
        self.server = server
        self.sock = sock
        self.answer_pings = answer_pings
        self.nick = None
        self.user = False
        self.cap_open = False
        self.registered = False
        self.timed = []  # (monotonic seconds, line as text)
        self.taken_nicks = server.taken_nicks
        self.conn = h.LineSocket(sock, on_line=self._on_line)

    def send(self, line):
        self.sock.sendall(line.encode("utf-8") + b"\r\n")

    def _on_line(self, raw):
        line = raw.decode("utf-8", "replace")
        self.timed.append((time.monotonic(), line))
        word, _, rest = line.partition(" ")
        word = word.upper()
        if word == "CAP":
            sub = rest.split(" ")[0].upper()
            if sub == "LS":
                self.cap_open = True
                self.send(f":{SERVER} CAP * LS :")
            elif sub == "END":
                self.cap_open = False
                self._maybe_register()
        elif word == "NICK":
            nick = rest.lstrip(":")
            if not self.registered and nick in self.taken_nicks:
                self.send(f":{SERVER} 433 * {nick} :Nickname is already in use")
                return
            self.nick = nick
            self._maybe_register()
        elif word == "USER":
            self.user = True
            self._maybe_register()
        elif word == "JOIN" and self.registered:
            for channel in rest.lstrip(":").split(","):
                self.send(f":{self.nick}!u@h JOIN :{channel}")
        elif word == "PING" and self.answer_pings:
            self.send(f":{SERVER} PONG {SERVER} {rest}")

    def _maybe_register(self):
        if self.nick and self.user and not self.cap_open and not self.registered:
            self.registered = True
            self.send(f":{SERVER} 001 {self.nick} :Welcome {self.nick}")

    def lines(self):
        return [line for _, line in self.timed]

    def wait_line(self, pattern, timeout=h.WAIT):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            for _, line in list(self.timed):
                if regex.search(line):
                    return line
            time.sleep(0.02)
        raise AssertionError(f"no line matching {pattern!r}; lines:\n" + "\n".join(self.lines()))

    def wait_count(self, pattern, count, timeout=h.WAIT):
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            found = [(t, line) for t, line in list(self.timed) if regex.search(line)]
            if len(found) >= count:
                return found
            time.sleep(0.02)
        raise AssertionError(f"fewer than {count} lines matching {pattern!r}; lines:\n" + "\n".join(self.lines()))

    def reset(self):
        self.conn.reset()

    def close(self):
        self.conn.close()


class StayingServer:
    """Accepts any number of client connections in turn; sessions[-1] is the latest."""

    def __init__(self, answer_pings=True):
        self.answer_pings = answer_pings
        self.taken_nicks = set()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((h.LOOPBACK, 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.sessions = []
        self._stopped = False
        self._lock = threading.Condition()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stopped:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.settimeout(None)
            with self._lock:
                self.sessions.append(Session(self, sock, self.answer_pings))
                self._lock.notify_all()

    def wait_session(self, number, timeout=h.WAIT):
        """Waits for the number-th connection (from 1) and returns it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self.sessions) < number:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"the client made {len(self.sessions)} connections, not {number}")
                self._lock.wait(min(remaining, 0.1))
            return self.sessions[number - 1]

    def stop(self):
        self._stopped = True
        # A shutdown wakes the accepting thread, and the port stops listening at once (a close
        # alone leaves it listening while the thread waits in accept).
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        for session in self.sessions:
            session.close()
