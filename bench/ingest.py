# Ingest speed: a flood server of its own on loopback registers a client, floods 100000 channel
# PRIVMSG lines of about 120 bytes with colour codes, then sends a PING with a token, and times
# the flood until the client's answer to that PING (PONG or PING, with the token) arrives.
# Halvane is also flooded with the same lines each carrying a "time" tag (the time the run
# starts) and a "msgid" tag, as a server of today sends them; --compare runs another build of
# Halvane through both floods in the same run, for figures before and after a change.
# Clients: the Halvane client in an 80x25 pseudo-terminal (or of --size) whose output is read
# and thrown away, and with --also-size once more in a terminal of that size (and so the
# compared build); a plain reader (build/ingest_reader: 1024-byte reads, lines cut at CR, PING answered)
# as the ceiling; and irssi and WeeChat, when installed, in a temporary home, connected to the
# flood server and in its channel, as peers. Five runs each, a fresh process per run.
# Prints lines per second (median, min, max), CPU seconds (median) and peak RSS (largest), and
# then Halvane's peak RSS through a 2 MiB line without CR.
#   /usr/bin/python3 bench/ingest.py [path/to/halvane] [--runs N] [--lines N] [--only NAME,...]
#                                    [--compare path/to/other/halvane] [--flood ascii|cjk] [--log]
#                                    [--size COLSxROWS] [--also-size COLSxROWS]
#                                    [--focus-elsewhere]
# --focus-elsewhere: Halvane is told first that it joined the flood's channel and then another,
# which is the focus while the flood goes into the first.
# --log also runs Halvane with logging to a file on (option 4 of HALVANE.INI), beside the run
# without it.
import argparse
import fcntl
import os
import pty
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from client_in_pty import SETTINGS_LINES, READY_TEXT  # noqa: E402

LOOPBACK = "127.0.0.1"
CHANNEL = "#bench"
SERVER_NAME = "flood.bench"
LINE_BYTES = 120
WAIT = 30            # seconds any one step may take before the run is given up
PEER_WAIT = 300      # a slow peer's whole flood
TARGET_SHARE = 0.5   # of the plain reader's lines per second
LOGGING_SHARE = 0.5  # with logging on, of the lines per second without it
LONG_LINE = 2 * 1024 * 1024
RSS_TARGET_KIB = 8 * 1024
OTHER_CHANNEL = "#elsewhere"
FOCUS_ELSEWHERE = False  # --focus-elsewhere

WORDS = ["the", "server", "is", "lagging", "again", "tonight", "anyone", "seen", "my", "patch",
         "for", "colour", "codes", "works", "fine", "here", "brb", "coffee", "ok", "thanks",
         "\x02bold\x02", "\x039green\x03", "\x034,1red on black\x03", "\x0312blue\x03"]


# The words of the CJK and emoji flood: Chinese, Japanese, Korean, emoji (one joined by
# zero-width joiners, a flag, one with its emoji selector), with colour codes among them.
CJK_WORDS = ["服务器", "又卡了", "今晚", "有人", "看到", "我的", "补丁", "日本語", "テスト", "ありがとう",
             "안녕하세요", "서버", "😀", "👍", "🎉", "👩\u200d💻", "🇯🇵", "❤\ufe0f", "\x02粗体\x02",
             "\x039绿色\x03", "\x034,1红底黑\x03", "\x0312青い\x03"]


def flood_line(n, words=WORDS):
    """Line n of the flood: a channel PRIVMSG of at most LINE_BYTES bytes of UTF-8 with colour
    codes, cut between characters."""
    line = f":nick{n % 7}!user{n % 7}@bench.test PRIVMSG {CHANNEL} :"
    seed = (n * 2654435761 + 12345) & 0xFFFFFFFF
    text = ""
    while len((line + text).encode()) < LINE_BYTES - 2:
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        text += words[(seed >> 16) % len(words)] + " "
    cut = (line + text).encode()[:LINE_BYTES - 2].decode("utf-8", "ignore").encode()
    return cut + b"\r\n"


def flood_bytes(lines, words=WORDS):
    return b"".join(flood_line(n, words) for n in range(lines))


