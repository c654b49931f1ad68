#!/usr/bin/env python3
"""Writes menu/menu_icon_assets.cpp: the menu's 132 button, key and device pictures as SVG text.

Every image is 64 x 64, drawn with <path> elements only (the rasteriser ignores text), in white
outline strokes; key caps carry their legend in a small stroke font defined below. Run it from the
repository root after changing a picture and commit both files:

    python3 tools/gen_menu_icons.py
"""
import math
import os

NAMES = (
    ["controller_generic.svg"]
    + ["xbox_button_%s_outline.svg" % n for n in ("a", "b", "back_icon", "menu", "share", "start_icon", "view", "x", "y")]
    + ["xbox_dpad_%s_outline.svg" % d for d in ("down", "left", "right", "up")]
    + ["xbox_%s_outline.svg" % s for s in ("lb", "lt", "rb", "rt")]
    + ["xbox_stick_%s_%s.svg" % (side, d) for side in ("l", "r") for d in ("down", "left", "right", "up")]
    + ["xbox_stick_side_l.svg", "xbox_stick_side_r.svg", "keyboard.svg"]
    + ["keyboard_%d_outline.svg" % i for i in range(10)]
    + ["keyboard_%s_outline.svg" % k for k in (
        "a", "alt", "any", "apostrophe", "arrow_down", "arrow_left", "arrow_right", "arrow_up", "asterisk", "b",
        "backspace_icon_alternative", "bracket_close", "bracket_greater", "bracket_less", "bracket_open", "c",
        "capslock", "caret", "colon", "comma", "command", "ctrl", "d", "delete", "e", "end", "equals", "escape",
        "exclamation", "f10", "f11", "f12")]
    + ["keyboard_f%d_outline.svg" % i for i in range(1, 10)]
    + ["keyboard_%s_outline.svg" % k for k in (
        "f", "function", "g", "h", "home", "i", "insert", "j", "k", "l", "m", "minus", "n", "numlock",
        "numpad_plus", "o", "option", "p", "page_down", "page_up", "pause", "period", "plus", "printscreen", "q",
        "question", "quote", "r", "return", "s", "scroll_lock", "semicolon", "shift", "slash_back",
        "slash_forward", "space_icon", "t", "tab", "tilde", "u", "underscore", "v", "w", "win", "x", "y", "z")]
    + ["mouse_%s_outline.svg" % m for m in ("left", "right", "scroll_down", "scroll", "scroll_up")]
)
assert len(NAMES) == 132, len(NAMES)

