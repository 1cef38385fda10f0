"""The File, Options and DCC menus and the server list dialog in a real terminal: each drawn to
the cell and colour, the dialog adding, connecting to a real ngircd and deleting, server lines
shown around an open menu, logging switched on from the menu, and Exit to DOS."""

import random

import pytest

import halvane_harness as h
import menus_helpers as m
from conftest import (GOLDEN_DIR, START_FRAME_DESCRIPTION, assert_dropped_to_dos, check_golden,
                      wait_ready)

NICK = "tester"
TWO_SERVERS = [("192.0.2.10 6667", "Documentation server"), ("198.51.100.7 7000", "Second, with a comma")]
TWO_SERVERS_FILE = b"192.0.2.10 6667,Documentation server\r\n198.51.100.7 7000,Second, with a comma\r\n"


def golden(name):
    return GOLDEN_DIR / f"{name}.txt"


@pytest.mark.parametrize("letter, name, last_row, col", [
    ("f", "file_menu", 6, 2),
    ("o", "options_menu", 7, 8),
    ("d", "dcc_menu", 6, 17),
])
def test_each_menu_matches_its_golden_screen_and_escape_closes_it(ready_client, letter, name,
                                                                  last_row, col):
    client = ready_client
    m.menu_open(client, letter)
    check_golden(client, golden(name),
                 f"Alt+{letter.upper()} over the start frame (default switches, no DCC offer); "
                 "clock and date masked.")
    assert not client.cursor()[2], "the cursor is hidden while a menu is open"
    m.close_menu(client, last_row, col)
    check_golden(client, golden("start_frame"), START_FRAME_DESCRIPTION)
    client.wait_cursor(25, 1)


def test_the_highlight_walks_and_skips_the_file_separator(ready_client):
    client = ready_client
    m.menu_open(client, "f")
    rows = range(2, 7)
    for key, row in [(h.UP, 6), (h.UP, 4), (h.DOWN, 6), (h.DOWN, 2), (h.DOWN, 3)]:
        m.press(client, key, 2, rows, row)
    bells = client.bells()
    client.send(h.alt("x"))  # menus ignore other keys, silently
    m.press(client, h.DOWN, 2, rows, 4)
    assert client.bells() == bells
    m.close_menu(client, 6, 2)
    m.menu_open(client, "f")  # a new opening starts on the first item again
    m.close_menu(client, 6, 2)


def test_the_server_list_dialog_matches_its_golden_screen(start_client, workdir):
    h.write_ini(workdir)
    m.write_servers(workdir, TWO_SERVERS)
    client = start_client()
    wait_ready(client)
    m.open_server_list(client)
    client.wait_for(lambda: client.row_text(8).startswith("║ Second, with a comma"), "the list")
    check_golden(client, golden("server_list"),
                 "File, Server list... with two entries in SERVERS.INI; clock and date masked.")
    m.close_dialog(client)
    assert m.servers_path(workdir).read_bytes() == TWO_SERVERS_FILE


def test_the_add_box_matches_its_golden_screen_and_escape_adds_nothing(start_client, workdir):
    h.write_ini(workdir)
    m.write_servers(workdir, TWO_SERVERS)
    client = start_client()
    wait_ready(client)
    m.open_server_list(client)
    client.send("a")
    client.wait_text(m.ADDRESS_PROMPT, row=13)
    client.send("10.1.2.3")
    client.wait_cursor(14, 15)
    check_golden(client, golden("add_server"),
                 "The Add box over the server list, 10.1.2.3 typed; clock and date masked.")
    client.press_escape(then_shows=lambda: m.DESCRIPTION_PROMPT in client.row_text(13))
    client.press_escape(then_shows=lambda: m.ADD_BOX_TOP not in client.row_text(12))
    assert client.row_text(7).startswith("║ Documentation server")
    m.close_dialog(client)
    assert m.servers_path(workdir).read_bytes() == TWO_SERVERS_FILE


