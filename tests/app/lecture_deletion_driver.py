"""Drives a running vellumark from outside its process, through the
accessibility tree, the way a user would: a web video is imported through
the "vellumark:" address and the import sheet, processed once, then
processed again and deleted from its row's menu while that run goes; a video
of the user's own is imported through the file dialog and deleted the same
way mid-run. Checks on disk what is left of each.

    lecture_deletion_driver.py <process id> <vellumark> <source dir> <web address> <own video>
"""

import glob
import hashlib
import os
import sqlite3
import subprocess
import sys
import time
import urllib.parse

import pyatspi

from accessible_tree import (centre, click, describe, english, find, find_in_windows, has_state, wait_for, walk, window,
                             windows)


class Program:
    def __init__(self, process_id, program, source_dir):
        self.process_id = process_id
        self.program = program
        self.source_dir = source_dir
        self.data = os.path.join(os.environ["XDG_DATA_HOME"], "io.tessolin.Vellumark")
        self.text = {
            "sheet": english(source_dir, "app", "New Transcription…").rstrip("…").strip(),
            "download": english(source_dir, "import", "import.footer.download.import"),
            "reprocess": english(source_dir, "import", "import.duplicate.redownload.reprocess"),
            "file tab": english(source_dir, "import", "import.tab.file"),
            "choose file": english(source_dir, "import", "import.file.choose.button"),
            "import": english(source_dir, "app", "toolbar.import.help"),
            "begin": english(source_dir, "detail", "detail.action.begin.processing"),
            "completed": english(source_dir, "detail", "detail.status.completed"),
            "delete": english(source_dir, "app/sidebar", "sidebar.lecture.delete"),
            "abort": "Abort Processing",
        }

    def main_window(self):
        return window(self.process_id, "Vellumark")

    def shown(self, role, name):
        return find(self.main_window(), role, name)

    def press(self, role, name, seconds=120, until=None, effect_seconds=900):
        """Clicks the control once, as soon as it is shown and enabled. With
        until, waits for that probe to hold, as long as the work the click
        starts may take on a busy machine; a click is never repeated."""
        try:
            node = wait_for("%s %r enabled" % (role, name),
                            lambda: find_in_windows(self.process_id, role, name, enabled=True), seconds)
        except TimeoutError:
            print(describe(self.process_id), file=sys.stderr)
            raise
        click(node)
        if until is None:
            return None
        try:
            return wait_for("the effect of %r" % name, until, effect_seconds)
        except TimeoutError:
            print(describe(self.process_id), file=sys.stderr)
            raise

    def hand_over(self, address):
        # A second launch passes the address to the running instance and ends.
        subprocess.run([self.program, address], check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def lecture_row(self, title):
        return self.shown("list item", title)

    def delete_from_row_menu(self, title):
        """A right click on the row opens its menu, whose last item deletes.
        The menu of a row is not published on the accessibility bus, so it is
        worked with the X server's test input: Up from no item chooses the
        last one, Return triggers it."""
        x, y = centre(wait_for("the row of " + title, lambda: self.lecture_row(title)))
        before = program_windows()
        xdotool("mousemove", str(x), str(y))
        xdotool("mousedown", "3")
        wait_for("the row's menu", lambda: len(program_windows()) > len(before), 30)
        xdotool("mouseup", "3")
        xdotool("key", "Up", "Return")
        wait_for("the row of %s to go" % title, lambda: self.lecture_row(title) is None, 120)
        # A row can leave the accessible tree for a moment while the list is
        # laid out again; the record leaves the database only after the
        # lecture's files are gone.
        wait_for("the record of %s to go" % title, lambda: self.lecture_id(title) is None, 120)

    def lecture_id(self, title):
        """The lecture's identifier, read from the library database once the
        program has saved the record."""
        database = os.path.join(self.data, "Library.sqlite")
        connection = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
        try:
            row = connection.execute('SELECT "id" FROM "Lecture" WHERE "title" = ?', (title,)).fetchone()
        except sqlite3.Error:
            row = None
        finally:
            connection.close()
        return str(row[0]).strip("{}").upper() if row else None

    def files_of(self, lecture_id):
        """Every file or folder under the home named after the lecture."""
        found = []
        for folder, folders, files in os.walk(os.environ["HOME"]):
            for name in folders + files:
                if lecture_id.upper() in name.upper():
                    found.append(os.path.join(folder, name))
        return sorted(found)

    def alive(self):
        try:
            os.kill(self.process_id, 0)
            return True
        except OSError:
            return False


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, timeout=30)


