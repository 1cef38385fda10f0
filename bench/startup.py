# Start-up time: from the exec of the client in an 80x25 pseudo-terminal, in a directory with
# an existing HALVANE.INI, to the end of its first full frame on the terminal (the frame that
# clears the screen and draws every row, up to the cursor placement that closes it; it holds
# the ready line). Also the time to the first byte. Median, min and max over 30 runs, a fresh
# directory and process each. Target: median at most 20 ms.
#   /usr/bin/python3 bench/startup.py [path/to/halvane] [--runs N]
import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_in_pty import SETTINGS_LINES, READY_TEXT, find_binary  # noqa: E402

TARGET_MS = 20.0
FULL_FRAME_START = b"\x1b[2J"
FRAME_END = b"\x1b[?25"   # every first frame ends by showing or hiding the cursor
WAIT = 10


def one_start(binary):
    """(ms to the first byte, ms to the end of the first full frame, whether it held the ready line)."""
    directory = tempfile.mkdtemp(prefix="halvane-startup-")
    with open(os.path.join(directory, "HALVANE.INI"), "wb") as f:
        f.write("".join(line + "\r\n" for line in SETTINGS_LINES).encode())
    start = time.perf_counter()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(directory)
            os.execv(binary, [binary])
        finally:
            os._exit(127)
    first_byte = frame_end = None
    seen = b""
    try:
        deadline = start + WAIT
        while frame_end is None and time.perf_counter() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.5)
            if not ready:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            now = time.perf_counter()
            if first_byte is None:
                first_byte = now
            seen += data
            begin = seen.find(FULL_FRAME_START)
            if begin >= 0 and seen.find(FRAME_END, begin) >= 0:
                frame_end = now
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        os.close(fd)
        shutil.rmtree(directory, ignore_errors=True)
    if frame_end is None:
        return None
    return (first_byte - start) * 1000, (frame_end - start) * 1000, READY_TEXT in seen


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary) if args.binary else find_binary()
    sys.argv[1:] = []
    samples = [s for s in (one_start(binary) for _ in range(args.runs)) if s is not None]
    if not samples:
        print("no start-up drew a full frame")
        return
    firsts = sorted(s[0] for s in samples)
    frames = sorted(s[1] for s in samples)
    with_ready = sum(1 for s in samples if s[2])
    median = statistics.median(frames)
    verdict = "within" if median <= TARGET_MS else "OVER"
    print(f"start-up over {len(samples)} runs (exec to the end of the first full frame, existing HALVANE.INI):")
    print(f"  first full frame: median {median:.2f} ms, min {frames[0]:.2f}, max {frames[-1]:.2f}; "
          f"target median {TARGET_MS:.0f} ms: {verdict}")
    print(f"  first byte:       median {statistics.median(firsts):.2f} ms, min {firsts[0]:.2f}, max {firsts[-1]:.2f}")
    print(f"  the first full frame held the ready line in {with_ready} of {len(samples)} runs")


if __name__ == "__main__":
    main()