# Stroke font: each glyph is a list of polylines on a 4 x 6 grid (y down).
O_SHAPE = [(1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0)]
P_SHAPE = [(0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3), (0, 3)]
FONT = {
    "A": [[(0, 6), (0, 2), (2, 0), (4, 2), (4, 6)], [(0, 3.5), (4, 3.5)]],
    "B": [[(0, 0), (0, 6), (3, 6), (4, 5), (4, 4), (3, 3), (0, 3)], [(0, 0), (3, 0), (4, 1), (4, 2), (3, 3)]],
    "C": [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5)]],
    "D": [[(0, 0), (0, 6), (2, 6), (4, 4), (4, 2), (2, 0), (0, 0)]],
    "E": [[(4, 0), (0, 0), (0, 6), (4, 6)], [(0, 3), (3, 3)]],
    "F": [[(4, 0), (0, 0), (0, 6)], [(0, 3), (3, 3)]],
    "G": [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 3), (2, 3)]],
    "H": [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]],
    "I": [[(1, 0), (3, 0)], [(2, 0), (2, 6)], [(1, 6), (3, 6)]],
    "J": [[(4, 0), (4, 5), (3, 6), (1, 6), (0, 5)]],
    "K": [[(0, 0), (0, 6)], [(4, 0), (0, 3.5)], [(1.4, 2.6), (4, 6)]],
    "L": [[(0, 0), (0, 6), (4, 6)]],
    "M": [[(0, 6), (0, 0), (2, 3), (4, 0), (4, 6)]],
    "N": [[(0, 6), (0, 0), (4, 6), (4, 0)]],
    "O": [O_SHAPE],
    "P": [P_SHAPE],
    "Q": [O_SHAPE, [(2.5, 4.5), (4, 6.2)]],
    "R": [P_SHAPE, [(2, 3), (4, 6)]],
    "S": [[(4, 1), (3, 0), (1, 0), (0, 1), (0, 2), (1, 3), (3, 3), (4, 4), (4, 5), (3, 6), (1, 6), (0, 5)]],
    "T": [[(0, 0), (4, 0)], [(2, 0), (2, 6)]],
    "U": [[(0, 0), (0, 5), (1, 6), (3, 6), (4, 5), (4, 0)]],
    "V": [[(0, 0), (2, 6), (4, 0)]],
    "W": [[(0, 0), (1, 6), (2, 3), (3, 6), (4, 0)]],
    "X": [[(0, 0), (4, 6)], [(4, 0), (0, 6)]],
    "Y": [[(0, 0), (2, 3), (4, 0)], [(2, 3), (2, 6)]],
    "Z": [[(0, 0), (4, 0), (0, 6), (4, 6)]],
    "0": [O_SHAPE, [(0.6, 5), (3.4, 1)]],
    "1": [[(1, 1), (2, 0), (2, 6)], [(1, 6), (3, 6)]],
    "2": [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (0, 6), (4, 6)]],
    "3": [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (3, 3), (4, 4), (4, 5), (3, 6), (1, 6), (0, 5)], [(1.5, 3), (3, 3)]],
    "4": [[(3, 6), (3, 0), (0, 4), (4, 4)]],
    "5": [[(4, 0), (0, 0), (0, 3), (3, 3), (4, 4), (4, 5), (3, 6), (0, 6)]],
    "6": [[(3, 0), (1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3), (0, 3)]],
    "7": [[(0, 0), (4, 0), (1, 6)]],
    "8": [[(1, 0), (3, 0), (4, 1), (4, 2), (3, 3), (1, 3), (0, 4), (0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3)],
          [(1, 3), (0, 2), (0, 1), (1, 0)]],
    "9": [[(4, 3), (1, 3), (0, 2), (0, 1), (1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6)]],
    "'": [[(2, 0), (2, 1.6)]],
    '"': [[(1.3, 0), (1.3, 1.6)], [(2.7, 0), (2.7, 1.6)]],
    "*": [[(2, 1), (2, 5)], [(0.4, 2), (3.6, 4)], [(3.6, 2), (0.4, 4)]],
    "[": [[(3, 0), (1.5, 0), (1.5, 6), (3, 6)]],
    "]": [[(1, 0), (2.5, 0), (2.5, 6), (1, 6)]],
    "<": [[(3.5, 1), (0.5, 3), (3.5, 5)]],
    ">": [[(0.5, 1), (3.5, 3), (0.5, 5)]],
    "^": [[(0.5, 3), (2, 0.5), (3.5, 3)]],
    ":": [[(2, 1.5), (2, 1.9)], [(2, 4.6), (2, 5)]],
    ",": [[(2, 5), (1.4, 6.6)]],
    ".": [[(2, 5.6), (2, 6)]],
    ";": [[(2, 1.5), (2, 1.9)], [(2, 4.6), (1.4, 6.4)]],
    "=": [[(0.5, 2), (3.5, 2)], [(0.5, 4), (3.5, 4)]],
    "!": [[(2, 0), (2, 4)], [(2, 5.6), (2, 6)]],
    "-": [[(0.5, 3), (3.5, 3)]],
    "+": [[(0.5, 3), (3.5, 3)], [(2, 1.5), (2, 4.5)]],
    "?": [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 2), (2, 3.5), (2, 4.3)], [(2, 5.6), (2, 6)]],
    "\\": [[(0, 0), (4, 6)]],
    "/": [[(4, 0), (0, 6)]],
    "~": [[(0, 3.5), (1, 2.5), (3, 3.5), (4, 2.5)]],
    "_": [[(0, 6), (4, 6)]],
}

