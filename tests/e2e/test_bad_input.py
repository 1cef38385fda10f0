"""Garbage from the keyboard and from a server: the client stays alive and responsive, shows
every byte as its CP437 glyph, and nothing raw reaches the terminal or the server."""

import os
import random
import re

import pytest

import halvane_harness as h

# The forms the client itself writes to the terminal: cursor positioning and movement, colours
# (SGR), erasing, the cursor shown and hidden, autowrap, bracketed paste, and the G0 character set.
OWN_SEQUENCE = re.compile(
    rb"\x1b\[[0-9;]*[HfABCDGdmJKX]|\x1b\[\?(25|7|2004)[hl]|\x1b[78]|\x1b\(B")
# Control bytes the client may write outside escape sequences (BEL is the beep, counted apart).
OWN_CONTROLS = {0x08, 0x0A, 0x0D}

# CP437 glyphs of the bytes 0 to 31 (0 shows as a blank) and 127; the rest as Python's cp437.
# Bytes that the window reads as formatting (bold, colour, hexadecimal colour, reset,
# monospace, reverse, italic, strikethrough, underline): they take no cell.
FORMATTING_CODES = {0x02, 0x03, 0x04, 0x0F, 0x11, 0x16, 0x1D, 0x1E, 0x1F}
LOW_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def glyph(byte):
    if byte < 32:
        return LOW_GLYPHS[byte]
    if byte == 127:
        return "⌂"
    return bytes([byte]).decode("cp437")


def assert_only_own_output(client):
    """Every escape sequence and control byte the terminal received is one of the client's own."""
    with client.lock:
        sequences = list(client.scanner.sequences)
        controls = dict(client.scanner.controls)
    foreign = sorted({s for s in sequences if not OWN_SEQUENCE.fullmatch(s)})
    assert not foreign, f"escape sequences the client does not write itself: {foreign[:10]}"
    stray = {hex(b): n for b, n in controls.items() if b not in OWN_CONTROLS}
    assert not stray, f"raw control bytes reached the terminal: {stray}"


def still_responsive(client):
    client.sync_keys()
    client.press_escape()
    client.send("still alive")
    client.wait_input_line("still alive")
    assert client.running()


# Escape sequences no key sends, or that a terminal would act on if they were passed through.
UNKNOWN_SEQUENCES = [
    b"\x1b[99~", b"\x1b[1;5Z", b"\x1b[?1049h", b"\x1b[200~pasted\x1b[201~", b"\x1bO~",
    b"\x1b[9999999999999999999A", b"\x1b[" + b"1;" * 60 + b"q", b"\x1b[6n", b"\x1b[>c",
    b"\x1b]0;title\x07", b"\x1bP1$q\x1b\\",
]


def test_keyboard_garbage_is_absorbed(ready_client):
    client = ready_client
    before = [client.row_text(r) for r in range(1, 24)] + [client.row_text(24)[:40]]
    rng = random.Random(20240229)
    for sequence in UNKNOWN_SEQUENCES:
        # Random bytes (no Enter, no ESC: nothing is submitted, no menu opens), then a sequence.
        noise = bytes(b for b in rng.randbytes(400) if b not in (0x0D, 0x1B))
        client.send(noise)
        client.send(sequence)
    still_responsive(client)
    after = [client.row_text(r) for r in range(1, 24)] + [client.row_text(24)[:40]]
    assert after == before, client.dump()
    assert_only_own_output(client)


# Whole control sequences that no key of the client is bound to, each followed by a letter.
SEQUENCES_THEN_LETTER = [
    (b"\x1b[99~", "a"), (b"\x1b[1;5Z", "b"), (b"\x1b[?1049h", "c"), (b"\x1bO~", "d"),
    (b"\x1b[9999999999999999999A", "e"), (b"\x1b[" + b"1;" * 60 + b"q", "f"), (b"\x1b[6n", "g"),
    (b"\x1b[>c", "h"), (b"\x1b[[Z", "i"), (b"\x1b[2$~", "j"),
]


