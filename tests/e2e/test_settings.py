"""HALVANE.INI and the first-run wizard as a user meets them, and the way out when no settings
exist: typed in a real terminal, the file's bytes checked on disk."""

import random
import re

import pytest

import halvane_harness as h
from conftest import GOLDEN_DIR, assert_dropped_to_dos, check_golden, wait_ready

SAVE_BOX = GOLDEN_DIR / "save_question.txt"
SAVE_QUESTION = "Would you like to save the current configuration?"

ANSWERS = {"nick": "newbie", "user": "New User Line", "vector": "61", "log": "CHAT.LOG"}
ANSWERS_FILE = h.ini_bytes("newbie", "New User Line", "CHAT.LOG", vector="&H61")


def answer(client, question, text):
    """Waits for a wizard question on the newest row, then types the answer and Enter."""
    client.wait_text(question, row=23)
    client.type_line(text)


def run_wizard(client, answers=ANSWERS):
    """Answers the four questions as a new user would; returns at the save question."""
    client.wait_row_starting("- This appears to be the first time you've run Halvane.")
    client.wait_row_starting("- You must answer some basic configuration questions before use!")
    client.wait_text("- What would you like to use as your default nickname?", row=23)
    bells = client.bells()
    client.send(h.ENTER)  # an empty answer is refused with a beep
    client.wait_bells(bells + 1)
    client.type_line(answers["nick"])
    client.wait_row_starting(f"- Using {answers['nick']} as your default nickname.")
    answer(client, "- What would you like to use as your user info line?", answers["user"])
    client.wait_row_starting(f"- Using {answers['user']} as your user info line.")
    client.wait_text("- (If you are not sure, try 61. This is usually correct.)", row=23)
    client.wait_row_starting("- Please enter the hexadecimal value of the TCPDRV interrupt vector.")
    client.type_line(answers["vector"])
    client.wait_row_starting(f"- Using {answers['vector']}h for the TCPDRV interrupt vector.")
    answer(client, "- NOTE: Logging can be toggled from the Options menu.", answers["log"])
    client.wait_row_starting(f"- Using {answers['log']} as the log output file.")
    wait_save_question(client)


def wait_save_question(client):
    client.wait_text(SAVE_QUESTION, row=12)
    client.wait_text("╔═╣ Halvane ╠" + "═" * 39 + "╗", row=11)


def test_first_run_wizard_writes_the_settings_and_starts(start_client, workdir):
    client = start_client()
    client.wait_row_starting("- Reading HALVANE.INI for configuration...")
    run_wizard(client)

    row = client.find_row_starting("- Using newbie as your default nickname.")
    # "- Using" grey, the answer light green, the rest grey.
    assert client.row_attrs(row)[:40] == [0x07] * 7 + [0x0A] * 7 + [0x07] * 26

    bells = client.bells()
    client.send("x")  # only Y and N answer the box: other keys, Enter and Escape beep
    client.wait_bells(bells + 1)
    client.send(h.ENTER)
    client.wait_bells(bells + 2)
    client.press_escape(then_shows=lambda: client.bells() >= bells + 3)
    assert client.find_row(SAVE_QUESTION) == 12
    client.send("Y")  # upper case is yes too
    client.wait_row_starting("- Writing configuration data to HALVANE.INI...")
    client.wait_row_starting("- Configuration saved! You can now use Halvane normally.")
    client.wait_row_starting("- command line option /CONFIG when starting this application.")
    wait_ready(client)
    for line in ("- HALVANE.INI was successfully loaded.", "- Using default nickname newbie",
                 "- Using default user line New User Line", "- Using log file CHAT.LOG"):
        assert client.find_row_starting(line), line
    client.wait_text(" newbie @ <not connected> ", row=24)

    assert (workdir / "HALVANE.INI").read_bytes() == ANSWERS_FILE
    # A save leaves no temporary file behind, and logging is off, so no log either.
    assert [p.name for p in workdir.iterdir()] == ["HALVANE.INI"]

    # The next start loads what the wizard wrote, without asking again.
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("n")
    assert client.wait_exit() == 0
    second = start_client()
    wait_ready(second)
    assert second.find_row("first time") is None
    assert second.find_row_starting("- HALVANE.INI was successfully loaded.")
    for line in ("- Using default nickname newbie", "- Using default user line New User Line",
                 "- Using log file CHAT.LOG"):
        assert second.find_row_starting(line), line
    second.wait_text(" newbie @ <not connected> ", row=24)
    assert (workdir / "HALVANE.INI").read_bytes() == ANSWERS_FILE


def test_the_save_question_matches_the_golden_screen(start_client):
    client = start_client()
    run_wizard(client)
    # The box redraws the status line once a second: it then shows the nickname just given.
    client.wait_text(" newbie @ <not connected>", row=24)
    check_golden(client, SAVE_BOX,
                 "The wizard's save question after the answers newbie, New User Line, 61 and "
                 "CHAT.LOG in an empty directory; clock and date masked.")


def test_a_second_start_loads_the_file_without_the_wizard(start_client, workdir):
    h.write_ini(workdir, nick="regular", user_line=" Blanks kept ", log_name="R.LOG")
    written = (workdir / "HALVANE.INI").read_bytes()
    client = start_client()
    wait_ready(client)
    assert client.find_row_starting("- HALVANE.INI was successfully loaded.")
    assert client.find_row_starting("- Using default nickname regular")
    assert client.find_row_starting("- Using default user line  Blanks kept ")
    assert client.find_row_starting("- Using log file R.LOG")
    assert client.find_row("first time") is None
    client.wait_text(" regular @ <not connected> ", row=24)
    assert (workdir / "HALVANE.INI").read_bytes() == written