def tagged_flood_bytes(lines, words=WORDS):
    """The flood with a time tag of now (so that no line reads as one played back) and a
    msgid tag on every line; made afresh for each run."""
    now = time.time()
    stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now)) + f".{int(now * 1000) % 1000:03d}Z"
    return b"".join(f"@time={stamp};msgid=bench{n:07d}x{n % 97:02d} ".encode() + flood_line(n, words) for n in range(lines))


# ---- the clients -------------------------------------------------------------------------


def process_cpu_ns(pid):
    """CPU time of every thread of the process, in ns."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


# The pseudo-terminal's size, columns and rows (--size).
TERMINAL_SIZE = (80, 25)


class PtyProgram:
    """A program in a pseudo-terminal of TERMINAL_SIZE whose output is read and thrown away."""

    def __init__(self, argv, cwd, env=None, ready=None):
        self.ready_text = ready
        self.ready = threading.Event()
        self.seen = b""
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            if env is not None:
                os.execve(argv[0], argv, env)
            os.execv(argv[0], argv)
        self.pid, self.fd = pid, fd
        cols, rows = TERMINAL_SIZE
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            if not data:
                return
            if self.ready_text is not None and not self.ready.is_set():
                self.seen = (self.seen + data)[-65536:]
                if self.ready_text in self.seen:
                    self.ready.set()

    def type(self, data):
        os.write(self.fd, data)

    def stop(self):
        # SIGTERM first, so that a program run under a profiler can write its figures.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(self.pid, sig)
            except OSError:
                break
            end = time.monotonic() + 5
            while time.monotonic() < end:
                try:
                    if os.waitpid(self.pid, os.WNOHANG)[0]:
                        end = None
                        break
                except OSError:
                    end = None
                    break
                time.sleep(0.01)
            if end is None:
                break
        try:
            os.close(self.fd)
        except OSError:
            pass


class PlainProgram:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.pid = self.proc.pid

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def in_terminal_of(size, start):
    """`start` with the pseudo-terminal of `size` (columns, rows) instead of TERMINAL_SIZE."""
    def start_sized(binary, port, home):
        global TERMINAL_SIZE
        kept = TERMINAL_SIZE
        TERMINAL_SIZE = size
        try:
            return start(binary, port, home)
        finally:
            TERMINAL_SIZE = kept
    return start_sized


def parse_size(text):
    cols, rows = (int(part) for part in text.lower().split("x"))
    return cols, rows


# HALVANE.INI's line of option 4 (log to file), as SETTINGS_LINES counts them.
LOG_OPTION_LINE = 7


def settings_lines(logging):
    lines = list(SETTINGS_LINES)
    lines[LOG_OPTION_LINE] = " 1" if logging else " 0"
    return lines


def start_halvane(binary, port, home, logging=False):
    """`logging`: option 4 on in HALVANE.INI, so that every line also goes to the log file
    (BENCH.LOG in the run's directory), as a user who logs has it."""
    with open(os.path.join(home, "HALVANE.INI"), "wb") as f:
        f.write("".join(line + "\r\n" for line in settings_lines(logging)).encode())
    program = PtyProgram([binary], home, ready=READY_TEXT)
    if not program.ready.wait(WAIT):
        program.stop()
        raise RuntimeError("the client did not reach its ready line")
    program.type(f"/SERVER {LOOPBACK} {port}\r".encode())
    return program


def start_reader(binary, port, home):
    return PlainProgram([binary, str(port)])


def start_irssi(binary, port, home):
    with open(os.path.join(home, "config"), "w") as f:
        f.write(f"""servers = ( {{ address = "{LOOPBACK}"; chatnet = "bench"; port = "{port}";
  use_tls = "no"; autoconnect = "yes"; }} );
chatnets = {{ bench = {{ type = "IRC"; }}; }};
channels = ( {{ name = "{CHANNEL}"; chatnet = "bench"; autojoin = "yes"; }} );
settings = {{
  core = {{ real_name = "Bench"; user_name = "bench"; nick = "benchirssi"; }};
  "fe-common/core" = {{ autolog = "no"; }};
}};
""")
    env = dict(os.environ, HOME=home, TERM="xterm")
    return PtyProgram([binary, f"--home={home}"], home, env=env)


def start_weechat(binary, port, home):
    env = dict(os.environ, HOME=home, TERM="xterm")
    commands = ";".join([
        f"/server add bench {LOOPBACK}/{port} -notls",
        "/set irc.server.bench.nicks benchweechat",
        "/set irc.server.bench.username bench",
        "/set irc.server.bench.capabilities \"\"",
        f"/set irc.server.bench.autojoin {CHANNEL}",
        "/set logger.file.auto_log off",
        "/connect bench",
    ])
    return PtyProgram([binary, "--dir", home, "--no-script", "-r", commands], home, env=env)


# ---- the flood server --------------------------------------------------------------------


class FloodServer:
    """One client per run: registers it, waits for it to join when it is a peer, floods."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]

    def close(self):
        self.listener.close()

    def run(self, start_client, binary, payload, token, wants_join, timeout):
        """Returns (seconds of the flood, CPU ns of the client in it, its peak RSS in KiB)."""
        home = tempfile.mkdtemp(prefix="halvane-ingest-")
        client = None
        conn = None
        try:
            client = start_client(binary, self.port, home)
            self.listener.settimeout(WAIT)
            conn, _ = self.listener.accept()
            conn.settimeout(None)
            reader = ClientLines(conn)
            if not reader.wait(lambda: reader.nick and reader.user, WAIT):
                raise RuntimeError("the client did not register")
            nick = reader.nick
            conn.sendall(
                f":{SERVER_NAME} 001 {nick} :Welcome to the flood {nick}\r\n"
                f":{SERVER_NAME} 002 {nick} :Your host is {SERVER_NAME}\r\n"
                f":{SERVER_NAME} 003 {nick} :This server was created today\r\n"
                f":{SERVER_NAME} 004 {nick} {SERVER_NAME} bench-1 io ntk\r\n"
                f":{SERVER_NAME} 005 {nick} CHANTYPES=# PREFIX=(ov)@+ :are supported\r\n"
                f":{SERVER_NAME} 422 {nick} :MOTD File is missing\r\n".encode())
            if wants_join:
                if not reader.wait(lambda: reader.joined, WAIT):
                    raise RuntimeError("the client did not join the channel")
                conn.sendall(
                    f":{nick}!bench@bench.test JOIN :{CHANNEL}\r\n"
                    f":{SERVER_NAME} 353 {nick} = {CHANNEL} :{nick} nick0 nick1\r\n"
                    f":{SERVER_NAME} 366 {nick} {CHANNEL} :End of NAMES list\r\n".encode())
            elif FOCUS_ELSEWHERE and start_client is start_halvane:
                conn.sendall(
                    f":{nick}!bench@bench.test JOIN :{CHANNEL}\r\n"
                    f":{nick}!bench@bench.test JOIN :{OTHER_CHANNEL}\r\n".encode())
            time.sleep(0.5)  # the client settles: screens drawn, the join shown
            cpu_before = process_cpu_ns(client.pid)
            start = time.perf_counter()
            conn.sendall(payload + f"PING :{token}\r\n".encode())
            if not reader.wait(lambda: reader.echoed(token), timeout):
                raise RuntimeError("no answer to the PING after the flood")
            seconds = time.perf_counter() - start
            cpu = process_cpu_ns(client.pid) - cpu_before
            return seconds, cpu, peak_rss_kib(client.pid)
        finally:
            if conn is not None:
                conn.close()
            if client is not None:
                client.stop()
            shutil.rmtree(home, ignore_errors=True)


class ClientLines:
    """Reads what the client sends, on a thread of its own, so that it never waits on us."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""
        self.nick = None
        self.user = False
        self.joined = False
        self.offered_caps = False
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.cond.notify_all()
                    return
                self.buffer += data
                if not self.offered_caps and re.search(rb"(^|\n)CAP LS", self.buffer):
                    # No capabilities: the peer then registers as a plain client.
                    self.offered_caps = True
                    self.conn.sendall(f":{SERVER_NAME} CAP * LS :\r\n".encode())
                for line in re.split(rb"\r\n|\r|\n", self.buffer):
                    words = line.split()
                    if len(words) >= 2 and words[0].upper() == b"NICK":
                        self.nick = words[1].lstrip(b":").decode(errors="replace")
                    elif words and words[0].upper() == b"USER":
                        self.user = True
                    elif len(words) >= 2 and words[0].upper() == b"JOIN" and CHANNEL.encode() in words[1]:
                        self.joined = True
                self.cond.notify_all()

    def echoed(self, token):
        return re.search(rb"(PING|PONG) :?" + re.escape(token.encode()), self.buffer) is not None

    def wait(self, predicate, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True


# ---- the runs ----------------------------------------------------------------------------


def measure(server, name, start_client, binary, payload, runs, wants_join, timeout):
    """`payload` is the flood's bytes, or a function that makes them for each run."""
    results = []
    for run in range(runs):
        token = f"tok{os.getpid()}x{run}x{time.monotonic_ns()}"
        data = payload() if callable(payload) else payload
        try:
            results.append(server.run(start_client, binary, data, token, wants_join, timeout))
        except (RuntimeError, OSError) as error:
            print(f"{name}: run {run + 1} failed: {error}", file=sys.stderr)
    return results


def table_row(name, lines, results):
    if not results:
        return f"{name:<22} {'(no run completed)':>40}"
    rates = sorted(lines / seconds for seconds, _, _ in results)
    cpu = statistics.median(cpu for _, cpu, _ in results) / 1e9
    rss = max(rss for _, _, rss in results)
    return (f"{name:<22} {statistics.median(rates):>12,.0f} {rates[0]:>12,.0f} {rates[-1]:>12,.0f} "
            f"{cpu:>9.3f} {rss / 1024:>9.1f}")


def long_line_rss(server, binary):
    """Peak RSS of the client through a 2 MiB line without CR (then a PING)."""
    payload = b":nick0!u@bench.test PRIVMSG " + CHANNEL.encode() + b" :" + b"x" * LONG_LINE + b"\r\n"
    token = f"tok{os.getpid()}long"
    _, _, rss = server.run(start_halvane, binary, payload, token, False, WAIT)
    return rss


def find_binary(arg):
    if arg:
        return os.path.abspath(arg)
    return os.environ.get("HALVANE_BIN") or os.path.join(os.path.dirname(HERE), "build", "halvane")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--only", default="halvane,tagged,reader,irssi,weechat")
    parser.add_argument("--compare", help="another Halvane binary run through both floods")
    parser.add_argument("--flood", choices=["ascii", "cjk"], default="ascii",
                        help="ascii: English words; cjk: Chinese, Japanese, Korean and emoji")
    parser.add_argument("--size", default="80x25", help="the pseudo-terminal's columns x rows")
    parser.add_argument("--also-size", help="Halvane (and the compared build) once more in a terminal of this size")
    parser.add_argument("--focus-elsewhere", action="store_true",
                        help="Halvane is in the flood's channel and another, the focus")
    parser.add_argument("--log", action="store_true",
                        help="also run Halvane logging to a file (option 4 on in HALVANE.INI)")
    args = parser.parse_args()
    global TERMINAL_SIZE, FOCUS_ELSEWHERE
    TERMINAL_SIZE = parse_size(args.size)
    FOCUS_ELSEWHERE = args.focus_elsewhere
    logging_halvane = lambda binary, port, home: start_halvane(binary, port, home, logging=True)  # noqa: E731
    binary = find_binary(args.binary)
    reader = os.path.join(os.path.dirname(binary), "ingest_reader")
    only = args.only.split(",")
    words = CJK_WORDS if args.flood == "cjk" else WORDS
    payload = flood_bytes(args.lines, words)
    tagged = lambda: tagged_flood_bytes(args.lines, words)  # noqa: E731
    # Each subject: its name, its key for --only, how it starts, its program, whether it
    # joins the channel first, its time-out, and its flood.
    subjects = [
        ("Halvane", "halvane", start_halvane, binary, False, WAIT, payload),
        ("Halvane, tagged", "tagged", start_halvane, binary, False, WAIT, tagged),
    ]
    if args.log:
        subjects.append(("Halvane, logging", "halvane", logging_halvane, binary, False, WAIT, payload))
    if args.compare:
        other = os.path.abspath(args.compare)
        subjects += [("compared", "halvane", start_halvane, other, False, WAIT, payload),
                     ("compared, tagged", "tagged", start_halvane, other, False, WAIT, tagged)]
    if args.also_size:
        size = parse_size(args.also_size)
        sized = in_terminal_of(size, start_halvane)
        label = f"{size[0]}x{size[1]}"
        subjects.append((f"Halvane at {label}", "halvane", sized, binary, False, WAIT, payload))
        if args.compare:
            subjects.append((f"compared at {label}", "halvane", sized, other, False, WAIT, payload))
    subjects.append(("plain reader", "reader", start_reader, reader, False, WAIT, payload))
    for name, key, start, program in [("irssi", "irssi", start_irssi, shutil.which("irssi")),
                                       ("WeeChat", "weechat", start_weechat, shutil.which("weechat-curses"))]:
        if program:
            subjects.append((name, key, start, program, True, PEER_WAIT, payload))
        elif key in only:
            print(f"{name} is not installed; left out", file=sys.stderr)
    server = FloodServer()
    rows = {}
    medians = {}
    try:
        for name, key, start, program, wants_join, timeout, flood in subjects:
            if key not in only:
                continue
            results = measure(server, name, start, program, flood, args.runs, wants_join, timeout)
            rows[name] = table_row(name, args.lines, results)
            if results:
                medians[name] = statistics.median(args.lines / s for s, _, _ in results)
        long_rss = long_line_rss(server, binary) if "halvane" in only else None
    finally:
        server.close()

    kind = "CJK and emoji" if args.flood == "cjk" else "ASCII"
    print(f"ingest: {args.lines} channel lines of {LINE_BYTES} bytes ({kind}) with colour codes, "
          f"then a PING; {args.runs} runs each; tagged: each line with a time and a msgid tag"
          + ("; logging: with logging to a file on" if args.log else ""))
    if args.compare:
        print(f"compared: {os.path.abspath(args.compare)}")
    print(f"{'client':<22} {'lines/s med':>12} {'min':>12} {'max':>12} {'CPU s':>9} {'RSS MiB':>9}")
    for row in rows.values():
        print(row)
    if "Halvane" in medians:
        ours = medians["Halvane"]
        if "plain reader" in medians:
            share = ours / medians["plain reader"]
            verdict = "met" if share >= TARGET_SHARE else "NOT met"
            print(f"Halvane at {share:.0%} of the plain reader (target {TARGET_SHARE:.0%}): {verdict}")
        if "Halvane, logging" in medians:
            share = medians["Halvane, logging"] / ours
            verdict = "met" if share >= LOGGING_SHARE else "NOT met"
            print(f"Halvane, logging at {share:.0%} of its lines per second without the log "
                  f"(target {LOGGING_SHARE:.0%}): {verdict}")
        for other in ("compared", "Halvane, tagged"):
            if other in medians:
                print(f"Halvane {ours / medians[other]:.2f} times {other}'s lines per second")
        for name in list(medians):
            if name.startswith("Halvane at ") and "compared at " + name[len("Halvane at "):] in medians:
                other = "compared at " + name[len("Halvane at "):]
                print(f"{name} {medians[name] / medians[other]:.2f} times {other}'s lines per second")
            elif name.startswith("Halvane at "):
                print(f"{name} {medians[name] / ours:.2f} times Halvane's lines per second")
        if "Halvane, tagged" in medians and "compared, tagged" in medians:
            print(f"Halvane, tagged {medians['Halvane, tagged'] / medians['compared, tagged']:.2f} times "
                  f"compared, tagged's lines per second")
        for peer in ("irssi", "WeeChat"):
            if peer in medians:
                print(f"Halvane {ours / medians[peer]:.1f} times {peer}'s lines per second")
    if long_rss is not None:
        verdict = "within" if long_rss < RSS_TARGET_KIB else "OVER"
        print(f"Halvane peak RSS through a {LONG_LINE // (1024 * 1024)} MiB line without CR: "
              f"{long_rss / 1024:.1f} MiB (target under {RSS_TARGET_KIB // 1024} MiB: {verdict})")


if __name__ == "__main__":
    main()