STROKE = 'fill="none" stroke="#ffffff" stroke-width="%s" stroke-linecap="round" stroke-linejoin="round"'


def num(v):
    text = ("%.2f" % v).rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


def path(d, width=3, fill=False):
    if fill:
        return '<path d="%s" fill="#ffffff" stroke="none"/>' % d
    return '<path d="%s" %s/>' % (d, STROKE % num(width))


def poly(points, close=False):
    d = "M" + " L".join("%s %s" % (num(x), num(y)) for x, y in points)
    return d + (" Z" if close else "")


def circle_d(cx, cy, r):
    return "M%s %s A%s %s 0 1 0 %s %s A%s %s 0 1 0 %s %s Z" % (
        num(cx - r), num(cy), num(r), num(r), num(cx + r), num(cy), num(r), num(r), num(cx - r), num(cy))


def rrect_d(x0, y0, x1, y1, r):
    return ("M%s %s L%s %s A%s %s 0 0 1 %s %s L%s %s A%s %s 0 0 1 %s %s L%s %s A%s %s 0 0 1 %s %s "
            "L%s %s A%s %s 0 0 1 %s %s Z") % tuple(num(v) for v in (
                x0 + r, y0, x1 - r, y0, r, r, x1, y0 + r, x1, y1 - r, r, r, x1 - r, y1, x0 + r, y1, r, r, x0,
                y1 - r, x0, y0 + r, r, r, x0 + r, y0))


def text_paths(text, cx, cy, height, max_width, width=2.5):
    """The legend centred on (cx, cy), at most max_width wide."""
    unit = height / 6.0
    advance = 5.5
    total = advance * len(text) - 1.5
    if total * unit > max_width:
        unit = max_width / total
    x0 = cx - total * unit / 2
    y0 = cy - 3 * unit
    out = []
    for i, ch in enumerate(text):
        for line in FONT[ch]:
            pts = [(x0 + (i * advance + x) * unit, y0 + y * unit) for x, y in line]
            out.append(poly(pts))
    return path(" ".join(out), width)


def arrow_d(cx, cy, size, direction):
    """A filled triangle pointing up, down, left or right."""
    s = size
    pts = {"up": [(cx, cy - s), (cx + s, cy + s * 0.6), (cx - s, cy + s * 0.6)],
           "down": [(cx, cy + s), (cx + s, cy - s * 0.6), (cx - s, cy - s * 0.6)],
           "left": [(cx - s, cy), (cx + s * 0.6, cy - s), (cx + s * 0.6, cy + s)],
           "right": [(cx + s, cy), (cx - s * 0.6, cy - s), (cx - s * 0.6, cy + s)]}[direction]
    return poly(pts, close=True)


def svg(body):
    return '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">%s</svg>' % "".join(body)


def key_cap(legend=None, shape=None):
    wide = legend is not None and len(legend) > 2
    body = [path(rrect_d(3, 14, 61, 50, 6) if wide else rrect_d(8, 8, 56, 56, 7), 3)]
    if legend is not None:
        body.append(text_paths(legend, 32, 32, 18 if not wide else 14, 40 if not wide else 48))
    if shape:
        body.extend(shape)
    return svg(body)


KEY_LEGENDS = {
    "alt": "ALT", "any": "ANY", "apostrophe": "'", "asterisk": "*", "bracket_close": "]", "bracket_greater": ">",
    "bracket_less": "<", "bracket_open": "[", "capslock": "CAPS", "caret": "^", "colon": ":", "comma": ",",
    "command": "CMD", "ctrl": "CTRL", "delete": "DEL", "end": "END", "equals": "=", "escape": "ESC",
    "exclamation": "!", "function": "FN", "home": "HOME", "insert": "INS", "minus": "-", "numlock": "NUM",
    "option": "OPT", "page_down": "PGDN", "page_up": "PGUP", "pause": "PAUSE", "period": ".", "plus": "+",
    "printscreen": "PRTSC", "question": "?", "quote": '"', "scroll_lock": "SCRLK", "semicolon": ";",
    "shift": "SHIFT", "slash_back": "\\", "slash_forward": "/", "tab": "TAB", "tilde": "~", "underscore": "_",
    "win": "WIN",
}