def program_windows():
    """The program's visible top-level X windows."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "vellumark"],
                           capture_output=True, text=True, timeout=30)
    return set(found.stdout.split())


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_gone(program, lecture_id, export_folder, run_seconds):
    """Nothing of the lecture is left, and nothing comes back in the time a
    run that went on would need to write its files."""
    for moment in ("at once", "after %.0f s" % run_seconds):
        expect(program.files_of(lecture_id) == [], "%s: files left %s: %r" % (lecture_id, moment,
                                                                            program.files_of(lecture_id)))
        if export_folder:
            expect(not os.path.exists(export_folder), "export folder left %s: %s" % (moment, export_folder))
        if moment == "at once":
            time.sleep(run_seconds)
    expect(program.alive(), "the program ended")


def scheme_address(address):
    return "vellumark://import?url=" + urllib.parse.quote(address, safe="")


def downloaded_lecture(program, address):
    program.hand_over(scheme_address(address))
    program.press("push button", program.text["download"])
    wait_for("the imported lecture", lambda: program.lecture_row("Entropy"), 300)
    # For a plain file yt-dlp takes the file's name as the video's id: the
    # name carries a short hash of the address instead.
    key = hashlib.sha256(address.encode("utf-8")).hexdigest()[:12]
    media = os.path.join(program.data, "downloads", "Entropy [%s].mp4" % key)
    expect(os.path.isfile(media), "no downloaded video at " + media)

    # A first run leaves an export folder and the cache files.
    started = time.monotonic()
    program.press("push button", program.text["begin"],
                  until=lambda: program.shown("push button", program.text["abort"])
                  or program.shown("label", program.text["completed"]))
    wait_for("the first run to complete", lambda: program.shown("label", program.text["completed"]), 900)
    run_seconds = max(5.0, time.monotonic() - started)
    lecture_id = wait_for("the lecture's identifier", lambda: program.lecture_id("Entropy"))
    exports = glob.glob(os.path.join(os.environ["HOME"], "VellumarkLibrary", "*", "index.html"))
    expect(len(exports) == 1, "one export page: %r" % exports)
    export_folder = os.path.dirname(exports[0])
    cache = program.files_of(lecture_id)
    expect(len(cache) >= 3, "transcript, title image and screenshots: %r" % cache)

    # Processed again through the duplicate question, and deleted while that run goes.
    program.hand_over(scheme_address(address))
    program.press("push button", program.text["download"])
    program.press("push button", program.text["reprocess"])
    wait_for("the second run", lambda: program.shown("push button", program.text["abort"]), 300)
    program.delete_from_row_menu("Entropy")
    expect(not os.path.exists(media), "a downloaded video goes with its lecture: " + media)
    expect_gone(program, lecture_id, export_folder, run_seconds)
    print("the downloaded lecture went mid-run with its run, video, export and cache files")
    return run_seconds


def own_lecture(program, own_video, run_seconds):
    title = os.path.splitext(os.path.basename(own_video))[0]
    with open(own_video, "rb") as video:
        before = video.read()
    program.press("push button", program.text["import"])
    program.press("check box", program.text["file tab"])
    program.press("push button", program.text["choose file"])
    # The file dialog: the path written into its name field, then Open.
    dialog_field = wait_for("the file dialog's name field", lambda: file_name_field(program), 60)
    dialog_field.queryEditableText().setTextContents(own_video)
    program.press("push button", "Open")
    wait_for("the lecture of the user's video", lambda: program.lecture_row(title), 120)
    lecture_id = wait_for("the lecture's identifier", lambda: program.lecture_id(title))

    program.press("push button", program.text["begin"],
                  until=lambda: program.shown("push button", program.text["abort"]))
    program.delete_from_row_menu(title)
    expect(os.path.isfile(own_video), "the user's own video was removed")
    with open(own_video, "rb") as video:
        expect(video.read() == before, "the user's own video was changed")
    expect_gone(program, lecture_id, None, run_seconds)
    print("the lecture of the user's own video went mid-run; the video stays")


def file_name_field(program):
    """The first editable text shown in a window that is neither the main
    window nor the import sheet: the file dialog's."""
    for candidate in windows(program.process_id):
        if candidate.name in (program.text["sheet"], "Vellumark"):
            continue
        for node in walk(candidate):
            if node.getRoleName() in ("text", "entry") and has_state(node, pyatspi.STATE_EDITABLE) \
                    and has_state(node, pyatspi.STATE_SHOWING):
                return node
    return None


def main():
    process_id = int(sys.argv[1])
    program = Program(process_id, sys.argv[2], sys.argv[3])
    address, own_video = sys.argv[4], sys.argv[5]
    wait_for("the main window", program.main_window, 120)
    run_seconds = downloaded_lecture(program, address)
    own_lecture(program, own_video, run_seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
