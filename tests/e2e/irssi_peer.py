"""irssi from Debian as the other user of the file-transfer tests: started in a pseudo-terminal
of its own with a temporary home, connected to the test's ngircd on loopback, and driven by
the commands typed into it. Its screen is only drained; what it did is seen on the server
(ISON) and in its download folder. Every wait is bounded."""

import fcntl
import os
import pty
import select
import shutil
import struct
import tempfile
import termios
import threading
import time

import halvane_harness as h

CONFIG = """settings = {{
  core = {{ real_name = "irssi peer"; user_name = "irssip"; nick = "{nick}"; }};
  "irc/dcc" = {{
    dcc_autoget = "{autoget}";
    dcc_autoget_max_size = "0";
    dcc_autoresume = "{autoresume}";
    dcc_autorename = "no";
    dcc_download_path = "{download}";
    dcc_upload_path = "{home}";
  }};
  "fe-common/core" = {{ autolog = "no"; }};
}};
"""


class Irssi:
    def __init__(self, port, nick="irssip", autoget=True, autoresume=False):
        self.nick = nick
        self.home = tempfile.mkdtemp(prefix="halvane-e2e-irssi-")
        self.download = os.path.join(self.home, "downloads")
        os.mkdir(self.download)
        with open(os.path.join(self.home, "config"), "w") as f:
            f.write(CONFIG.format(nick=nick, download=self.download, home=self.home,
                                  autoget="yes" if autoget else "no",
                                  autoresume="yes" if autoresume else "no"))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm"
            os.environ["HOME"] = self.home
            os.execvp("irssi", ["irssi", f"--home={self.home}", "--connect=127.0.0.1",
                                f"--port={port}", f"--nick={nick}"])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self._stop = threading.Event()
        self._drainer = threading.Thread(target=self._drain, daemon=True)
        self._drainer.start()
        self._watcher = h.IrcPeer(port, nick + "w")
        self._wait_registered()

    def _drain(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    os.read(self.fd, 65536)
                except OSError:
                    return

    def _wait_registered(self):
        deadline = time.monotonic() + h.WAIT * 2
        while time.monotonic() < deadline:
            mark = self._watcher.mark()
            self._watcher.send_line(f"ISON {self.nick}")
            try:
                self._watcher.wait_line(rf" 303 {self.nick}w :{self.nick}", since=mark, timeout=1)
                return
            except AssertionError:
                time.sleep(0.2)
        raise AssertionError("irssi did not register")

    def command(self, line):
        """Types a command line into irssi."""
        os.write(self.fd, line.encode() + b"\r")

    def command_until_file_grows(self, line, name, beyond=0, timeout=h.WAIT * 2):
        """Types `line` (a /DCC GET or /DCC RESUME) every half second until the download
        folder's `name` has more than `beyond` bytes: irssi answers an offer only once it has
        seen it, which nothing outside its screen shows."""
        path = os.path.join(self.download, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.command(line)
            end = time.monotonic() + 0.5
            while time.monotonic() < end:
                if os.path.exists(path) and os.path.getsize(path) > beyond:
                    return
                time.sleep(0.02)
        raise AssertionError(f"irssi did not start receiving {name} after {line}")

    def wait_file(self, name, size, timeout=h.WAIT * 3):
        """Waits until the download folder holds `name` with `size` bytes; returns its bytes."""
        path = os.path.join(self.download, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) == size:
                time.sleep(0.2)  # irssi closes the file after its last write
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.05)
        have = os.path.getsize(path) if os.path.exists(path) else None
        raise AssertionError(f"irssi did not receive {name} whole ({have} of {size} bytes)")

    def close(self):
        self._stop.set()
        try:
            self._watcher.quit()
        except Exception:
            pass
        try:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        self._drainer.join(2)
        os.close(self.fd)
        shutil.rmtree(self.home, ignore_errors=True)
