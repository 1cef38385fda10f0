"""End-to-end harness: the real client in a real pseudo-terminal, a real ngircd, raw IRC peers.

Everything here talks to 127.0.0.1 only. Every wait is bounded; nothing sleeps to decide whether
a test passes.
"""

import errno
import fcntl
import itertools
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
from pathlib import Path

import pyte
from wcwidth import wcwidth

ROWS = 25
COLS = 80
WAIT = 20.0  # seconds: generous bound for anything the client or the server should do

def as_cells(text):
    """`text` as row_text reads it back: a wide character is followed by the blank that its
    second cell reads as."""
    return "".join(c + " " if wcwidth(c) == 2 else c for c in text)


# ---- Keys, as the terminal sends them ----------------------------------------------------

ENTER = b"\r"
BACKSPACE = b"\x7f"
ESCAPE = b"\x1b"
TAB = b"\t"
CTRL_J = b"\n"
PAGE_UP = b"\x1b[5~"
PAGE_DOWN = b"\x1b[6~"
UP = b"\x1b[A"
DOWN = b"\x1b[B"
F1 = b"\x1bOP"


def wrapped_rows(text, width=COLS - 1):
    """The rows the message window cuts a line of plain text into: at the last blank that
    fits, the next row starting with the next word; a word longer than a row is cut at the
    rows' ends from where the word before it ended."""
    rows, start = [], 0
    while len(text) - start > width:
        end = start + width
        if text[end] == " ":
            rows.append(text[start:end])
            start = end
            while start < len(text) and text[start] == " ":
                start += 1
            continue
        blank = text.rfind(" ", start + 1, end)
        word_end = text.find(" ", blank + 1)
        word_end = len(text) if word_end < 0 else word_end
        if blank < 0 or word_end - (blank + 1) > width:
            rows.append(text[start:end])
            start = end
        else:
            rows.append(text[start:blank])
            start = blank + 1
    if start < len(text):
        rows.append(text[start:])
    return rows


def unwrapped(rows, width=COLS - 1):
    """The line of plain text that message rows show, the rows joined back. After a row that
    is not full the line went on after a blank; after a full row it went on either after a
    blank or in the middle of a word: the join that cuts into these same rows is taken."""
    rows = [row[:width].rstrip() for row in rows]
    full = [k for k in range(1, len(rows)) if len(rows[k - 1]) == width]
    for blanks in itertools.product(("", " "), repeat=len(full)):
        text = rows[0]
        for k in range(1, len(rows)):
            text += (blanks[full.index(k)] if k in full else " ") + rows[k]
        if wrapped_rows(text, width) == rows:
            return text
    return None


def alt(letter):
    """Alt+letter in the ESC-prefix form (xterm with metaSendsEscape, VTE, tmux, console)."""
    return b"\x1b" + letter.encode()


# ---- Colours: ANSI SGR back to DOS attributes --------------------------------------------

# ANSI colour index (30 + i) to the DOS colour number with the same colour.
ANSI_TO_DOS = (0, 4, 2, 6, 1, 5, 3, 7)


def _sgr_colour(index):
    """A 256-colour palette index below 16 as a DOS colour number; None for anything else."""
    if 0 <= index < 8:
        return ANSI_TO_DOS[index]
    if 8 <= index < 16:
        return ANSI_TO_DOS[index - 8] + 8
    return None