def test_an_unknown_sequence_is_consumed_whole_and_beeps_once(ready_client):
    client = ready_client
    bells = client.bells()
    for sequence, letter in SEQUENCES_THEN_LETTER:
        client.send(sequence + letter.encode())
    # Only the letters reach the line: no byte of a sequence is left over as typed text.
    client.wait_input_line("".join(letter for _, letter in SEQUENCES_THEN_LETTER))
    client.wait_bells(bells + len(SEQUENCES_THEN_LETTER))
    client.sync_keys()
    assert client.bells() == bells + len(SEQUENCES_THEN_LETTER), "one beep per sequence"
    assert_only_own_output(client)


# The control keys that put a formatting marker in the line (Ctrl+B, C, O, V and _), and those
# that do nothing on the main screen (Ctrl+D, F, G, Q, R, S, T, X, Z, backslash, ] and ^).
MARKER_KEYS = bytes([0x02, 0x03, 0x0F, 0x16, 0x1F])
IDLE_CONTROL_KEYS = bytes([0x04, 0x06, 0x07, 0x11, 0x12, 0x13, 0x14, 0x18, 0x1A, 0x1C, 0x1D, 0x1E])


def test_control_keys_type_only_their_markers_shown_as_glyphs(ready_client):
    client = ready_client
    client.send(MARKER_KEYS)
    client.wait_input_line("".join(glyph(b) for b in MARKER_KEYS))
    bells = client.bells()
    client.send(IDLE_CONTROL_KEYS)
    client.wait_bells(bells + len(IDLE_CONTROL_KEYS))
    client.send(b"!")
    client.wait_input_line("".join(glyph(b) for b in MARKER_KEYS) + "!")
    assert_only_own_output(client)


def connect_to_fake(client, fake_server):
    client.type_line(f"/SERVER 127.0.0.1 {fake_server.port}")
    conn = fake_server.accept()
    conn.wait_line(rb"^USER ")
    conn.send(b":fake 001 tester :Welcome tester\r\n")
    client.wait_row_starting("001 fake 001 tester :Welcome tester")
    return conn


