"""DCC peers for the end-to-end tests: a sender that serves one file on a loopback port, and
the CTCP text of its offer. Everything here talks to 127.0.0.1 only; every wait is bounded."""

import random
import socket
import struct
import threading

import halvane_harness as h

LOOPBACK_ADDRESS_NUMBER = 2130706433  # 127.0.0.1 as the one number an offer carries


def offer_text(name, port, size, address=LOOPBACK_ADDRESS_NUMBER):
    """The CTCP DCC SEND request a client sends in a private message."""
    return f"\x01DCC SEND {name} {address} {port} {size}\x01"


def file_bytes(size, seed=8):
    return random.Random(seed).randbytes(size)


class DccSender:
    """Listens on a free loopback port and sends `data` to the one connection it accepts.

    With `hold_at`, it sends that many bytes and then waits for release() before the rest.
    After its last write it shuts down its sending side and reads the acknowledgements until
    the receiver closes: closing with acknowledgements unread would reset the connection and
    drop data in flight."""

    def __init__(self, data, hold_at=None):
        self.data = data
        self.hold_at = hold_at
        self.acks = []
        self.connected = threading.Event()
        self.finished = threading.Event()   # the receiver closed, or the connection broke
        self._release = threading.Event()
        self._cond = threading.Condition()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((h.LOOPBACK, 0))
        self.listener.listen(1)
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
            conn.shutdown(socket.SHUT_WR)
        except OSError:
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
