# Shared by the benchmarks that run the real client: starts build/halvane in a pseudo-terminal
# of 80x25 in a temporary directory with a valid HALVANE.INI, and drains what it writes.
import fcntl
import os
import pty
import select
import shutil
import struct
import sys
import tempfile
import termios
import time

# HALVANE.INI: nickname, user line, TCPDRV vector, log file name, the six options.
SETTINGS_LINES = ["benchnick", "Bench User", "&H61", "BENCH.LOG", " 0", " 1", " 1", " 0", " 0", " 1"]
READY_TEXT = b"ready to use"


def find_binary():
    if len(sys.argv) > 1:
        return os.path.abspath(sys.argv[1])
    if os.environ.get("HALVANE_BIN"):
        return os.environ["HALVANE_BIN"]
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "build", "halvane")


class Client:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="halvane-bench-")
        with open(os.path.join(self.dir, "HALVANE.INI"), "wb") as f:
            f.write("".join(line + "\r\n" for line in SETTINGS_LINES).encode())
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(binary, [binary])
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.output = b""

    def read_for(self, seconds):
        """Drains output for `seconds`; returns what came."""
        got = b""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    got += os.read(self.fd, 65536)
                except OSError:
                    break
        self.output += got
        return got

    def wait_for(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.output and time.monotonic() < end:
            self.read_for(0.05)
        return text in self.output

    def cpu_ns(self):
        with open(f"/proc/{self.pid}/schedstat") as f:
            return int(f.read().split()[0])

    def wakeups(self):
        with open(f"/proc/{self.pid}/schedstat") as f:
            return int(f.read().split()[2])

    def close(self):
        try:
            os.kill(self.pid, 15)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)
        shutil.rmtree(self.dir, ignore_errors=True)
