"""Receiving a file with DCC SEND under the upper-case 8.3 names of `dcc_names = dos`: the
real client in a pseudo-terminal against a real ngircd; another user, a raw-socket peer,
offers the file, and a sender written here serves it on loopback. (Names kept whole, resume,
passive offers and sending are in test_dcc_irssi.py.)"""

import os

import pytest

import halvane_harness as h
from conftest import wait_ready
from dcc_peers import LOOPBACK_IPV6, DccSender, IdleListener, file_bytes, offer_text

NICK = "tester"
CLOCK_END = "↓"  # the status line ends with the arrow while no transfer is open


def write_dos_names(workdir):
    """NETWORKS.INI asking for the 8.3 names; it is read before the connection is made."""
    path = workdir / "NETWORKS.INI"
    path.write_text("[*]\ndcc_names = dos\n")
    path.chmod(0o600)


@pytest.fixture
def connected(ready_client, ngircd, peers, workdir):
    """The client registered on the server, and the peer "sender" who offers files."""
    client = ready_client
    write_dos_names(workdir)
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("376 End of MOTD command")
    peer = peers(ngircd.port, "sender")
    return client, peer


@pytest.fixture
def senders():
    made = []

    def make(data, hold_at=None, **options):
        sender = DccSender(data, hold_at, **options)
        made.append(sender)
        return sender

    yield make
    for sender in made:
        sender.close()


def status_right(client):
    return client.row_text(24)[40:].strip()


def offer_and_accept(client, peer, name, sender, size):
    peer.privmsg(NICK, offer_text(name, sender.port, size))
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")


def test_accepted_file_arrives_whole_with_progress(connected, senders, workdir):
    client, peer = connected
    data = file_bytes(50000)
    sender = senders(data, hold_at=20000)
    offer_and_accept(client, peer, "LongFileName.binary", sender, len(data))
    client.wait_seen("- Accepting DCC SEND offer of LONGFILENAME.BINARY from sender")
    client.wait_seen("- NOTE: Filename has been truncated to LONGFILE.BIN")
    client.wait_seen(f"- Attempting to connect to 127.0.0.1 : {sender.port} for DCC transfer.")
    client.wait_seen("- DCC transfer session successfully opened with 127.0.0.1")
    sender.wait_ack(20000)
    client.wait_for(lambda: status_right(client) == "DCC: LONGFILE.BIN [20000 / 50000]",
                    "the progress on the status line")
    assert client.row_text(24).startswith(f" {NICK} @ 127.0.0.1 ")
    sender.release()
    client.wait_seen("- DCC file transfer closed. 50000 bytes saved to LONGFILE.BIN")
    sender.wait_finished()
    assert (workdir / "LONGFILE.BIN").read_bytes() == data
    assert sender.acks[-1] == 50000
    client.wait_for(lambda: status_right(client).endswith(CLOCK_END), "the clock back on row 24")


def test_stop_midway_keeps_the_partial_file(connected, senders, workdir):
    client, peer = connected
    data = file_bytes(40000)
    sender = senders(data, hold_at=12288)
    offer_and_accept(client, peer, "part.dat", sender, len(data))
    sender.wait_ack(12288)
    client.wait_for(lambda: status_right(client) == "DCC: PART.DAT [12288 / 40000]", "the progress")
    client.type_line("/STOP")
    client.wait_seen("- You have aborted the DCC transfer of PART.DAT")
    sender.wait_finished()  # the connection was closed
    client.wait_for(lambda: status_right(client).endswith(CLOCK_END), "the clock back on row 24")
    assert (workdir / "PART.DAT").read_bytes() == data[:12288]
    client.type_line("/STOP")
    client.wait_seen("- There is no active DCC session to stop.")


def test_quit_during_a_transfer_closes_it_and_keeps_the_file(connected, senders, workdir):
    client, peer = connected
    data = file_bytes(30000)
    sender = senders(data, hold_at=8192)
    offer_and_accept(client, peer, "quit.dat", sender, len(data))
    sender.wait_ack(8192)
    client.type_line("/QUIT")
    client.wait_text("Would you like to save the current configuration?")
    sender.wait_finished()  # closed before the question is answered
    client.send("n")
    client.wait_exit()
    assert (workdir / "QUIT.DAT").read_bytes() == data[:8192]


