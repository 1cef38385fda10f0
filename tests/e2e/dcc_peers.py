"""DCC peers for the end-to-end tests: a sender that serves one file on a loopback port, a
listener that only notes whether anyone connected, and the CTCP text of an offer. Everything
here talks to 127.0.0.1 or ::1 only; every wait is bounded."""

import random
import socket
import struct
import threading

import halvane_harness as h

LOOPBACK_ADDRESS_NUMBER = 2130706433  # 127.0.0.1 as the one number an offer carries
LOOPBACK_IPV6 = "::1"  # an offer made over IPv6 carries the address as this text


def offer_text(name, port, size, address=LOOPBACK_ADDRESS_NUMBER):
    """The CTCP DCC SEND request a client sends in a private message; a name that holds a
    blank goes in double quotes, as irssi, HexChat and WeeChat send it."""
    if " " in name:
        name = f'"{name}"'
    return f"\x01DCC SEND {name} {address} {port} {size}\x01"


def loopback_listener(host=h.LOOPBACK):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(1)
    return listener


class IdleListener:
    """A port that accepts nothing itself: a connection made to it waits in its queue, so
    whether anyone connected can be asked at any time, without waiting."""

    def __init__(self):
        self.listener = loopback_listener()
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]

    def connection_made(self):
        try:
            conn, _ = self.listener.accept()
        except BlockingIOError:
            return False
        conn.close()
        return True

    def close(self):
        self.listener.close()


def file_bytes(size, seed=8):
    return random.Random(seed).randbytes(size)


class DccSender:
    """Listens on a free loopback port and sends `data` to the one connection it accepts.

    With `hold_at`, it sends that many bytes and then waits for release() before the rest.
    After its last write it shuts down its sending side and reads the acknowledgements until
    the receiver closes: closing with acknowledgements unread would reset the connection and
    drop data in flight. With `reset`, it instead resets the connection once the receiver has
    acknowledged everything it sent. `host` is 127.0.0.1 or ::1."""

    def __init__(self, data, hold_at=None, reset=False, host=h.LOOPBACK):
        self.data = data
        self.hold_at = hold_at
        self.reset = reset
        self.acks = []
        self.connected = threading.Event()
        self.finished = threading.Event()   # the receiver closed, or the connection broke
        self._release = threading.Event()
        self._cond = threading.Condition()
        self.listener = loopback_listener(host)
        self.listener.settimeout(h.WAIT)
        self.port = self.listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            self.finished.set()
            return
        self.connected.set()
        conn.settimeout(h.WAIT * 3)
        reader = threading.Thread(target=self._read_acks, args=(conn,), daemon=True)
        reader.start()
        try:
            first = len(self.data) if self.hold_at is None else self.hold_at
            conn.sendall(self.data[:first])
            if first < len(self.data):
                self._release.wait(h.WAIT * 3)
                conn.sendall(self.data[first:])
            if self.reset:
                # Ends the reading of acknowledgements first: only the last close of the
                # socket sends the reset that a zero linger time asks for.
                self.wait_ack(len(self.data))
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                conn.shutdown(socket.SHUT_RD)
            else:
                conn.shutdown(socket.SHUT_WR)
        except (OSError, AssertionError):
            pass
        reader.join(h.WAIT * 3)
        conn.close()
        self.finished.set()

    def _read_acks(self, conn):
        pending = b""
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            with self._cond:
                while len(pending) >= 4:
                    self.acks.append(struct.unpack(">I", pending[:4])[0])
                    pending = pending[4:]
                self._cond.notify_all()
        # The receiver has closed: a sender still held back has nothing more to send.
        self._release.set()

    def wait_ack(self, total, timeout=h.WAIT):
        """Waits until the receiver has acknowledged `total` bytes."""
        with self._cond:
            if not self._cond.wait_for(lambda: total in self.acks, timeout):
                raise AssertionError(f"no acknowledgement of {total} bytes; last: {self.acks[-3:]}")

    def wait_finished(self, timeout=h.WAIT):
        if not self.finished.wait(timeout):
            raise AssertionError("the receiver did not close the DCC connection")

    def release(self):
        self._release.set()

    def close(self):
        self._release.set()
        self.listener.close()
        self._thread.join(h.WAIT)
