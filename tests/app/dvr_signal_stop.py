#!/usr/bin/env python3
"""SIGTERM ends the real recorder within a bounded wait, with status 0 and its store's state saved
after its last frame, whatever is open: the stop asks nothing ("savemode" 1 keeps the settings file
as it is), and an open file dialog, login question or the question of a stop already under way
is ended (answered No).

  dvr_signal_stop.py DVR SEND_KEY DATA_DIR
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvr_run  # noqa: E402

MAIN = "Vantor DVR - Gate - Not logged in"
LIVE = "Live image - Gate - Not logged in"
BASE = "set global global customer string Gate\n"
USERS = "adduser bob\nset user bob pass string pw\n"
# The live view's "Save view" tool, from the top left of the live window's client area.
SAVE_VIEW_TOOL = (565, 50)


def open_file_dialog(rec, send_key):
    if not rec.wait_for(lambda: LIVE in dvr_run.windows()):
        return "no live window"
    time.sleep(1.5)  # the tool bar is laid out
    x, y, _, _ = dvr_run.geometry(LIVE)
    subprocess.run([send_key, "click", str(x + SAVE_VIEW_TOOL[0]), str(y + SAVE_VIEW_TOOL[1])], check=True)
    return None if rec.wait_for(lambda: "File" in dvr_run.windows()) else "no file dialog after a click on Save view"


def open_login(rec, send_key):
    if not rec.wait_for(lambda: MAIN in dvr_run.windows()):
        return "no main window"
    time.sleep(1.5)  # the window settles where it belongs
    x, y, _, h = dvr_run.geometry(MAIN)
    subprocess.run([send_key, "dblclick", str(x + 22), str(y + h // 2)], check=True)
    return None if rec.wait_for(lambda: "Login" in dvr_run.windows()) else "no login question after a click on Live"


def open_save_question(rec, send_key):
    problem = main_window_only(rec, send_key)
    if problem:
        return problem
    time.sleep(1.5)  # the window settles and has the focus
    # On a loaded machine the window manager may not have given the main window the focus yet:
    # the close is asked again while no question has come.
    for _ in range(3):
        subprocess.run([send_key, "altf4"], check=True)
        if rec.wait_for(lambda: "Vantor DVR" in dvr_run.windows(), 10):
            return None
    return "no question after the close"


def main_window_only(rec, send_key):
    if not rec.wait_for(lambda: MAIN in dvr_run.windows()):
        return "no main window"
    return None


# name, start-up lines, what is open when the signal comes
CASES = [
    ("savemode 1 (ask on exit)", "set global global startmode int 1\nset global global savemode int 1\n",
     main_window_only),
    ("a file dialog open", "set global global startmode int 0\n", open_file_dialog),
    ("the login question open", "set global global startmode int 3\n" + USERS, open_login),
    # The close box stops the main timer before the stop sequence asks.
    ("a close's save question open", "set global global startmode int 1\nset global global savemode int 1\n",
     open_save_question),
]


def run_case(dvr, send_key, data, template, index, name, lines, prepare):
    rec = dvr_run.Recorder(dvr, data, template)
    try:
        rec.write("autoexec.vtd", BASE + lines + dvr_run.CAMERA)
        rec.write("settings.vtd", "# kept as it is\n")
        rec.start()
        problem = prepare(rec, send_key)
        if problem:
            return name, [problem]
        shots = os.environ.get("DVR_SCREENSHOT_DIR")
        if shots:
            os.makedirs(shots, exist_ok=True)
            subprocess.run(["import", "-window", "root", "PNG24:" + os.path.join(shots, "signal_stop_%d.png" % index)])
        # A few frames are stored before the stop.
        rec.wait_for(lambda: sum(n for _, _, _, n in rec.new_frames()) >= 5)
        sent = time.monotonic()
        code, problems = dvr_run.stop_and_check(rec)
        took = time.monotonic() - sent
        if rec.read("settings.vtd") != b"# kept as it is\n":
            problems.append("settings.vtd changed by a stop nobody was asked about")
        if problems:
            problems.append("log tail: " + rec.log()[-600:])
        return "%-28s stopped in %.2f s, status %s, frames %s" % (name, took, code, rec.new_frames()), problems
    finally:
        rec.close()


if __name__ == "__main__":
    sys.exit(dvr_run.run_table(__doc__, CASES, run_case))
