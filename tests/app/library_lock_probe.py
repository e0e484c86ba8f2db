"""Reads a running vellumark from outside the process, through the
accessibility tree on the AT-SPI bus.

    library_lock_probe.py <process id> told <text> <button>
        Waits (up to 90 s) for a window of the process that shows a text
        containing <text> and no toolbar (the program did not open its main
        window), then presses <button> in it.
    library_lock_probe.py <process id> opened <toolbar button>
        Waits (up to 90 s) for the process's main window with the toolbar
        button named <toolbar button>.

Exit status 0 when it happened; otherwise 1 with what was shown last.
"""

import sys

from accessible_tree import click, describe, find_in_windows, walk, wait_for, windows


def message_window(process_id, text):
    for window in windows(process_id):
        for node in walk(window):
            try:
                if text in (node.name or ""):
                    return window
            except Exception:
                continue
    return None


def main():
    process_id = int(sys.argv[1])
    step = sys.argv[2]
    try:
        if step == "told":
            text, button = sys.argv[3:5]
            wait_for("the message %r" % text, lambda: message_window(process_id, text), 90)
            if len(windows(process_id)) != 1:
                raise RuntimeError("more than the message is shown")
            click(wait_for("the button %r" % button, lambda: find_in_windows(process_id, "push button", button), 30))
        elif step == "opened":
            wait_for("the main window", lambda: find_in_windows(process_id, "push button", sys.argv[3]), 90)
        else:
            raise RuntimeError("unknown step " + step)
    except Exception as error:
        print("%s\nshown:\n%s" % (error, describe(process_id)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