def test_transfer_keeps_moving_under_the_yes_no_box_and_while_typing(connected, senders, workdir):
    client, peer = connected
    data = file_bytes(60000)
    sender = senders(data, hold_at=10240)
    offer_and_accept(client, peer, "box.dat", sender, len(data))
    sender.wait_ack(10240)
    client.send("half typed")
    client.wait_input_line("half typed")
    client.press_escape()
    client.type_line("/LIST")
    client.wait_text("A full channel list can take a while to receive. Are you sure?")
    sender.release()
    sender.wait_finished()  # only a step run by the box can see the end and close
    client.send("n")
    client.wait_seen("- DCC file transfer closed. 60000 bytes saved to BOX.DAT")
    assert (workdir / "BOX.DAT").read_bytes() == data


def test_sender_that_cannot_be_reached_drops_the_offer(connected):
    client, peer = connected
    port = h.free_port()  # nothing listens there
    peer.privmsg(NICK, offer_text("gone.txt", port, 10))
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")
    client.wait_seen("- ERROR! Unable to connect to host for DCC transfer.")
    client.type_line("/ACCEPT")
    client.wait_seen("- There is no current waiting DCC SEND offer.")


def test_offer_named_like_the_settings_file_is_refused(connected, workdir):
    client, peer = connected
    settings = (workdir / "HALVANE.INI").read_bytes()
    sender = IdleListener()  # a connection to it would wait in its queue
    try:
        offer_and_accept(client, peer, "halvane.ini", sender, 5000)
        client.wait_seen("- ERROR! Unable to save HALVANE.INI: this name is not allowed")
        # The offer still waits: a second /ACCEPT is refused the same way, not "no offer".
        client.type_line("/ACCEPT")
        refusal = "- ERROR! Unable to save HALVANE.INI: this name is not allowed"
        client.wait_for(lambda: sum(row.startswith(refusal) for row in client.rows()) == 2, "the second refusal")
        assert client.find_row_starting("- Attempting to connect") is None
        assert not sender.connection_made(), "the client connected to the sender"
    finally:
        sender.close()
    assert (workdir / "HALVANE.INI").read_bytes() == settings
    assert client.find_row_starting("- There is no current waiting DCC SEND offer.") is None
    client.wait_for(lambda: status_right(client).endswith(CLOCK_END), "the clock on row 24")


def test_file_size_limit_gives_the_error_line_and_the_client_carries_on(
        binary, workdir, ngircd, peers, senders):
    # ulimit -f counts blocks of 512 bytes in sh: 40 blocks are 20480 bytes.
    h.write_ini(workdir)
    write_dos_names(workdir)
    client = h.Terminal("/bin/sh", workdir, ["-c", f'ulimit -f 40 && exec "{binary}"'])
    try:
        wait_ready(client)
        client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
        client.wait_seen("376 End of MOTD command")
        peer = peers(ngircd.port, "sender")
        data = file_bytes(50000)
        sender = senders(data)
        offer_and_accept(client, peer, "big.bin", sender, len(data))
        client.wait_seen("- ERROR! Unable to save BIG.BIN: File too large")
        sender.wait_finished()
        assert (workdir / "BIG.BIN").read_bytes() == data[:20480]
        assert max(sender.acks) <= 20480
        client.type_line("/STOP")
        client.wait_seen("- There is no active DCC session to stop.")
        assert client.running()
    finally:
        client.close()


def test_quoted_name_with_blanks_and_utf8_from_an_ipv6_sender(connected, senders, workdir):
    """irssi's offer of a name with blanks, over IPv6: the name in double quotes, the address
    as text."""
    client, peer = connected
    data = file_bytes(30000)
    sender = senders(data, host=LOOPBACK_IPV6)
    peer.privmsg(NICK, offer_text("Résumé final copy v2.pdf", sender.port, len(data), address=LOOPBACK_IPV6))
    client.wait_seen("- DCC SEND file transfer offered from sender (::1)")
    client.wait_seen("- DCC SEND details: RéSUMé FINAL COPY V2.PDF (30000 bytes)")
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")
    client.wait_seen("- Accepting DCC SEND offer of RéSUMé FINAL COPY V2.PDF from sender")
    client.wait_seen("- NOTE: Filename has been truncated to RéSUMé_F.PDF")
    client.wait_seen(f"- Attempting to connect to ::1 : {sender.port} for DCC transfer.")
    client.wait_seen("- DCC file transfer closed. 30000 bytes saved to RéSUMé_F.PDF")
    sender.wait_finished()  # every acknowledgement read
    assert (workdir / "RéSUMé_F.PDF").read_bytes() == data
    assert sender.acks[-1] == len(data)


