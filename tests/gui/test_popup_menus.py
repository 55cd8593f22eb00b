"""Popup menus as a screen reader meets them: while the device menu (A)
is open, its items are in the accessible tree, named, without a stock
accelerator, and the current device's item is highlighted so it is what
is heard first."""
import os

import pyatspi

from atspi_helpers import Player, RUN, find_all, key, key_binding, make_tone, popup_menus, wait_until

tone = make_tone(os.path.join(RUN, "tone.mp3"), 440, 30, title="Tone")
player = Player([tone], ini="[Speech]\nTrackChange=1\n")
player.focus()
player.wait_said("Tone")


def popups():
    return popup_menus(player.app())


def open_popup():
    def items():
        for menu in popups():
            found = [o for o in find_all(menu) if o.getRoleName() in ("menu item", "check menu item")]
            if found:
                return found
        return None
    return wait_until(items, what="the popup's items in the accessible tree")


key("a")
items = open_popup()
assert [m.name for m in popups()] == ["Audio device"], [m.name for m in popups()]
for item in items:
    assert item.name, "an unnamed popup item"
    assert "Ctrl" not in item.name and not key_binding(item), \
        "%r carries an accelerator: %r" % (item.name, key_binding(item))
    assert item.getRoleName() == "check menu item", item.getRoleName()
checked = [i for i in items if i.getState().contains(pyatspi.STATE_CHECKED)]
assert len(checked) == 1, [i.name for i in checked]
wait_until(lambda: checked[0].getState().contains(pyatspi.STATE_SELECTED)
           or checked[0].getState().contains(pyatspi.STATE_FOCUSED),
           what="the current device's item %r to be highlighted" % checked[0].name)

key("Escape")
wait_until(lambda: not [m for m in popups() if find_all(m, role="check menu item")], what="the popup to close")
assert player.quit() == 0
print("popup menus: ok")