def keyboard_key(name):
    if len(name) == 1:
        return key_cap(name.upper())
    if name.startswith("f") and name[1:].isdigit():
        return key_cap(name.upper())
    if name.startswith("arrow_"):
        return key_cap(shape=[path(arrow_d(32, 32, 11, name[6:]), fill=True)])
    if name == "backspace_icon_alternative":
        outline = poly([(18, 32), (26, 22), (46, 22), (46, 42), (26, 42)], close=True)
        cross = poly([(31, 27), (41, 37)]) + " " + poly([(41, 27), (31, 37)])
        return key_cap(shape=[path(outline, 2.5), path(cross, 2.5)])
    if name == "return":
        return key_cap(shape=[path(poly([(44, 20), (44, 36), (22, 36)]), 3), path(arrow_d(20, 36, 6, "left"), fill=True)])
    if name == "space_icon":
        return key_cap(shape=[path(poly([(18, 30), (18, 38), (46, 38), (46, 30)]), 3)])
    if name == "numpad_plus":
        return svg([path(rrect_d(16, 3, 48, 61, 6), 3), text_paths("+", 32, 32, 18, 24)])
    return key_cap(KEY_LEGENDS[name])


def face_button(letter):
    return svg([path(circle_d(32, 32, 25), 3), text_paths(letter, 32, 32, 22, 30, 3)])


def pad_button(name):
    if name in ("a", "b", "x", "y"):
        return face_button(name.upper())
    ring = path(circle_d(32, 32, 25), 3)
    if name == "back_icon":
        return svg([ring, path(poly([(42, 32), (22, 32)]), 3), path(arrow_d(20, 32, 7, "left"), fill=True)])
    if name == "menu":
        return svg([ring, path(" ".join(poly([(21, y), (43, y)]) for y in (24, 32, 40)), 3)])
    if name == "share":
        return svg([path(rrect_d(12, 12, 52, 52, 8), 3), path(poly([(32, 42), (32, 26)]), 3),
                    path(arrow_d(32, 24, 7, "up"), fill=True)])
    if name == "start_icon":
        return svg([ring, path(arrow_d(33, 32, 10, "right"), fill=True)])
    if name == "view":
        return svg([ring, path(rrect_d(19, 21, 37, 37, 2), 2.5), path(rrect_d(27, 28, 45, 44, 2), 2.5)])
    raise KeyError(name)


def dpad(direction):
    cross = poly([(24, 6), (40, 6), (40, 24), (58, 24), (58, 40), (40, 40), (40, 58), (24, 58), (24, 40), (6, 40),
                  (6, 24), (24, 24)], close=True)
    arm = {"up": (26, 8, 38, 22), "down": (26, 42, 38, 56), "left": (8, 26, 22, 38), "right": (42, 26, 56, 38)}
    x0, y0, x1, y1 = arm[direction]
    return svg([path(cross, 3), path(poly([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], close=True), fill=True)])


def shoulder(name):
    label = name.upper()
    if name in ("lb", "rb"):
        outline = rrect_d(5, 18, 59, 46, 10)
    else:
        outline = poly([(14, 8), (50, 8), (56, 20), (56, 56), (8, 56), (8, 20)], close=True)
    return svg([path(outline, 3), text_paths(label, 32, 33 if name in ("lb", "rb") else 34, 14, 34)])


def stick(side, direction):
    body = [path(circle_d(32, 32, 18), 3), text_paths(side.upper(), 32, 32, 12, 10)]
    offset = {"up": (32, 7), "down": (32, 57), "left": (7, 32), "right": (57, 32)}[direction]
    body.append(path(arrow_d(offset[0], offset[1], 5, direction), fill=True))
    return svg(body)


def stick_side(side):
    base = "M10 52 A22 6 0 0 0 54 52 A22 6 0 0 0 10 52 Z"
    shaft = poly([(28, 46), (28, 26)]) + " " + poly([(36, 46), (36, 26)])
    cap = "M16 24 A16 6 0 0 0 48 24 A16 6 0 0 0 16 24 Z"
    return svg([path(base, 3), path(shaft, 3), path(cap, 3), text_paths(side.upper(), 32, 12, 10, 10)])


