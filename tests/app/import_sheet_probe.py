"""Reads the import sheet of a running vellumark from outside the process,
through the accessibility tree on the AT-SPI bus, the way a screen reader
sees it.

    import_sheet_probe.py <process id> <sheet title> <picker name> <tab label> <field name> <address>

Waits (up to 60 s) until the process shows a window titled <sheet title>
whose tab picker (the group named <picker name>) has <tab label> as its one
checked segment and whose showing text field named <field name> holds
<address>. Exit status 0 when it does; otherwise 1 with
what was seen last.
"""

import sys
import time

import pyatspi

from accessible_tree import application, has_state, text_of, walk


def observe(process_id, sheet_title, picker_name, field_name):
    """What the sheet shows: (sheet found, checked segments, field text)."""
    app = application(process_id)
    if app is None:
        return "no accessible application for the process", [], None
    sheet = None
    for window in (app.getChildAtIndex(i) for i in range(app.childCount)):
        if window is not None and window.name == sheet_title:
            sheet = window
    if sheet is None:
        names = [app.getChildAtIndex(i).name for i in range(app.childCount)]
        return "no window titled %r among %r" % (sheet_title, names), [], None
    checked = []
    field_text = None
    for node in walk(sheet):
        role = node.getRole()
        if node.name == picker_name and role in (pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING):
            for index in range(node.childCount):
                segment = node.getChildAtIndex(index)
                if segment is not None and has_state(segment, pyatspi.STATE_CHECKED):
                    checked.append(segment.name)
        elif role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and node.name == field_name:
            if has_state(node, pyatspi.STATE_SHOWING):
                field_text = text_of(node)
    return "sheet found", checked, field_text


def main():
    process_id = int(sys.argv[1])
    sheet_title, picker_name, tab_label, field_name, address = sys.argv[2:7]
    seen = None
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            seen = observe(process_id, sheet_title, picker_name, field_name)
        except Exception as error:  # the tree changes while it is read
            seen = ("error: %s" % error, [], None)
        _, checked, field_text = seen
        if checked == [tab_label] and field_text == address:
            print("the sheet shows tab %r with %r" % (tab_label, address))
            return 0
        time.sleep(0.5)
    print("the sheet never showed tab %r with %r; last seen: %r" % (tab_label, address, seen), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
