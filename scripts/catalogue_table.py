#!/usr/bin/env python3
"""Writes the compiled text catalogue (a C++ table) from the .pot and the .po files.

    catalogue_table.py OUT.cpp po/voxtrellian.pot [po/LANG.po ...]

The .pot gives the keys (the English texts) and which of them are printf
formats; each LANG.po gives the translations of one language, named after
its file.  Fuzzy and obsolete entries are left out.  Fails (and so fails
the build) on a translation whose printf conversions differ from its key's.
"""
import re
import sys

CONVERSION = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?([diouxXeEfFgGaAcsp]))")
PLURAL_RULE = re.compile(r"^[n0-9\s()?:<>=!&|%+\-*/]+$")


def unquote(text, where):
    out = bytearray()
    i = 0
    raw = text.encode("utf-8")
    escapes = {ord("n"): 10, ord("t"): 9, ord("r"): 13, ord('"'): 34, ord("\\"): 92, ord("a"): 7, ord("b"): 8,
               ord("f"): 12, ord("v"): 11}
    while i < len(raw):
        c = raw[i]
        if c != 92:
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(raw):
            sys.exit(f"{where}: a backslash ends the string")
        c = raw[i]
        if c in escapes:
            out.append(escapes[c])
            i += 1
        elif 48 <= c <= 55:
            j = i
            while j < len(raw) and j < i + 3 and 48 <= raw[j] <= 55:
                j += 1
            out.append(int(raw[i:j], 8) & 0xFF)
            i = j
        else:
            sys.exit(f"{where}: unknown escape \\{chr(c)}")
    return bytes(out)


def read_po(path):
    """The entries of a .po/.pot file: dicts with msgid, msgid_plural, msgstr (list), flags."""
    entries = []
    entry = None
    field = None

    def finish():
        if entry is not None and "msgid" in entry and not entry.get("obsolete"):
            entries.append(entry)

    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = f"{path}:{number}"
            line = line.strip()
            if not line:
                finish()
                entry, field = None, None
                continue
            if entry is None:
                entry = {"flags": set(), "msgstr": {}}
            if line.startswith("#~"):
                entry["obsolete"] = True
                continue
            if line.startswith("#,"):
                entry["flags"].update(flag.strip() for flag in line[2:].split(","))
                continue
            if line.startswith("#"):
                continue
            m = re.match(r'^(msgctxt|msgid_plural|msgid|msgstr(?:\[(\d+)\])?)\s+"(.*)"$', line)
            if m:
                keyword = m.group(1)
                value = unquote(m.group(3), where)
                if keyword.startswith("msgstr"):
                    field = ("msgstr", int(m.group(2) or 0))
                    entry["msgstr"][field[1]] = value
                else:
                    field = (keyword, None)
                    entry[keyword] = value
                continue
            m = re.match(r'^"(.*)"$', line)
            if m and field:
                value = unquote(m.group(1), where)
                if field[0] == "msgstr":
                    entry["msgstr"][field[1]] += value
                else:
                    entry[field[0]] += value
                continue
            sys.exit(f"{where}: cannot read this line")
    finish()
    for e in entries:
        if "msgctxt" in e:
            sys.exit(f"{path}: contexts (msgctxt) are not used by this program")
        e["msgstr"] = [e["msgstr"][i] for i in sorted(e["msgstr"])]
    return entries


def header_field(entries, name):
    for e in entries:
        if e["msgid"] == b"":
            for line in e["msgstr"][0].decode("utf-8").split("\n"):
                if line.lower().startswith(name.lower() + ":"):
                    return line.split(":", 1)[1].strip()
    return None


def conversions(text):
    return [m.group(1) for m in CONVERSION.finditer(text.decode("utf-8")) if m.group(1)]


def cpp_string(data):
    out = []
    for b in data:
        if b in (34, 92):
            out.append("\\" + chr(b))
        elif 32 <= b < 127 and b != 63:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"sv'


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out_path, pot_path, po_paths = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
    keys = [e for e in read_po(pot_path) if e["msgid"] != b""]
    keys.sort(key=lambda e: e["msgid"])
    for a, b in zip(keys, keys[1:]):
        if a["msgid"] == b["msgid"]:
            sys.exit(f"{pot_path}: {a['msgid']!r} is listed twice")
    index = {e["msgid"]: i for i, e in enumerate(keys)}

    languages = []
    for path in po_paths:
        code = re.sub(r"\.po$", "", path.rsplit("/", 1)[-1])
        if not re.match(r"^[a-z]{2,3}(_[A-Z]{2})?$", code) or code == "en":
            sys.exit(f"{path}: name the file after its language, e.g. fr.po")
        entries = read_po(path)
        rule = header_field(entries, "Plural-Forms") or "nplurals=2; plural=(n != 1);"
        m = re.match(r"^nplurals\s*=\s*(\d+)\s*;\s*plural\s*=\s*(.+?);?\s*$", rule)
        if not m or not PLURAL_RULE.match(m.group(2)):
            sys.exit(f"{path}: cannot read the Plural-Forms rule {rule!r}")
        texts = [b""] * len(keys)
        for e in entries:
            if e["msgid"] == b"" or "fuzzy" in e["flags"] or e["msgid"] not in index:
                continue
            key = keys[index[e["msgid"]]]
            forms = e["msgstr"]
            if not all(forms):
                continue
            if "c-format" in key["flags"]:
                wanted = conversions(key["msgid"])
                for form in forms:
                    if conversions(form) != wanted:
                        sys.exit(f"{path}: {form.decode()!r} has not the conversions of {key['msgid'].decode()!r}")
            if "msgid_plural" in key:
                texts[index[e["msgid"]]] = b"\0".join(forms)
            else:
                texts[index[e["msgid"]]] = forms[0]
        languages.append((code, int(m.group(1)), m.group(2), texts))

    lines = [
        "// Generated by scripts/catalogue_table.py from po/voxtrellian.pot and po/*.po: do not edit.",
        '#include "shell/translate_catalogue.h"',
        "",
        "using namespace std::literals;",
        "",
        "const CatalogueEntry kCatalogueEntries[] = {",
    ]
    for e in keys:
        plural = cpp_string(e.get("msgid_plural", b""))
        fmt = "true" if "c-format" in e["flags"] else "false"
        lines.append(f"    {{{cpp_string(e['msgid'])}, {plural}, {fmt}}},")
    lines += ["};", f"const std::size_t kCatalogueEntryCount = {len(keys)};", "", "namespace {", ""]
    lines.append("unsigned long englishPlural(unsigned long n) { return n != 1; }")
    for code, _, rule, texts in languages:
        lines.append(f"unsigned long plural_{code}(unsigned long n) {{ return static_cast<unsigned long>({rule}); }}")
        lines.append(f"const std::string_view kTexts_{code}[] = {{")
        lines += [f"    {cpp_string(t)}," for t in texts]
        lines.append("};")
    lines += ["", "}  // namespace", "", "const CatalogueLanguage kCatalogueLanguages[] = {",
              '    {"en"sv, nullptr, englishPlural, 2},']
    for code, nplurals, _, _ in languages:
        lines.append(f'    {{"{code}"sv, kTexts_{code}, plural_{code}, {nplurals}}},')
    lines += ["};", f"const std::size_t kCatalogueLanguageCount = {len(languages) + 1};", ""]
    text = "\n".join(lines)
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


main()
