#!/usr/bin/env python3
"""The catalogue compiler on a small catalogue with a French translation:
what it keeps, what it refuses, and that its table compiles.

usage: catalogue_table_test.py SOURCE-DIR C++-COMPILER
"""
import os
import subprocess
import sys
import tempfile

source, compiler = sys.argv[1], sys.argv[2]
script = os.path.join(source, "scripts", "catalogue_table.py")

POT = r'''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

#, c-format
msgid "Volume %d%%"
msgstr ""

msgid "Playing"
msgstr ""

msgid "Paused"
msgstr ""

#, c-format
msgid "%d episode"
msgid_plural "%d episodes"
msgstr[0] ""
msgstr[1] ""

msgid "Line one\nline \"two\"?"
msgstr ""
'''

FR = r'''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n > 1);\n"

#, c-format
msgid "Volume %d%%"
msgstr "Volume %d %%"

msgid "Playing"
msgstr "Lecture"

#, fuzzy
msgid "Paused"
msgstr "En pause"

#, c-format
msgid "%d episode"
msgid_plural "%d episodes"
msgstr[0] "%d épisode"
msgstr[1] "%d épisodes"

msgid "Line one\nline \"two\"?"
msgstr "Ligne un\nligne « deux » ?"

#~ msgid "Gone"
#~ msgstr "Parti"
'''

failures = []


def check(what, ok):
    if not ok:
        failures.append(what)


def run(folder, po_text, name="fr.po"):
    pot = os.path.join(folder, "voxtrellian.pot")
    po = os.path.join(folder, name)
    out = os.path.join(folder, "table.cpp")
    with open(pot, "w", encoding="utf-8") as f:
        f.write(POT)
    with open(po, "w", encoding="utf-8") as f:
        f.write(po_text)
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([sys.executable, script, out, pot, po], capture_output=True, text=True)
    table = open(out, encoding="utf-8").read() if r.returncode == 0 else ""
    return r, table, out


with tempfile.TemporaryDirectory() as folder:
    r, table, out = run(folder, FR)
    check("a good catalogue compiles: " + r.stderr, r.returncode == 0)
    check("translations are kept", '"Lecture"sv' in table)
    check("a fuzzy translation is left out", "En pause" not in table)
    check("an obsolete entry is left out", "Parti" not in table)
    check("plural forms are joined by NUL", '"%d \\303\\251pisode\\000%d \\303\\251pisodes"sv' in table)
    check("the plural rule is compiled", "return static_cast<unsigned long>((n > 1));" in table)
    check("escapes survive", '"Line one\\012line \\"two\\"\\077"sv' in table)
    r2 = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Werror", "-I", os.path.join(source, "src"), out],
                        capture_output=True, text=True)
    check("the table is valid C++: " + r2.stderr, r2.returncode == 0)

    refused = [
        ("a translation that changes a conversion", FR.replace('msgstr "Volume %d %%"', 'msgstr "Volume %s %%"')),
        ("a plural form that drops a conversion", FR.replace('msgstr[1] "%d épisodes"', 'msgstr[1] "épisodes"')),
        ("a plural rule that is not arithmetic", FR.replace("plural=(n > 1);", "plural=system(n);")),
    ]
    for what, text in refused:
        r, _, _ = run(folder, text)
        check(what + " is refused", r.returncode != 0)
    r, _, _ = run(folder, FR, name="French.po")
    check("a file not named after its language is refused", r.returncode != 0)

for f in failures:
    print("FAILED:", f)
sys.exit(1 if failures else 0)