class DosScreen(pyte.Screen):
    """A pyte screen whose cells carry DOS colour numbers.

    pyte records the bright colours 90..97 as "bold" and never clears that flag again, so the
    bright and normal forms of a colour cannot be told apart from its cells. This screen reads
    the SGR parameters itself and stores the DOS colour number (0..15 foreground, 0..15
    background) in each cell's fg and bg, "default" where the terminal default is in force.
    """

    # Called with the row number (from 1) of every row that text was drawn on.
    on_row_drawn = None

    def draw(self, data):
        first = self.cursor.y
        super().draw(data)
        if self.on_row_drawn:
            for y in range(first, min(self.cursor.y, self.lines - 1) + 1):
                self.on_row_drawn(y + 1)

    def select_graphic_rendition(self, *params, private=False):
        if private:
            return
        attrs = self.cursor.attrs
        fg, bg, bold, reverse = attrs.fg, attrs.bg, attrs.bold, attrs.reverse
        params = list(params) or [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                fg, bg, bold, reverse = "default", "default", False, False
            elif p == 1:
                bold = True
            elif p == 22:
                bold = False
            elif p == 7:
                reverse = True
            elif p == 27:
                reverse = False
            elif 30 <= p <= 37:
                fg = ANSI_TO_DOS[p - 30]
            elif p == 39:
                fg = "default"
            elif 40 <= p <= 47:
                bg = ANSI_TO_DOS[p - 40]
            elif p == 49:
                bg = "default"
            elif 90 <= p <= 97:
                fg = ANSI_TO_DOS[p - 90] + 8
            elif 100 <= p <= 107:
                bg = ANSI_TO_DOS[p - 100] + 8
            elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                colour = _sgr_colour(params[i + 2])
                if p == 38:
                    fg = colour
                else:
                    bg = colour
                i += 2
            i += 1
        self.cursor.attrs = attrs._replace(fg=fg, bg=bg, bold=bold, reverse=reverse)


def cell_attribute(char):
    """The DOS attribute byte a pyte cell shows (terminal default taken as grey on black)."""
    fg = 7 if char.fg == "default" else char.fg
    bg = 0 if char.bg == "default" else char.bg
    if fg is None or bg is None or not isinstance(fg, int) or not isinstance(bg, int):
        return -1
    if char.reverse:
        fg, bg = bg, fg
    return (bg << 4) | fg


# ---- The terminal's output, scanned for controls -----------------------------------------

class OutputScanner:
    """Follows the raw output byte by byte: counts bells and records every escape sequence
    and every other control byte, so tests can tell what reached the terminal raw."""

    def __init__(self):
        self.bells = 0
        self.sequences = []       # every escape sequence, as bytes, in order
        self.controls = {}        # other C0 control byte -> count
        self._state = "ground"
        self._seq = bytearray()

    def feed(self, data):
        for b in data:
            self._step(b)

    def _finish(self):
        self.sequences.append(bytes(self._seq))
        self._seq.clear()
        self._state = "ground"

    def _step(self, b):
        state = self._state
        if state == "ground":
            if b == 0x1B:
                self._seq = bytearray([b])
                self._state = "escape"
            elif b == 0x07:
                self.bells += 1
            elif b < 0x20 or b == 0x7F:
                self.controls[b] = self.controls.get(b, 0) + 1
            return
        self._seq.append(b)
        if state == "escape":
            if b == ord("["):
                self._state = "csi"
            elif b in b"]PX^_":
                self._state = "string"
            elif 0x20 <= b <= 0x2F:
                pass  # intermediate byte (ESC ( B and the like)
            else:
                self._finish()
        elif state == "csi":
            if 0x40 <= b <= 0x7E:
                self._finish()
        elif state == "string":
            if b == 0x07:
                self._finish()
            elif b == 0x1B:
                self._state = "string_escape"
        elif state == "string_escape":
            self._finish()


# ---- The client in a pseudo-terminal -----------------------------------------------------

def _make_controlling_terminal():
    # Runs in the child after setsid(): the pty slave on fd 0 becomes its controlling terminal.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Terminal:
    """The client running in an 80x25 pseudo-terminal, its output read into a DosScreen.

    A reader thread drains the pty all the time, so the client never blocks on its output
    while a test waits for something else (a peer's line, say). The slave side is kept open
    here, so the terminal's modes can be read before, during and after the run.
    """

    def __init__(self, binary, workdir, args=(), rows=ROWS, cols=COLS, then_print=None):
        self.workdir = Path(workdir)
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.original_modes = termios.tcgetattr(self.slave)
        self.screen = DosScreen(cols, rows)
        self.screen.on_row_drawn = self._note_message_row
        self.stream = pyte.ByteStream(self.screen)
        self.scanner = OutputScanner()
        self.raw = bytearray()
        self.seen = {}  # every message row shown so far -> (order of appearance, attributes)
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.workdir),
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
        }
        argv = [str(binary), *args]
        if then_print is not None:
            # As from a shell: once the client has ended, the "shell" prints its prompt.
            env["HALVANE_E2E_PROMPT"] = then_print
            argv = ["/bin/sh", "-c", '"$0" "$@"; printf %s "$HALVANE_E2E_PROMPT"', *argv]
        self.proc = subprocess.Popen(
            argv, stdin=self.slave, stdout=self.slave, stderr=self.slave,
            cwd=self.workdir, env=env, start_new_session=True,
            preexec_fn=_make_controlling_terminal, close_fds=True)
        self._stop = False
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()

    # -- output ---------------------------------------------------------------------------

    def _read_output(self):
        while not self._stop:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.05)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError as error:
                if error.errno in (errno.EIO, errno.EBADF):
                    return
                raise
            if not data:
                return
            self._take_output(data)

    def _take_output(self, data):
        """Feeds bytes the client wrote into the screen and wakes whoever waits on it."""
        with self.changed:
            self.raw += data
            self.scanner.feed(data)
            self.stream.feed(data)
            self.changed.notify_all()

    def _note_message_row(self, row):
        # Lines scroll out of the window quickly when a server talks a lot, so every message
        # row ever drawn is remembered, in the order it first appeared (several frames can
        # arrive in one read, so this follows the drawing itself, not the reads).
        if 3 <= row <= self.screen.lines - 2:
            text = self.row_text(row)[:self.screen.columns - 1].rstrip()
            if text and text not in self.seen:
                self.seen[text] = (len(self.seen), self.row_attrs(row))

    def wait_for(self, predicate, what, timeout=WAIT):
        """Waits until predicate() holds on the screen; fails with a screen dump otherwise."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                if predicate():
                    return
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out waiting for {what}\n{self.dump()}")
                self.changed.wait(min(remaining, 0.1))

    def wait_text(self, text, row=None, timeout=WAIT):
        """Waits until `text` is shown on `row` (1 to 25) or, without a row, on any row."""
        if row is None:
            self.wait_for(lambda: self.find_row(text) is not None, repr(text), timeout)
        else:
            self.wait_for(lambda: text in self.row_text(row), f"{text!r} on row {row}", timeout)

    def wait_row_starting(self, prefix, timeout=WAIT):
        """Waits for a message row starting with `prefix`; returns the last such row."""
        self.wait_for(lambda: self.find_row_starting(prefix) is not None, repr(prefix), timeout)
        return self.find_row_starting(prefix)

    def seen_row_starting(self, prefix):
        """The first message row ever shown that starts with prefix, as (text, order of
        appearance, attributes of its cells); None when there was none."""
        with self.lock:
            for text, (order, attrs) in self.seen.items():
                if text.startswith(prefix):
                    return text, order, attrs
        return None

    def wait_seen(self, prefix, timeout=WAIT):
        """Waits until a message row starting with prefix has been shown (it may have scrolled
        away since); returns (text, order of appearance, attributes)."""
        with self.lock:
            self.wait_for(lambda: self.seen_row_starting(prefix) is not None, repr(prefix), timeout)
            return self.seen_row_starting(prefix)

    def wait_bells(self, count, timeout=WAIT):
        self.wait_for(lambda: self.bells() >= count, f"{count} bells", timeout)

    def wait_cursor(self, row, col, timeout=WAIT):
        """Waits until the cursor is shown at row, col."""
        self.wait_for(lambda: self.cursor() == (row, col, True),
                      f"the cursor shown at row {row}, column {col}", timeout)

    def wait_input_line(self, text, timeout=WAIT):
        """Waits until row 25 shows exactly `text` (filled with blanks to 79 columns)."""
        expected = text.ljust(79)
        self.wait_for(lambda: self.row_text(25)[:79] == expected, f"input line {text!r}", timeout)

    # -- reading the screen (rows and columns count from 1) -------------------------------

    def row_text(self, row):
        with self.lock:
            line = self.screen.buffer[row - 1]
            return "".join(line[c].data or " " for c in range(self.screen.columns))

    def row_attrs(self, row):
        with self.lock:
            line = self.screen.buffer[row - 1]
            return [cell_attribute(line[c]) for c in range(self.screen.columns)]

    def cell(self, row, col):
        """(character, attribute) of one cell."""
        with self.lock:
            char = self.screen.buffer[row - 1][col - 1]
            return (char.data, cell_attribute(char))

    def rows(self):
        return [self.row_text(r) for r in range(1, self.screen.lines + 1)]

    def find_row(self, text, first=1, last=ROWS):
        """The last row between first and last that contains text, or None."""
        for row in range(last, first - 1, -1):
            if text in self.row_text(row):
                return row
        return None

    def find_row_starting(self, prefix, first=3, last=23):
        """The last message row that starts with prefix, or None."""
        for row in range(last, first - 1, -1):
            if self.row_text(row).startswith(prefix):
                return row
        return None

    def cursor(self):
        """(row, column, visible) of the terminal's cursor."""
        with self.lock:
            c = self.screen.cursor
            return (c.y + 1, c.x + 1, not c.hidden)

    def bells(self):
        with self.lock:
            return self.scanner.bells

    def output(self):
        with self.lock:
            return bytes(self.raw)

    def dump(self):
        with self.lock:
            lines = [f"{r:2d}|{self.row_text(r)}|" for r in range(1, self.screen.lines + 1)]
            row, col, visible = self.cursor()
            lines.append(f"cursor at row {row}, column {col}, {'shown' if visible else 'hidden'};"
                         f" {self.scanner.bells} bells; running: {self.proc.poll() is None}")
            return "\n".join(lines)

    # -- input ----------------------------------------------------------------------------

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def type_line(self, text):
        """Types text and Enter."""
        self.send(text.encode("utf-8") + ENTER)

    def press_escape(self, then_shows=None):
        """The Escape key: a lone ESC. Before anything else is typed the client must have taken
        it as Escape (not as the start of Alt+key), so this waits for its visible effect:
        `then_shows` (a predicate), or by default the input line emptied (with an empty line,
        a character is typed first so that there is something to empty)."""
        if then_shows is None:
            if not self.row_text(25)[:79].strip():
                self.send("x")
                self.wait_input_line("x")
            self.send(ESCAPE)
            self.wait_input_line("")
        else:
            self.send(ESCAPE)
            self.wait_for(then_shows, "the effect of Escape")

    def sync_keys(self):
        """Waits until the client has handled every key sent so far. Keys are handled in
        order, and Page Up then Page Down move the scroll bar's thumb visibly from the newest
        view and back (the view must be at the newest rows)."""
        self.wait_for(lambda: self.cell(23, 80)[0] == "█", "the newest rows in view")
        self.send(PAGE_UP)
        self.wait_for(lambda: self.cell(22, 80)[0] == "█", "the thumb moved by Page Up")
        self.send(PAGE_DOWN)
        self.wait_for(lambda: self.cell(23, 80)[0] == "█", "the thumb back after Page Down")

    # -- the process ----------------------------------------------------------------------

    def modes(self):
        return termios.tcgetattr(self.slave)

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=WAIT):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the client did not end\n{self.dump()}") from None
        self.drain()
        return status

    def drain(self):
        """After the client ended: waits until the reader has taken all it wrote."""
        deadline = time.monotonic() + 5
        quiet_since = None
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                quiet_since = None
                time.sleep(0.02)
            elif quiet_since is None:
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since > 0.2:
                return

    def signal(self, signum):
        self.proc.send_signal(signum)

    def close(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(10)
        self._stop = True
        self._reader.join(5)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


# ---- HALVANE.INI -------------------------------------------------------------------------

DEFAULT_OPTIONS = (0, 1, 1, 0, 0, 1)


def ini_bytes(nick, user_line, log_name, vector="&H61", options=DEFAULT_OPTIONS):
    """The ten CR LF lines of a settings file."""
    lines = [nick, user_line, vector, log_name]
    lines += [f" {value}" if value >= 0 else str(value) for value in options]
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def write_ini(directory, nick="tester", user_line="Halvane Tester", log_name="HALVANE.LOG",
              vector="&H61", options=DEFAULT_OPTIONS):
    path = Path(directory) / "HALVANE.INI"
    path.write_bytes(ini_bytes(nick, user_line, log_name, vector, options))
    return path


# ---- Loopback helpers --------------------------------------------------------------------

LOOPBACK = "127.0.0.1"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def wait_until_accepting(port, process=None, timeout=WAIT, host=LOOPBACK, log_path=None):
    """Waits until something accepts on host:port; fails when `process` ends first (with its
    log, when `log_path` names it) or when the time runs out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            log = "" if log_path is None else ":\n" + Path(log_path).read_text(errors="replace")
            raise AssertionError(f"the server ended at start with status {process.returncode}{log}")
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing accepts on {host}:{port}")


def stop_process(process):
    """Ends a server process started by a test: terminated, killed when it does not go."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(10)


class Ngircd:
    """A real ngircd on a free loopback port, configured in its own directory. `listen` is
    its Listen line, `extra_conf` more sections of its configuration, and `more_ports` ports
    those sections open, which it must accept on too before it counts as started; with a
    `password`, a client must give it (PASS) to register."""

    SERVER_NAME = "irc.halvane.test"

    def __init__(self, ping_timeout=120, listen=LOOPBACK, info="Halvane test server",
                 extra_conf="", more_ports=(), password=None):
        self.dir = Path(tempfile.mkdtemp(prefix="halvane-ngircd-"))
        (self.dir / "conf.d").mkdir()
        (self.dir / "motd").write_text(f"{info}\n")
        # Started as root, ngircd switches to the user "nobody" after reading its configuration
        # and MOTD, so the PID file goes into a directory that user may write to.
        run_dir = self.dir / "run"
        run_dir.mkdir()
        os.chmod(self.dir, 0o755)
        os.chmod(run_dir, 0o777)
        self.port = free_port()
        self.conf = self.dir / "ngircd.conf"
        self.conf.write_text(f"""[Global]
Name = {self.SERVER_NAME}
Info = {info}
AdminInfo1 = Halvane tests
AdminInfo2 = loopback only
AdminEMail = nobody@localhost
Listen = {listen}
Ports = {self.port}
MotdFile = {self.dir / 'motd'}
PidFile = {run_dir / 'ngircd.pid'}
HelpFile = {self.dir / 'help.txt'}
""" + (f"Password = {password}\n" if password else "") + f"""

[Limits]
PingTimeout = {ping_timeout}
PongTimeout = 20
MaxPenaltyTime = 0
MaxConnectionsIP = 0

[Options]
PAM = no
Ident = no
DNS = no
IncludeDir = {self.dir / 'conf.d'}
""" + extra_conf)
        (self.dir / "help.txt").write_text("")
        self.log = open(self.dir / "ngircd.log", "wb")
        self.proc = subprocess.Popen(
            ["ngircd", "-n", "-p", "-f", str(self.conf)], stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            for port in (self.port, *more_ports):
                wait_until_accepting(port, self.proc)
        except AssertionError:
            self.stop()
            raise

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log_text(self):
        return (self.dir / "ngircd.log").read_text(errors="replace")


class LineSocket:
    """A TCP connection read as CR LF lines by a thread; tests wait for lines with a bound."""

    def __init__(self, sock, on_line=None):
        self.sock = sock
        self.lines = []           # bytes, without CR LF
        self.closed = False       # the other side closed
        self._on_line = on_line
        self._buffer = b""
        self._raw = b""
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                with self._cond:
                    self.closed = True
                    self._cond.notify_all()
                return
            with self._cond:
                self._raw += data
                self._buffer += data
                while b"\n" in self._buffer:
                    line, self._buffer = self._buffer.split(b"\n", 1)
                    line = line.rstrip(b"\r")
                    self.lines.append(line)
                    if self._on_line:
                        self._on_line(line)
                self._cond.notify_all()

    def received(self):
        """Every byte received so far."""
        with self._cond:
            return self._raw

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.sock.sendall(data)

    def send_line(self, line):
        if isinstance(line, str):
            line = line.encode("utf-8")
        self.send(line + b"\r\n")

    def mark(self):
        """The number of lines seen so far; pass it as `since` to look only at later lines."""
        with self._cond:
            return len(self.lines)

    def find(self, pattern, since=0):
        regex = re.compile(pattern if isinstance(pattern, bytes) else pattern.encode())
        with self._cond:
            for line in self.lines[since:]:
                match = regex.search(line)
                if match:
                    return match
        return None

    def wait_line(self, pattern, since=0, timeout=WAIT):
        """Waits for a line matching the regular expression; returns the match."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                match = self.find(pattern, since)
                if match:
                    return match
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.closed:
                    seen = b"\n".join(self.lines[since:]).decode("utf-8", "replace")
                    state = "closed" if self.closed else "open"
                    raise AssertionError(
                        f"no line matching {pattern!r} (connection {state}); lines:\n{seen}")
                self._cond.wait(min(remaining, 0.1))

    def wait_closed(self, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self.closed:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("the connection was not closed")
                self._cond.wait(min(remaining, 0.1))

    def close(self):
        """An orderly close (FIN). The reader thread is woken first: while it sits in recv,
        closing the socket alone would not end the connection."""
        self._end(socket.SHUT_RDWR)

    def reset(self):
        """Ends the connection with a reset (RST) instead of an orderly close."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self._end(socket.SHUT_RD)

    def _end(self, how):
        try:
            self.sock.shutdown(how)
        except OSError:
            pass
        self._thread.join(5)
        self.sock.close()


class IrcPeer(LineSocket):
    """Another user on the test server, speaking raw IRC; answers PING by itself."""

    def __init__(self, port, nick, host=LOOPBACK):
        self.nick = nick
        sock = socket.create_connection((host, port), timeout=WAIT)
        sock.settimeout(None)
        super().__init__(sock, on_line=self._answer_ping)
        self.send_line(f"NICK {nick}")
        self.send_line(f"USER {nick} 0 * :Halvane test peer")
        self.wait_line(rf"^:\S+ 001 {re.escape(nick)} ")

    def _answer_ping(self, line):
        if line.startswith(b"PING "):
            self.sock.sendall(b"PONG " + line[5:] + b"\r\n")

    def join(self, channel):
        mark = self.mark()
        self.send_line(f"JOIN {channel}")
        self.wait_line(rf" 366 {re.escape(self.nick)} {re.escape(channel)} ", since=mark)

    def privmsg(self, target, text):
        self.send_line(f"PRIVMSG {target} :{text}")

    def notice(self, target, text):
        self.send_line(f"NOTICE {target} :{text}")

    def action(self, target, text):
        self.send_line(f"PRIVMSG {target} :\x01ACTION {text}\x01")

    def quit(self):
        try:
            self.send_line("QUIT :done")
        except OSError:
            pass
        self.close()


class FakeServer:
    """A listening loopback socket that plays a server by hand (closing, resetting, sending
    whatever bytes a test wants)."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.client = None

    def accept(self, timeout=WAIT):
        self.listener.settimeout(timeout)
        sock, _ = self.listener.accept()
        sock.settimeout(None)
        self.client = LineSocket(sock)
        return self.client

    def close(self):
        if self.client:
            self.client.close()
        self.listener.close()


# ---- Golden screens ----------------------------------------------------------------------

# Text-block character that masks a cell (the client can never show it: CP437 has no "¤").
MASK_TEXT = "¤"
# Colour-block character that masks a cell.
MASK_COLOUR = "."
# Letters for the attributes the client uses; others get digits when a file is written.
LEGEND = {
    0x00: "k", 0x07: "g", 0x0F: "W", 0x0C: "L", 0x0B: "C", 0x0A: "G", 0x0D: "M", 0x0E: "Y",
    0x08: "n", 0x03: "c", 0x09: "U", 0x01: "u", 0x02: "e", 0x04: "r", 0x05: "m", 0x06: "o",
    0x17: "b", 0x1F: "B", 0x47: "q", 0x4F: "Q", 0x70: "i",
}


def read_golden(path):
    """A golden screen file: (text rows, colour rows, legend char -> attribute)."""
    lines = Path(path).read_text(encoding="utf-8").splitlines()
    legend, text, colours, block = {}, [], [], None
    for line in lines:
        if line.startswith("legend:"):
            for item in line[len("legend:"):].split():
                char, value = item.split("=")
                legend[char] = int(value, 16)
        elif line in ("text:", "colours:"):
            block = text if line == "text:" else colours
        elif line.startswith("|") and block is not None:
            assert line.endswith("|") and len(line) == COLS + 2, f"bad golden row: {line!r}"
            block.append(line[1:-1])
    assert len(text) == ROWS and len(colours) == ROWS, f"{path}: needs {ROWS} text and colour rows"
    return text, colours, legend


def write_golden(path, terminal, description, text_masks=(), colour_masks=()):
    """Writes the terminal's current screen as a golden file (to be read and checked by a
    person before it is committed). Masks are (row, first column, last column)."""
    text_rows = [list(terminal.row_text(r)) for r in range(1, ROWS + 1)]
    attrs = [terminal.row_attrs(r) for r in range(1, ROWS + 1)]
    legend = dict(LEGEND)
    spare = iter("0123456789")
    colour_rows = []
    for row in attrs:
        out = []
        for value in row:
            if value not in legend:
                legend[value] = next(spare)
            out.append(legend[value])
        colour_rows.append(out)
    for row, first, last in text_masks:
        for col in range(first, last + 1):
            text_rows[row - 1][col - 1] = MASK_TEXT
    for row, first, last in colour_masks:
        for col in range(first, last + 1):
            colour_rows[row - 1][col - 1] = MASK_COLOUR
    used = sorted({c for row in colour_rows for c in row} - {MASK_COLOUR})
    inverse = {v: k for k, v in legend.items()}
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"# {description}\n")
        f.write(f"# One row per line between the bars; {MASK_TEXT} in the text and "
                f"{MASK_COLOUR} in the colours mask a cell.\n")
        f.write("# Colours: one letter per cell; the legend gives each letter's attribute "
                "(background and foreground, hexadecimal).\n")
        f.write("legend: " + " ".join(f"{c}={inverse[c]:02X}" for c in used) + "\n")
        f.write("text:\n")
        for row in text_rows:
            f.write("|" + "".join(row) + "|\n")
        f.write("colours:\n")
        for row in colour_rows:
            f.write("|" + "".join(row) + "|\n")


def golden_differences(path, terminal):
    """Cells where the screen differs from the golden file, as readable lines (empty: same)."""
    text, colours, legend = read_golden(path)
    problems = []
    for r in range(1, ROWS + 1):
        shown = terminal.row_text(r)
        attrs = terminal.row_attrs(r)
        for c in range(1, COLS + 1):
            want_char = text[r - 1][c - 1]
            if want_char != MASK_TEXT and shown[c - 1] != want_char:
                problems.append(f"row {r} col {c}: text {shown[c - 1]!r}, expected {want_char!r}"
                                f" (row shows |{shown}|)")
                break
        for c in range(1, COLS + 1):
            want = colours[r - 1][c - 1]
            if want != MASK_COLOUR and attrs[c - 1] != legend[want]:
                problems.append(f"row {r} col {c}: attribute {attrs[c - 1]:02X}, expected "
                                f"{legend[want]:02X}")
                break
    return problems