def test_server_bytes_0_to_255_show_as_glyphs(ready_client, fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    # Every byte but CR and LF (which end a line) and the formatting codes (which the window
    # decodes), 32 at a time; then escape sequences a terminal would act on.
    payloads = [bytes(b for b in range(start, start + 32) if b not in (0x0A, 0x0D, *FORMATTING_CODES))
                for start in range(0, 256, 32)]
    payloads.append(b"A\x1b[2JB\x1b]0;owned\x07C\x1b[6nD\x9b31mE\x1bP1$q\x1b\\F\x1b[?1049hG")
    for payload in payloads:
        conn.send(b":fake NOTICE tester :" + payload + b"\r\n")
    conn.send(b":fake NOTICE tester :the end\r\n")
    end = client.wait_row_starting("PRIVATE NOTICE from fake: the end")
    expected = [("PRIVATE NOTICE from fake: " + "".join(glyph(b) for b in payload)).rstrip(" ")
                for payload in payloads]
    client.wait_for(lambda: [client.row_text(r)[:79].rstrip(" ")
                             for r in range(end - len(payloads), end)] == expected,
                    "every byte shown as its glyph, one line per payload")
    assert_only_own_output(client)
    still_responsive(client)


def test_random_bytes_from_the_server_are_survived(ready_client, fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    rng = random.Random(4711)
    # Random bytes of every value (CR, LF, colour and bold codes, ESC and C1 bytes included),
    # sent in pieces of random length, then a CR that ends whatever line was left open.
    for _ in range(64):
        conn.send(rng.randbytes(rng.randint(1, 2048)))
    conn.send(b"\r:fake NOTICE tester :after the noise\r\n")
    client.wait_row_starting("PRIVATE NOTICE from fake: after the noise")
    assert_only_own_output(client)
    still_responsive(client)
    # The connection is still in use: a line typed now reaches the server.
    mark = conn.mark()
    client.send(h.ESCAPE)
    client.wait_input_line("")
    client.type_line("/RAW STILL HERE")
    conn.wait_line(rb"^STILL HERE$", since=mark)


# Set by the build with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZED = bool(os.environ.get("HALVANE_SANITIZED"))


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def test_a_flood_without_line_ends_keeps_memory_bounded(ready_client, fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    resident_before = vm_kib(client.proc.pid, "VmRSS")
    conn.send(b"x" * (2 * 1024 * 1024) + b"\r\n")
    conn.send(b":fake NOTICE tester :" + b"word " * 300 + b"\r\n")
    conn.send(b":fake MODE #c +" + b" o" * 300 + b"\r\n")
    conn.send(b"\n\nlone line feeds\n\r\n")
    conn.send(b":fake NOTICE tester :after the flood\r\n")
    client.wait_row_starting("PRIVATE NOTICE from fake: after the flood")
    # The kept part of the long line is shown: it is only x's.
    assert client.find_row_starting("x" * 79) is not None
    # The client held at most a bounded part of the 2 MiB line, never all of it. Under the
    # sanitizers the figure is theirs (shadow memory, the freed-memory quarantine), not the
    # client's, so the bound is checked on the plain build only.
    if not SANITIZED:
        growth = vm_kib(client.proc.pid, "VmHWM") - resident_before
        assert growth < 1024, f"peak memory grew by {growth} KiB"
    still_responsive(client)
    assert_only_own_output(client)


# Control characters typed into a line; Ctrl+N (0x0E) and Ctrl+P (0x10) switch the focus.
CONTROL_TYPED = bytes(range(1, 8)) + bytes(range(11, 13)) + bytes([15]) + bytes(range(17, 27))


def test_what_the_user_types_never_goes_out_malformed(ready_client, fake_server):
    client = ready_client
    conn = connect_to_fake(client, fake_server)
    client.type_line("/QUERY #chan")
    client.wait_row_starting("- Changed query focus to #chan")
    mark = conn.mark()
    words = " ".join(f"w{i}" for i in range(200))
    client.type_line(" " * 256)                                  # a line of blanks
    client.type_line(words)                                      # 200 words, 889 characters
    client.type_line("/" + "X" * 255)                            # a 256-character command word
    # Letters, the markers and the control keys that type nothing, in turn.
    client.send(b"".join(bytes([ord("a") + k, MARKER_KEYS[k], IDLE_CONTROL_KEYS[k]]) for k in range(5)) + h.ENTER)
    client.type_line("/QUERY " + "c" * 249)                      # a very long focus
    client.type_line("t" * 256)                                  # makes a line of over 512 bytes
    client.type_line("/RAW LAST")
    conn.wait_line(rb"^LAST$", since=mark)
    sent = conn.received().split(b"\r\n")
    assert sent.pop() == b""  # everything the client sent ends with CR LF
    for line in sent:
        assert b"\r" not in line and b"\n" not in line and b"\0" not in line, line
        assert len(line) + 2 <= 512, f"a line of {len(line) + 2} bytes"
    privmsgs = [line for line in sent if line.startswith(b"PRIVMSG ")]
    assert privmsgs[0] == b"PRIVMSG #chan :" + b" " * 256
    # The 200 words are longer than one message: several that together carry all of them.
    chat = b"PRIVMSG #chan :"
    pieces = 1
    while b"".join(line[len(chat):] for line in privmsgs[1:1 + pieces]) != words.encode():
        pieces += 1
        assert 1 + pieces < len(privmsgs), "the 200 words went out whole"
    assert pieces > 1 and all(line.startswith(chat) for line in privmsgs[1:1 + pieces])
    assert privmsgs[1 + pieces] == chat + b"a\x02b\x03c\x0fd\x16e\x1f"
    # Too long for one protocol line: several lines that together carry all of it.
    lead = b"PRIVMSG " + b"c" * 249 + b" :"
    rest = privmsgs[2 + pieces:]
    assert len(rest) > 1 and all(line.startswith(lead) for line in rest)
    assert b"".join(line[len(lead):] for line in rest) == b"t" * 256
    client.wait_row_starting('- Unrecognized command: "/' + "X" * 53)
    # The echo of the letters with the markers: the markers take no cell.
    echo = "<#chan:tester> abcde"
    # A row is noted after every run of text drawn on it, so a row's first note may still
    # carry the tail of what it showed before: the echo must have been shown exactly.
    client.wait_seen("<#chan:tester> a")
    client.wait_for(lambda: echo in client.seen, f"the echo {echo!r}, nothing after it")
    assert_only_own_output(client)
    still_responsive(client)