def keyboard():
    body = [path(rrect_d(3, 16, 61, 48, 4), 3)]
    keys = []
    for row, y in enumerate((24, 32)):
        for i in range(6):
            x = 10 + i * 8 + (row * 2)
            keys.append(poly([(x, y), (x + 3, y)]))
    keys.append(poly([(18, 40), (46, 40)]))
    body.append(path(" ".join(keys), 3))
    return svg(body)


def controller():
    outline = ("M18 18 L46 18 C56 18 60 26 62 38 C64 50 58 56 52 54 C48 52 46 46 42 44 L22 44 C18 46 16 52 12 54 "
               "C6 56 0 50 2 38 C4 26 8 18 18 18 Z")
    dp = poly([(12, 31), (20, 31)]) + " " + poly([(16, 27), (16, 35)])
    buttons = " ".join(circle_d(x, y, 1.8) for x, y in ((48, 27), (52, 31), (44, 31), (48, 35)))
    return svg([path(outline, 3), path(dp, 2.5), path(buttons, 2)])


def mouse(name):
    body = [path(rrect_d(18, 8, 46, 56, 14), 3), path(poly([(18, 28), (46, 28)]) + " " + poly([(32, 8), (32, 28)]), 2.5)]
    if name == "left":
        body.append(path("M20 26 L20 22 A12 12 0 0 1 30 10 L30 26 Z", fill=True))
    elif name == "right":
        body.append(path("M44 26 L44 22 A12 12 0 0 0 34 10 L34 26 Z", fill=True))
    else:
        body.append(path(rrect_d(29, 13, 35, 24, 3), fill=True))
        if name == "scroll_up":
            body.append(path(arrow_d(32, 40, 6, "up"), fill=True))
        elif name == "scroll_down":
            body.append(path(arrow_d(32, 42, 6, "down"), fill=True))
    return svg(body)


def image(name):
    stem = name[:-4]
    if stem == "controller_generic":
        return controller()
    if stem == "keyboard":
        return keyboard()
    if stem.startswith("xbox_button_"):
        return pad_button(stem[len("xbox_button_"):-len("_outline")])
    if stem.startswith("xbox_dpad_"):
        return dpad(stem[len("xbox_dpad_"):-len("_outline")])
    if stem.startswith("xbox_stick_side_"):
        return stick_side(stem[-1])
    if stem.startswith("xbox_stick_"):
        side, direction = stem[len("xbox_stick_"):].split("_")
        return stick(side, direction)
    if stem.startswith("xbox_"):
        return shoulder(stem[len("xbox_"):-len("_outline")])
    if stem.startswith("keyboard_"):
        return keyboard_key(stem[len("keyboard_"):-len("_outline")])
    if stem.startswith("mouse_"):
        return mouse(stem[len("mouse_"):-len("_outline")])
    raise KeyError(name)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rows = []
    for name in NAMES:
        text = image(name)
        escaped = text.replace("\\", "\\\\").replace('"', '\\"')
        rows.append('    {"%s",\n     "%s",\n     %d},' % (name, escaped, len(text.encode())))
    out = [
        "// Generated by tools/gen_menu_icons.py: the menu's 132 pictures as SVG text, in the table's",
        "// fixed order. Edit the generator, not this file.",
        '#include "menu/menu_icons.h"',
        "",
        "namespace {",
        "",
        "constexpr RecompButtonAsset kAssets[] = {",
        *rows,
        "};",
        "static_assert(sizeof kAssets / sizeof kAssets[0] == 132);",
        "",
        "}  // namespace",
        "",
        "const RecompButtonAsset* RecompButtonAssets(size_t* count) {",
        "  if (count) *count = sizeof kAssets / sizeof kAssets[0];",
        "  return kAssets;",
        "}",
        "",
    ]
    with open(os.path.join(root, "menu", "menu_icon_assets.cpp"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
