"""The screen and the keyboard of a client at rest: the start frame, the input line, the
scrollback keys, the terminal left as it was found, and a start without a terminal."""

import os
import re
import signal
import struct
import fcntl
import subprocess
import termios

import pytest

import halvane_harness as h
from conftest import GOLDEN_DIR, START_FRAME_DESCRIPTION, assert_dropped_to_dos, check_golden, wait_ready
from test_settings import SAVE_QUESTION

LEFT = b"\x1b[D"
CLOCK = re.compile(r"^\d\d:\d\d:\d\d on \d\d-\d\d-\d{4} ↓$")
START_FRAME = GOLDEN_DIR / "start_frame.txt"


def bar_shows_thumb_at(client, row):
    """The scroll bar is ▒ on rows 3 to 23 but for █ on `row`, all black on grey."""
    return all(client.cell(r, 80) == ("█" if r == row else "▒", 0x70) for r in range(3, 24))


def wait_view(client, thumb, rows=None):
    """Waits for the thumb on screen row `thumb` and, when given, these message rows."""
    client.wait_for(lambda: bar_shows_thumb_at(client, thumb) and
                    (rows is None or message_rows(client) == rows),
                    f"the thumb on row {thumb}" + ("" if rows is None else " and the rows in view"))


def message_rows(client):
    return [client.row_text(r)[:79] for r in range(3, 24)]


def test_start_frame_matches_the_golden_screen(ready_client):
    client = ready_client
    check_golden(client, START_FRAME, START_FRAME_DESCRIPTION)
    client.wait_for(lambda: CLOCK.match(client.row_text(24)[56:]), "the clock and date on row 24")
    client.wait_cursor(25, 1)


def test_the_status_clock_ticks(ready_client):
    client = ready_client
    first = client.row_text(24)[56:64]
    client.wait_for(lambda: client.row_text(24)[56:64] != first and
                    CLOCK.match(client.row_text(24)[56:]), "the clock to move on")


def test_typing_shows_on_the_input_line_with_the_cursor_after_it(ready_client):
    client = ready_client
    client.send("Hello, wörld")  # ö is CP437 0x94
    client.wait_input_line("Hello, wörld")
    client.wait_cursor(25, 13)
    assert client.row_attrs(25)[:79] == [0x07] * 79


def test_backspace_and_escape_edit_the_line(ready_client):
    client = ready_client
    client.send("abcdef")
    client.wait_input_line("abcdef")
    client.send(h.BACKSPACE)
    client.wait_input_line("abcde")
    client.send(b"\x08")  # Ctrl+H is Backspace too
    client.wait_input_line("abcd")
    client.wait_cursor(25, 5)
    client.press_escape()
    client.wait_cursor(25, 1)
    bells = client.bells()
    client.send(h.BACKSPACE)  # on an empty line: a beep, nothing else
    client.wait_bells(bells + 1)
    client.send("x")
    client.wait_input_line("x")


def test_alt_b_and_alt_c_insert_the_bold_and_colour_markers(ready_client):
    client = ready_client
    client.send(b"a" + h.alt("b") + b"b" + h.alt("c") + b"4c")
    client.wait_input_line("a☻b♥4c")
    client.send(h.BACKSPACE * 3)  # "c", "4" and the colour marker, one character each
    client.wait_input_line("a☻b")
    client.send(h.alt("B") + h.alt("C"))  # Alt with the shifted letter is the same key
    client.wait_input_line("a☻b☻♥")


def test_ctrl_j_does_nothing_and_tab_without_a_candidate_beeps(ready_client):
    client = ready_client
    bells = client.bells()
    client.send(b"a" + h.CTRL_J + b"b")
    client.wait_input_line("ab")
    assert client.bells() == bells
    client.send(h.TAB + b"c")  # no channel joined: no nickname to complete
    client.wait_input_line("abc")
    client.wait_bells(bells + 1)


def test_unbound_keys_beep_and_change_nothing(ready_client):
    client = ready_client
    client.send("keep")
    client.wait_input_line("keep")
    bells = client.bells()
    for key in (h.F1, h.UP, h.DOWN, b"\x1b[2~", h.alt("x")):
        client.send(key)
        bells += 1
        client.wait_bells(bells)
    client.send("!")
    client.wait_input_line("keep!")
    assert client.bells() == bells


