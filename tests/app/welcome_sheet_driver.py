"""Works the welcome sheet of a running vellumark from outside its process,
through the accessibility tree, at one start of the program.

    welcome_sheet_driver.py <process id> <source dir> <step>

Steps:
  dismiss-for-good   the sheet shows; "don't show again" is ticked, then
                     Get Started; the window is resized to 1111 x 777;
                     the program is quit from its menu.
  stays-away         the sheet does not show once the window is ready and
                     the window has the size of the last start; "Show
                     Welcome Screen…" shows it; Get Started with the box
                     off; the program is quit.
  shows              the sheet shows; Get Started; the program is quit.
"""

import subprocess
import sys
import time

from accessible_tree import click, describe, english, find, find_in_windows, wait_for, window

WIDTH, HEIGHT = 1111, 777


class Program:
    def __init__(self, process_id, source_dir):
        self.process_id = process_id
        self.text = {
            "sheet": english(source_dir, "settings", "welcome.sheet.title"),
            "dont show": english(source_dir, "settings", "welcome.sheet.dont.show"),
            "get started": english(source_dir, "settings", "welcome.sheet.get.started"),
            "import": english(source_dir, "app", "toolbar.import.help"),
            "show welcome": english(source_dir, "app", "Show Welcome Screen…"),
            "quit": english(source_dir, "app", "Quit Vellumark"),
        }

    def sheet(self):
        return window(self.process_id, self.text["sheet"])

    def main_window(self):
        return window(self.process_id, "Vellumark")

    def ready(self):
        """The splash has ended: the toolbar's import button is shown."""
        return find_in_windows(self.process_id, "push button", self.text["import"], enabled=True)

    def press_in_sheet(self, role, name):
        node = wait_for("%s %r in the sheet" % (role, name), lambda: find(self.sheet(), role, name), 60)
        click(node)

    def menu(self, name):
        """A menu command, triggered through its item in the menu bar; the
        menu need not be open."""
        node = wait_for("menu item %r" % name, lambda: find(self.main_window(), "menu item", name, showing=False), 60)
        click(node)

    def get_started(self, dont_show_again):
        wait_for("the welcome sheet", self.sheet, 90)
        if dont_show_again:
            self.press_in_sheet("check box", self.text["dont show"])
        self.press_in_sheet("push button", self.text["get started"])
        wait_for("the welcome sheet to close", lambda: self.sheet() is None, 30)


def main_window_size():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellumark$"],
                           capture_output=True, text=True, timeout=30).stdout.split()
    if len(found) != 1:
        return None
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]],
                           capture_output=True, text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in shape.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def resize_main_window(width, height):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellumark$"],
                           capture_output=True, text=True, timeout=30).stdout.split()
    subprocess.run(["xdotool", "windowsize", found[0], str(width), str(height)], check=True, timeout=30)
    wait_for("the window at %d x %d" % (width, height), lambda: main_window_size() == (width, height), 30)


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    process_id = int(sys.argv[1])
    program = Program(process_id, sys.argv[2])
    step = sys.argv[3]
    try:
        if step == "dismiss-for-good":
            program.get_started(dont_show_again=True)
            wait_for("the window ready", program.ready, 60)
            resize_main_window(WIDTH, HEIGHT)
        elif step == "stays-away":
            wait_for("the window ready", program.ready, 90)
            # The sheet would follow the splash within a second.
            time.sleep(3)
            expect(program.sheet() is None, "the welcome sheet showed again")
            expect(main_window_size() == (WIDTH, HEIGHT),
                   "the window is %r, not the size it was left at" % (main_window_size(),))
            program.menu(program.text["show welcome"])
            program.get_started(dont_show_again=False)
        elif step == "shows":
            program.get_started(dont_show_again=False)
        else:
            raise ValueError("unknown step " + step)
        program.menu(program.text["quit"])
    except Exception:
        print(describe(process_id), file=sys.stderr)
        raise
    print("step %s done" % step)
    return 0


if __name__ == "__main__":
    sys.exit(main())
