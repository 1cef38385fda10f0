"""File transfers with irssi from Debian, both ways, against a real ngircd: names kept whole,
a resume of a transfer broken at half, a passive offer, /DCC SEND to irssi with a resume that
irssi asks for, and a send that times out. Files of a few MiB, compared by SHA-256. irssi is
driven with its /DCC SEND (also -passive), /DCC GET and /DCC RESUME."""

import hashlib
import os
import random

import pytest

import halvane_harness as h
from dcc_peers import DccSender, offer_text
from irssi_peer import Irssi

NICK = "tester"
MIB = 1024 * 1024


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_data(size, seed):
    return random.Random(seed).randbytes(size)


@pytest.fixture
def connected(ready_client, ngircd, workdir):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("376 End of MOTD command")
    return client, ngircd


@pytest.fixture
def irssi_peers():
    made = []

    def make(port, **options):
        peer = Irssi(port, **options)
        made.append(peer)
        return peer

    yield make
    for peer in made:
        peer.close()


def wait_shown(client, text, timeout=h.WAIT):
    """Waits for a line that may wrap: each of its rows is seen in turn."""
    for row in h.wrapped_rows(text):
        client.wait_seen(row, timeout=timeout)


def write_file(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def accept_when_offered(client, name):
    client.wait_seen(f"- DCC SEND details: {name} (")
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")


def test_name_with_blanks_and_letters_received_whole_from_irssi(connected, irssi_peers, workdir):
    client, server = connected
    irssi = irssi_peers(server.port)
    name = "holiday é Łódź Привет.bin"
    data = file_data(3 * MIB + 123, 1)
    path = write_file(irssi.home, name, data)
    irssi.command(f'/DCC SEND {NICK} "{path}"')
    client.wait_seen("- DCC SEND file transfer offered from irssip")
    accept_when_offered(client, "HOLIDAY é ŁóDź Привет.BIN")
    client.wait_seen(f"- DCC file transfer closed. {len(data)} bytes saved to {name}")
    assert digest((workdir / name).read_bytes()) == digest(data)
    assert not (workdir / (name + ".part")).exists()


def test_transfer_broken_at_half_is_resumed_from_irssi(connected, irssi_peers, workdir):
    client, server = connected
    data = file_data(4 * MIB, 2)
    half = len(data) // 2
    # The first sender resets the connection at half the file.
    peer = h.IrcPeer(server.port, "breaker")
    broken = DccSender(data[:half], reset=True)
    try:
        peer.privmsg(NICK, offer_text("resume.bin", broken.port, len(data)))
        accept_when_offered(client, "RESUME.BIN")
        wait_shown(client, f"- ERROR! The transfer of resume.bin is incomplete: {half} of {len(data)} bytes; "
                           "offered again, it can be resumed.")
    finally:
        broken.close()
        peer.quit()
    assert (workdir / "resume.bin.part").stat().st_size == half
    # irssi offers the whole file; the client asks to resume at half.
    irssi = irssi_peers(server.port)
    path = write_file(irssi.home, "resume.bin", data)
    irssi.command(f"/DCC SEND {NICK} {path}")
    client.wait_seen("- DCC SEND file transfer offered from irssip")
    client.wait_for(lambda: sum(row.startswith("- To accept the file") for row in client.rows()) == 2,
                    "the second offer")
    client.type_line("/ACCEPT")
    client.wait_text(f"Resume at byte {half} of {len(data)}?")
    client.send("y")
    client.wait_seen(f"- Resuming resume.bin at {half} bytes.")
    client.wait_seen(f"- DCC file transfer closed. {len(data)} bytes saved to resume.bin")
    assert digest((workdir / "resume.bin").read_bytes()) == digest(data)
    assert not (workdir / "resume.bin.part").exists()


def test_passive_offer_from_irssi_is_received(connected, irssi_peers, workdir):
    client, server = connected
    irssi = irssi_peers(server.port)
    data = file_data(2 * MIB + 5, 3)
    path = write_file(irssi.home, "passive.bin", data)
    irssi.command(f"/DCC SEND -passive {NICK} {path}")
    accept_when_offered(client, "PASSIVE.BIN")
    client.wait_seen("- Waiting for irssip to connect on port")
    client.wait_seen(f"- DCC file transfer closed. {len(data)} bytes saved to passive.bin")
    assert digest((workdir / "passive.bin").read_bytes()) == digest(data)


def test_dcc_send_to_irssi(connected, irssi_peers, workdir):
    client, server = connected
    irssi = irssi_peers(server.port, autoget=False)
    data = file_data(3 * MIB + 77, 4)
    write_file(workdir, "to irssi.bin", data)
    client.type_line("/DCC SEND irssip to irssi.bin")
    client.wait_seen(f"- Offering to irssi.bin ({len(data)} bytes) to irssip.")
    client.wait_for(lambda: "DCC send: to irssi.bin [0 / " in client.row_text(24), "the offer on the status line")
    irssi.command_until_file_grows(f"/DCC GET {NICK}", "to irssi.bin")
    client.wait_seen(f"- DCC file transfer closed. {len(data)} bytes sent to irssip")
    assert digest(irssi.wait_file("to irssi.bin", len(data))) == digest(data)


def test_resume_asked_by_irssi_is_answered(connected, irssi_peers, workdir):
    client, server = connected
    irssi = irssi_peers(server.port, autoget=False)
    data = file_data(4 * MIB, 5)
    half = len(data) // 2
    write_file(irssi.download, "half.bin", data[:half])
    write_file(workdir, "half.bin", data)
    client.type_line("/DCC SEND irssip half.bin")
    client.wait_seen("- Offering half.bin")
    irssi.command_until_file_grows(f"/DCC RESUME {NICK} half.bin", "half.bin", beyond=half)
    client.wait_seen(f"- Resuming half.bin for irssip at {half} bytes.")
    client.wait_seen(f"- DCC file transfer closed. {len(data)} bytes sent to irssip")
    assert digest(irssi.wait_file("half.bin", len(data))) == digest(data)


def test_send_nobody_takes_is_withdrawn_after_120_seconds(connected, irssi_peers, workdir):
    client, server = connected
    irssi_peers(server.port, autoget=False)  # sees the offer and leaves it
    write_file(workdir, "unwanted.bin", b"x" * 1000)
    client.type_line("/DCC SEND irssip unwanted.bin")
    client.wait_seen("- Offering unwanted.bin (1000 bytes) to irssip.")
    wait_shown(client, "- ERROR! No connection from irssip within 120 seconds; the offer of unwanted.bin "
                       "is withdrawn.", timeout=135)
    client.type_line("/STOP")
    client.wait_seen("- There is no active DCC session to stop.")