def test_a_long_line_scrolls_left_with_the_cursor_in_column_80(ready_client):
    client = ready_client
    text = "".join(chr(ord("a") + i % 26) for i in range(100))
    client.send(text)
    client.wait_input_line(text[-79:])
    client.wait_cursor(25, 80)
    client.send(h.BACKSPACE * 22)  # back to 78 characters: the whole line fits again
    client.wait_input_line(text[:78])
    client.wait_cursor(25, 79)


def test_the_line_holds_2048_characters_and_beeps_beyond(ready_client):
    client = ready_client
    text = "".join("0123456789"[i % 10] for i in range(2048))
    client.send(text)
    client.wait_input_line(text[-79:])
    bells = client.bells()
    client.send(b"XYZ" + h.alt("b") + h.alt("c"))
    client.wait_bells(bells + 5)
    client.send(h.BACKSPACE + b"!")  # there is room for one again
    client.wait_input_line(text[-79:-1] + "!")
    assert client.bells() == bells + 5


def test_page_up_and_down_move_the_view_and_the_thumb(ready_client):
    client = ready_client
    wait_view(client, 23)  # the newest rows in view
    before = message_rows(client)

    client.send(h.PAGE_UP)  # the view moves 10 rows back: row 220 on top
    wait_view(client, 22, [" " * 79] * 10 + before[:11])

    client.send(h.PAGE_DOWN)
    wait_view(client, 23, before)


def test_the_thumb_follows_the_view_to_the_top(ready_client):
    client = ready_client
    # Page Up from 230: 220, 210, ... 10 and then 1; the thumb row (counted from the top of
    # the bar) for some of these views.
    thumb_after = {1: 20, 11: 11, 22: 2, 23: 1}
    for presses in range(1, 24):
        client.send(h.PAGE_UP)
        if presses in thumb_after:
            wait_view(client, thumb_after[presses] + 2)
    wait_view(client, 3, [" " * 79] * 21)  # the oldest rows are still empty

    bells = client.bells()
    client.send(h.PAGE_UP)  # already at the top: a beep, nothing moves
    client.wait_bells(bells + 1)
    client.send(h.PAGE_DOWN)
    wait_view(client, 4)  # view 11
    assert client.bells() == bells + 1


def test_page_down_at_the_newest_rows_beeps(ready_client):
    client = ready_client
    wait_view(client, 23)
    before = message_rows(client)
    bells = client.bells()
    client.send(h.PAGE_DOWN)
    client.wait_bells(bells + 1)
    client.send("z")
    client.wait_input_line("z")
    assert message_rows(client) == before and bar_shows_thumb_at(client, 23)


def lflag_is_raw(modes):
    lflag = modes[3]
    return not (lflag & termios.ICANON) and not (lflag & termios.ECHO) and not (lflag & termios.ISIG)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP, signal.SIGINT])
def test_a_signal_leaves_the_terminal_in_its_original_modes(ready_client, signum):
    client = ready_client
    assert lflag_is_raw(client.modes()), "the client should run the terminal in raw mode"
    client.signal(signum)
    client.wait_exit()
    assert client.modes() == client.original_modes
    assert client.cursor() == (25, 1, True), "the cursor shown at the start of row 25"


def test_after_quit_the_shell_prompt_takes_the_input_row_below_the_whole_last_frame(
        start_client, workdir):
    h.write_ini(workdir)
    client = start_client(then_print="PROMPT>")
    wait_ready(client)
    before = client.rows()
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("n")
    assert_dropped_to_dos(client, prompt="PROMPT>")
    after = client.rows()
    assert len(after) == 25
    assert after[0] == before[0], "the title bar"
    assert after[1] == before[1], "the status row"
    # The message rows moved up by the goodbye line, the scroll bar beside them.
    assert [row[:79] for row in after[2:22]] == [row[:79] for row in before[3:23]]
    assert after[22].startswith("- Dropping to DOS!")
    assert [row[79] for row in after[2:23]] == [row[79] for row in before[2:23]]
    # The status line, its clock masked: nickname, server and the arrow below the bar.
    clock = slice(56, 64)
    assert after[23][:clock.start] == before[23][:clock.start] and after[23].endswith("↓")