def test_second_transfer_of_a_name_and_a_hard_link_replace_nothing(connected, senders, workdir, tmp_path):
    client, peer = connected
    first, second, third = file_bytes(5000, seed=1), file_bytes(6000, seed=2), file_bytes(7000, seed=3)
    sender = senders(first)
    offer_and_accept(client, peer, "big50.bin", sender, len(first))
    client.wait_seen("- DCC file transfer closed. 5000 bytes saved to BIG50.BIN")

    sender = senders(second)
    peer.privmsg(NICK, offer_text("big50.bin", sender.port, len(second)))
    client.wait_seen("- DCC SEND details: BIG50.BIN (6000 bytes)")
    client.type_line("/ACCEPT")
    _, note, _ = client.wait_seen("- NOTE: A file of that name exists; saving as BIG50~1.BIN")
    _, attempt, _ = client.wait_seen(f"- Attempting to connect to 127.0.0.1 : {sender.port} for DCC transfer.")
    assert note < attempt
    client.wait_seen("- DCC file transfer closed. 6000 bytes saved to BIG50~1.BIN")
    assert (workdir / "BIG50.BIN").read_bytes() == first
    assert (workdir / "BIG50~1.BIN").read_bytes() == second

    elsewhere = tmp_path / "elsewhere.bin"
    elsewhere.write_bytes(b"a file outside the directory")
    os.link(elsewhere, workdir / "LINKED.BIN")
    sender = senders(third)
    peer.privmsg(NICK, offer_text("linked.bin", sender.port, len(third)))
    client.wait_seen("- DCC SEND details: LINKED.BIN (7000 bytes)")
    client.type_line("/ACCEPT")
    client.wait_seen("- NOTE: A file of that name exists; saving as LINKED~1.BIN")
    client.wait_seen("- DCC file transfer closed. 7000 bytes saved to LINKED~1.BIN")
    assert elsewhere.read_bytes() == b"a file outside the directory"
    assert (workdir / "LINKED~1.BIN").read_bytes() == third


@pytest.mark.parametrize("name, sent, offered, reset, saved, incomplete", [
    ("reset.bin", 70000, 200000, True, 70000, True),   # the sender resets the connection
    ("short.bin", 3000, 10000, False, 3000, True),      # the sender closes before the size
    ("long.bin", 5000, 100, False, 100, False),         # the sender sends past the size
], ids=["reset", "short", "long"])
def test_transfer_ends_against_the_offered_size(connected, senders, workdir, name, sent, offered, reset,
                                                saved, incomplete):
    client, peer = connected
    data = file_bytes(sent)
    sender = senders(data, reset=reset)
    offer_and_accept(client, peer, name, sender, offered)
    shown = name.upper()
    _, closed, _ = client.wait_seen(f"- DCC file transfer closed. {saved} bytes saved to {shown}")
    sender.wait_finished()
    assert (workdir / shown).read_bytes() == data[:saved]
    assert sender.acks and sender.acks[-1] == saved
    incomplete_line = f"- ERROR! The transfer of {shown} is incomplete: {saved} of {offered} bytes."
    if incomplete:
        _, after, _ = client.wait_seen(incomplete_line)
        assert closed < after
    else:
        client.wait_for(lambda: status_right(client).endswith(CLOCK_END), "the clock back on row 24")
        assert client.find_row_starting("- ERROR! The transfer of") is None


def test_three_gigabyte_offer_is_accepted(connected, senders):
    client, peer = connected
    sender = senders(file_bytes(20000), hold_at=10240)
    peer.privmsg(NICK, offer_text("big3gb.iso", sender.port, 3000000000))
    client.wait_seen("- DCC SEND details: BIG3GB.ISO (3000000000 bytes)")
    client.wait_seen("- To accept the file, type the command /ACCEPT")
    client.type_line("/ACCEPT")
    sender.wait_ack(10240)
    client.wait_for(lambda: status_right(client) == "DCC: BIG3GB.ISO [10240 / 3000000000]", "the progress")
    client.type_line("/STOP")
    client.wait_seen("- You have aborted the DCC transfer of BIG3GB.ISO")
    sender.wait_finished()