@pytest.mark.parametrize("args", [("/CONFIG",), ("/config",), ("  /Config",), ("/CONFIGURE", "x")],
                         ids=["upper", "lower", "blanks-first", "longer"])
def test_config_option_runs_the_wizard_and_declining_keeps_the_file(start_client, workdir, args):
    h.write_ini(workdir, nick="oldnick")
    written = (workdir / "HALVANE.INI").read_bytes()
    client = start_client(*args)
    run_wizard(client)
    assert client.find_row_starting("- Reading HALVANE.INI") is None  # the wizard came first
    client.send("n")
    client.wait_row_starting("- Discarding new configuration data. It will not be saved.")
    wait_ready(client)
    assert client.find_row_starting("- Using default nickname oldnick")
    client.wait_text(" oldnick @ <not connected> ", row=24)
    assert (workdir / "HALVANE.INI").read_bytes() == written


def declined_first_run(client):
    """An empty directory, the wizard answered and declined: the client cannot go on."""
    run_wizard(client)
    client.send("N")
    client.wait_row_starting("- Discarding new configuration data. It will not be saved.")
    client.wait_row_starting("- Halvane cannot continue with a valid configuration!")
    wait_save_question(client)  # the shutdown still offers to save the answers


def test_no_settings_and_declined_twice_drops_to_dos(start_client, workdir):
    client = start_client(then_print="PROMPT>")
    declined_first_run(client)
    client.send("n")
    assert_dropped_to_dos(client, prompt="PROMPT>")  # the shell prompt on the input line's row
    assert client.find_row("╔") is None and client.find_row(SAVE_QUESTION) is None
    # The presence test left an empty file; nothing was saved.
    assert (workdir / "HALVANE.INI").read_bytes() == b""


def test_no_settings_but_saved_at_shutdown_keeps_the_answers(start_client, workdir):
    client = start_client()
    declined_first_run(client)
    client.send("y")
    assert_dropped_to_dos(client)
    assert client.row_text(22).startswith("- Configuration has been saved to HALVANE.INI")
    assert (workdir / "HALVANE.INI").read_bytes() == ANSWERS_FILE

    second = start_client()  # the next start finds the configuration
    wait_ready(second)
    assert second.find_row_starting("- Using default nickname newbie")


@pytest.mark.parametrize("save", ["n", "y"])
def test_the_log_records_the_session_between_its_banners(start_client, workdir, save):
    h.write_ini(workdir, log_name="SESSION.LOG", options=(0, 1, 1, 1, 0, 1))
    client = start_client()
    wait_ready(client)
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send(save)
    assert client.wait_exit() == 0
    log = (workdir / "SESSION.LOG").read_bytes().split(b"\r\n")
    assert log.pop() == b""  # every line ends with CR LF
    stamp = rb"\[\d\d:\d\d:\d\d \d\d-\d\d-\d{4}\] "
    # The log opens with the loader's line; the lines before the settings never reach it.
    assert re.fullmatch(stamp + rb"- HALVANE\.INI was successfully loaded\.", log[0]), log
    empty = log.index(b"")
    assert re.fullmatch(stamp + rb"- Using log file SESSION\.LOG", log[empty - 1]), log
    assert re.fullmatch(rb"===\[ LOG BEGINS AT \d\d:\d\d:\d\d ON \d\d-\d\d-\d{4} \]==",
                        log[empty + 1]), log
    assert re.fullmatch(stamp + rb"- Halvane is ready to use!",
                        log[empty + 2]), log
    ending = rb"===\[ LOG ENDING AT \d\d:\d\d:\d\d ON \d\d-\d\d-\d{4} \]=="
    if save == "n":  # the log stays open: the goodbye line follows the banner
        assert re.fullmatch(ending, log[-2]), log
        assert re.fullmatch(stamp + rb"- Dropping to DOS!", log[-1]), log
    else:  # saving closes the log first, and the saved file keeps logging on
        assert re.fullmatch(ending, log[-1]), log
        assert (workdir / "HALVANE.INI").read_bytes() == h.ini_bytes(
            "tester", "Halvane Tester", "SESSION.LOG", options=(0, 1, 1, 1, 0, 1))


BROKEN_FILES = {
    "random bytes": random.Random(1989).randbytes(4096),
    "a 10 MB first line": b"n" * (10 * 1024 * 1024) + b"\r\n",
}


@pytest.mark.parametrize("content", BROKEN_FILES.values(), ids=BROKEN_FILES.keys())
def test_a_broken_file_loads_and_the_wizard_is_still_reachable(start_client, workdir, content):
    (workdir / "HALVANE.INI").write_bytes(content)
    client = start_client()
    wait_ready(client)
    client.wait_seen("- HALVANE.INI is incomplete; the settings it lacks keep their current values.")
    client.type_line("/QUIT")
    client.wait_text(SAVE_QUESTION, row=12)
    client.send("n")
    assert client.wait_exit() == 0
    assert (workdir / "HALVANE.INI").read_bytes() == content  # not rewritten unless saved

    again = start_client("/CONFIG")
    again.wait_row_starting("- This appears to be the first time you've run Halvane.")
