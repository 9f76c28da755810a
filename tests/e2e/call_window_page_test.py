"""The call window's own page: its stored appearance record read strictly
(defaults on a missing, corrupt or unknown record), a change applied and
kept, and the fallback notice when a button's command is refused."""
import harness
from harness import check
from shell_test import run_page

DARK = ("rgb(18, 21, 27)", "rgb(241, 244, 248)")
LIGHT = ("rgb(245, 247, 250)", "rgb(32, 42, 56)")
MIDNIGHT = ("rgb(7, 9, 13)", "rgb(241, 244, 248)")


def test(env):
    r = run_page(env, "brivane://localhost/call-window-check.html", "call-window")
    expected = {
        # name: (theme shown, compact, palette, record saved back)
        "missing": ("dark", False, DARK, '{"theme":"dark","compact":false}'),
        "corrupt": ("dark", False, DARK, '{"theme":"dark","compact":false}'),
        "notObject": ("dark", False, DARK, '{"theme":"dark","compact":false}'),
        "unknown": ("", True, DARK, '{"theme":"","compact":true}'),
        "light": ("light", False, LIGHT, '{"theme":"light","compact":false}'),
        "emptyTheme": ("dark", True, DARK, '{"theme":"dark","compact":true}'),
    }
    for name, (theme, compact, palette, saved) in expected.items():
        c = r["cases"][name]
        check(c["theme"] == theme and c["compact"] == compact and c["compactClass"] == compact, (name, c))
        check((c["background"], c["color"]) == palette, (name, c))
        check(c["saved"] == saved, (name, c))
    c = r["changed"]
    check((c["background"], c["color"]) == MIDNIGHT and c["saved"] == '{"theme":"midnight","compact":false}', c)
    check(r["before"] == {"hidden": True, "text": ""}, r["before"])
    check(r["after"] == {"hidden": False, "text": "Ouvrez Brivane pour utiliser les commandes vocales."}, r["after"])


if __name__ == "__main__":
    harness.main(test, root_page="home.html")
