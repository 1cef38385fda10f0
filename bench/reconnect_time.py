# The time from a server restart to the channels joined again: the client sits in three
# channels on ngircd; ngircd is stopped and started again on the same port; a peer that
# connects to the new server waits for the client's JOIN of the last channel. Prints the
# seconds from the stop and from the new server accepting to that JOIN, for a few rounds.
#   /usr/bin/python3 bench/reconnect_time.py [path/to/halvane]
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
import halvane_harness as h  # noqa: E402
from client_in_pty import find_binary  # noqa: E402

ROUNDS = 3
CHANNELS = ("#one", "#two", "#three")


def restart(server):
    server.proc.terminate()
    server.proc.wait(10)
    stopped = time.monotonic()
    server.proc = subprocess.Popen(
        ["ngircd", "-n", "-p", "-f", str(server.conf)], stdin=subprocess.DEVNULL,
        stdout=server.log, stderr=subprocess.STDOUT, start_new_session=True)
    h.wait_until_accepting(server.port, server.proc)
    return stopped, time.monotonic()


def main():
    binary = find_binary()
    server = h.Ngircd()
    workdir = Path(tempfile.mkdtemp(prefix="halvane-bench-"))
    h.write_ini(workdir)
    client = h.Terminal(binary, workdir)
    try:
        client.wait_text("For an extended help screen", row=23)
        client.type_line(f"/SERVER 127.0.0.1 {server.port}")
        client.wait_seen("376 End of MOTD command")
        for channel in CHANNELS:
            client.type_line(f"/JOIN {channel}")
        client.wait_seen(f"- You have joined channel {CHANNELS[-1]}")
        for round_number in range(1, ROUNDS + 1):
            stopped, accepting = restart(server)
            peer = h.IrcPeer(server.port, f"watch{round_number}")
            peer.join(CHANNELS[-1])
            peer.wait_line(rf"^:tester!\S+ JOIN :?{CHANNELS[-1]}$", timeout=60)
            joined = time.monotonic()
            print(f"round {round_number}: channels joined again {joined - stopped:.2f} s after the stop, "
                  f"{joined - accepting:.2f} s after the new server accepted")
            peer.quit()
    finally:
        client.close()
        server.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