def test_add_connect_and_delete_a_server_through_the_dialog(ready_client, workdir, ngircd):
    client = ready_client
    m.open_server_list(client)
    bells = client.bells()
    client.send("a")
    client.wait_text(m.ADDRESS_PROMPT, row=13)
    client.send(",")  # a comma would split the entry's line: refused with a beep
    client.wait_bells(bells + 1)
    client.press_escape(then_shows=lambda: m.DESCRIPTION_PROMPT in client.row_text(13))
    client.press_escape(then_shows=lambda: m.ADD_BOX_TOP not in client.row_text(12))
    m.add_server(client, f"127.0.0.1 {ngircd.port}", "Test server, local")
    assert m.servers_path(workdir).read_bytes() == f"127.0.0.1 {ngircd.port},Test server, local\r\n".encode()

    client.send(h.ENTER)  # Connect
    client.wait_seen(f"- Attempting to connect to 127.0.0.1 {ngircd.port}...")
    client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK} :Welcome")
    client.wait_seen("376 End of MOTD command")
    client.wait_text(f" {NICK} @ 127.0.0.1 ", row=24)
    assert m.DIALOG_TOP not in client.row_text(5), "the dialog closed after connecting"

    m.open_server_list(client)
    client.send("d")
    client.wait_text(m.DELETE_PROMPT, row=12)
    client.send("y")
    client.wait_for(lambda: client.row_text(7)[2:78].strip() == "" and
                    client.row_text(11).startswith("║ ") and client.cell(18, 68) == (" ", 0x4F),
                    "the whole dialog drawn again with the list empty")
    m.close_dialog(client)
    assert m.servers_path(workdir).read_bytes() == b""


def test_a_server_line_arriving_while_the_file_menu_is_open_appears_around_it(ready_client,
                                                                              ngircd, peers):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen("376 End of MOTD command")
    peer = peers(ngircd.port, "peer")
    m.menu_open(client, "f")
    peer.privmsg(NICK, "hello while the menu is open")
    client.wait_text("PM <- <peer> hello while the menu is open", row=23)
    for row, text in [(2, m.FILE_FIRST), (6, m.FILE_LAST)]:
        assert client.row_text(row)[1:17] == text, "the menu stays whole"
    m.close_menu(client, 6, 2)


def test_log_to_file_is_opened_and_closed_from_the_options_menu(ready_client, workdir):
    client = ready_client
    log = workdir / "HALVANE.LOG"
    assert not log.exists()
    m.menu_open(client, "o")
    for row in (3, 4, 5):
        m.press(client, h.DOWN, 8, range(2, 8), row)
    client.send(h.ENTER)
    client.wait_for(lambda: log.exists(), "the log file opened at once")
    client.wait_for(lambda: client.cell(7, 8)[1] != 0x1F, "the menu closed")
    client.type_line("/QUERY #logged")
    client.wait_row_starting("- Changed query focus to #logged")
    client.wait_for(lambda: b"- Changed query focus to #logged" in log.read_bytes(), "the line logged")

    m.menu_open(client, "o")
    assert client.cell(5, 8)[0] == "√", "the switch shows its mark"
    for row in (3, 4, 5):
        m.press(client, h.DOWN, 8, range(2, 8), row)
    client.send(h.ENTER)
    client.wait_for(lambda: client.cell(7, 8)[1] != 0x1F, "the menu closed")
    client.type_line("/QUERY #unlogged")
    client.wait_row_starting("- Changed query focus to #unlogged")
    client.sync_keys()
    assert b"#unlogged" not in log.read_bytes()


def test_exit_to_dos_while_connected_sends_quit_and_restores_the_terminal(ready_client,
                                                                        fake_server):
    client = ready_client
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    server = fake_server.accept()
    server.wait_line(rf"^USER {NICK} ")
    m.menu_open(client, "f")
    m.press(client, h.UP, 2, range(2, 7), 6)
    client.send(h.ENTER)
    quit_line = server.wait_line(r"^QUIT :(.+)$")
    assert quit_line.group(1)
    client.wait_text("Would you like to save the current configuration?", row=12)
    client.send("n")
    assert_dropped_to_dos(client)


def _random_bytes(length):
    generator = random.Random(9)
    return bytes(generator.randrange(256) for _ in range(length))


@pytest.mark.parametrize("name, content", [
    ("random bytes", _random_bytes(64 * 1024)),
    ("one 10 MB line", b"1.2.3.4," + b"x" * (10 * 1024 * 1024) + b"\r\n5.6.7.8,after\r\n"),
    ("100000 lines", b"".join(b"10.0.0.%d 6667,Server %d\r\n" % (n % 250, n) for n in range(100000))),
])
def test_a_broken_or_huge_server_list_starts_and_the_dialog_works(start_client, workdir, name,
                                                                   content):
    h.write_ini(workdir)
    m.servers_path(workdir).write_bytes(content)
    client = start_client()
    wait_ready(client)
    m.open_server_list(client)
    client.send(h.DOWN)
    client.wait_for(lambda: client.cell(8, 3)[1] == m.HIGHLIGHT or client.cell(7, 3)[1] == m.HIGHLIGHT,
                    "a highlighted row")
    m.close_dialog(client)
    client.type_line("/QUERY #alive")
    client.wait_row_starting("- Changed query focus to #alive")
    assert m.servers_path(workdir).read_bytes() == content, "loading and looking never write"