def test_a_smaller_terminal_gets_a_notice_and_the_frame_after_resizing(start_client, workdir):
    h.write_ini(workdir)
    client = start_client(rows=20, cols=60)
    client.wait_for(lambda: any("80" in row and "25" in row for row in client.rows()),
                    "a notice naming the size 80x25")
    assert client.running()
    with client.lock:
        client.screen.resize(h.ROWS, h.COLS)
    fcntl.ioctl(client.slave, termios.TIOCSWINSZ, struct.pack("HHHH", h.ROWS, h.COLS, 0, 0))
    wait_ready(client)
    check_golden(client, START_FRAME, "")


@pytest.mark.parametrize("tty_stdin, tty_stdout", [(False, False), (False, True), (True, False)],
                         ids=["neither", "stdout-only", "stdin-only"])
def test_without_a_terminal_it_says_so_and_exits_with_status_1(binary, workdir, tty_stdin,
                                                                 tty_stdout):
    h.write_ini(workdir)
    master, slave = os.openpty()
    try:
        run = subprocess.run(
            [str(binary)], cwd=workdir, timeout=h.WAIT,
            stdin=slave if tty_stdin else subprocess.DEVNULL,
            stdout=slave if tty_stdout else subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        os.close(master)
        os.close(slave)
    assert run.returncode == 1
    assert run.stderr.count(b"\n") == 1 and run.stderr.endswith(b"\n") and len(run.stderr) > 1
    if not tty_stdout:
        assert run.stdout == b""
    assert sorted(p.name for p in workdir.iterdir()) == ["HALVANE.INI"]


def ctrl(letter):
    return bytes([ord(letter) & 0x1F])


def test_the_keys_of_every_terminal_edit_the_line(ready_client):
    client = ready_client
    client.send(b"one two three")
    client.wait_input_line("one two three")
    client.send(ctrl("w"))  # the word before the cursor
    client.wait_input_line("one two ")
    client.send(ctrl("a") + b">" + ctrl("e") + b"<")
    client.wait_input_line(">one two <")
    client.send(ctrl("a") + ctrl("k"))  # all of it, from the start
    client.wait_input_line("")
    client.send(ctrl("y") + ctrl("y"))  # the cut put back, twice
    client.wait_input_line(">one two <>one two <")
    client.send(LEFT * 5 + ctrl("u") + b"|")  # up to the cursor
    client.wait_input_line("|two <")
    client.wait_cursor(25, 2)
    client.send(ctrl("e") + ctrl("y"))
    client.wait_input_line("|two <>one two <>one ")
    assert client.bells() == 0


def test_ctrl_keys_insert_the_formatting_markers_and_other_control_keys_beep(ready_client):
    client = ready_client
    client.send(b"a" + ctrl("b") + ctrl("c") + ctrl("o") + ctrl("_") + ctrl("v") + b"z")
    client.wait_input_line("a☻♥☼▼▬z")
    bells = client.bells()
    for key in (ctrl("g"), ctrl("r"), ctrl("t"), ctrl("z"), ctrl("\\")):
        client.send(key)
        bells += 1
        client.wait_bells(bells)
    client.send(b"!")
    client.wait_input_line("a☻♥☼▼▬z!")
    assert client.bells() == bells


def test_ctrl_l_draws_the_whole_screen_again(ready_client):
    client = ready_client
    client.send(b"kept")
    client.wait_input_line("kept")
    before = [client.row_text(r) for r in range(1, 24)]
    # Another program writes over the terminal: what it shows is no longer the client's frame.
    with client.lock:
        client.stream.feed(b"\x1b[H\x1b[2J\x1b[5;5Hsomething else wrote here")
    assert client.row_text(1) != before[0]
    client.send(ctrl("l"))
    client.wait_for(lambda: [client.row_text(r) for r in range(1, 24)] == before, "the whole frame drawn again")
    client.wait_input_line("kept")
