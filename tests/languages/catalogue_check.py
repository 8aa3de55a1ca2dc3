#!/usr/bin/env python3
"""Every text the program marks for translation has a finished entry in each catalogue.

usage: catalogue_check.py SOURCE_DIR PO_FILE [PO_FILE ...]
The marked texts are extracted by xgettext with the markers the sources use. A catalogue fails on
a marked text it lacks or leaves untranslated, on a fuzzy entry, and on what msgfmt --check refuses
(format specifiers, accelerators, header), checked with the flags xgettext gives each text.
"""
import os
import subprocess
import sys
import tempfile

# The translating calls and markers of the sources: gettext's _() and wxWidgets' markers, our Tr()
# and the helpers that hand their format argument to Tr().
KEYWORDS = ["_", "Tr", "WxTr", "wxTRANSLATE", "wxGetTranslation", "Formatted", "FormatLine", "LogClient"]
# Not part of the program: tests, benchmarks, build trees.
SKIPPED = {"tests", "bench", ".git"}


def sources(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith("build")
                         and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        found += [os.path.relpath(os.path.join(folder, f), root) for f in sorted(files)
                  if f.endswith((".cpp", ".h"))]
    return found


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (args[0], r.stdout, r.stderr))
    return r.stdout


def entries(po_text):
    """(msgid, references) of every entry but the header, from msgattrib's output."""
    out, refs, msgid, field = [], [], None, None

    def unquote(s):
        return s.strip()[1:-1].encode("latin-1", "backslashreplace").decode("unicode_escape")

    for line in po_text.splitlines() + [""]:
        if line.startswith("#:"):
            refs += line[2:].split()
        elif line.startswith("msgid "):
            msgid, field = unquote(line[6:]), "msgid"
        elif line.startswith('"') and field == "msgid":
            msgid += unquote(line)
        elif line.startswith("msgstr"):
            field = "msgstr"
        elif not line.strip():
            if msgid:
                out.append((msgid, refs))
            refs, msgid, field = [], None, None
    return out


def main():
    root, catalogues = sys.argv[1], sys.argv[2:]
    files = sources(root)
    if not any(f.endswith("system.cpp") for f in files):
        sys.exit("no program sources under " + root)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        pot = os.path.join(tmp, "marked.pot")
        listing = os.path.join(tmp, "files")
        with open(listing, "w") as f:
            f.write("\n".join(files) + "\n")
        run(["xgettext", "--from-code=UTF-8", "--language=C++", "-k"] + ["-k" + k for k in KEYWORDS] +
            ["-f", listing, "-o", pot], cwd=root)
        marked = len(entries(open(pot, encoding="utf-8").read()))
        for po in catalogues:
            name = os.path.basename(po)
            fuzzy = entries(run(["msgattrib", "--only-fuzzy", "--no-obsolete", po]))
            merged = os.path.join(tmp, name)
            run(["msgmerge", "--quiet", "--no-fuzzy-matching", "-o", merged, po, pot])
            missing = entries(run(["msgattrib", "--untranslated", "--no-obsolete", merged]))
            check = subprocess.run(["msgfmt", "--check", "--check-accelerators=&", "-o", os.devnull, merged],
                                   capture_output=True, text=True)
            for msgid, refs in missing:
                print("%s: no translation of %r (%s)" % (name, msgid, " ".join(refs)))
            for msgid, _ in fuzzy:
                print("%s: fuzzy entry %r" % (name, msgid))
            if check.returncode != 0:
                print("%s: msgfmt --check refuses it:\n%s" % (name, check.stderr))
            print("%s: %d marked texts, %d without a translation, %d fuzzy" % (name, marked, len(missing), len(fuzzy)))
            failures += len(missing) + len(fuzzy) + (check.returncode != 0)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
