#!/usr/bin/env python3
"""Every text the program marks for translation has a finished entry in each catalogue.

usage: catalogue_check.py SOURCE_DIR PO_FILE [PO_FILE ...]
The marked texts are extracted by xgettext with the markers the sources use. A catalogue fails on
a marked text it lacks or leaves untranslated, on a fuzzy entry, and on what msgfmt --check refuses
(format specifiers, accelerators, header), checked with the flags xgettext gives each text.
The sources fail on a Tr() of a text xgettext cannot see: an argument that is not a literal must
come from texts marked with wxTRANSLATE (see unmarked_calls).
"""
import os
import re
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


# The calls that look a text up at run time.
LOOKUPS = ("Tr", "WxTr")


def quote_end(text, i):
    """The index of the quote that closes the string or character opening at i."""
    k = i + 1
    while k < len(text) and text[k] != text[i]:
        k += 2 if text[k] == "\\" else 1
    return k


def blank_comments(text):
    """The text with comments replaced by spaces (line breaks kept), strings and characters intact."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = quote_end(text, i)
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def closing(text, i):
    """The index of the bracket that closes the one at i, skipping strings and characters."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    stack, j = [], i
    while j < len(text):
        c = text[j]
        if c in "\"'":
            j = quote_end(text, j)
        elif c in pairs:
            stack.append(pairs[c])
        elif c in ")]}":
            if not stack or stack.pop() != c:
                return -1
            if not stack:
                return j
        j += 1
    return -1


def split_top(expr, sep):
    """expr split at sep outside brackets and strings."""
    parts, depth, start, j = [], 0, 0, 0
    while j < len(expr):
        c = expr[j]
        if c in "\"'":
            j = quote_end(expr, j)
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(expr[start:j])
            start = j + 1
        j += 1
    return parts + [expr[start:]]


LITERAL = re.compile(r'^\s*(?:(?:u8|L|u|U)?"(?:[^"\\]|\\.)*"\s*)+$')
LEADING_NAME = re.compile(r"^\s*(?:(?:\w+)?::)*(\w+)")


class Sources:
    """The program's sources with comments blanked, for tracing where a looked-up text comes from."""

    def __init__(self, root, files):
        self.text = {}
        for f in files:
            with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                self.text[f] = blank_comments(fh.read())

    def definitions(self, name):
        """(file, text) of each definition of name: a variable's initializer or a function's body."""
        found = []
        pattern = re.compile(r"\b%s\b\s*(?:\[[^\]]*\]\s*)*(=|\{|\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{)"
                             % re.escape(name))
        for f, text in self.text.items():
            for m in pattern.finditer(text):
                before = text[max(0, m.start() - 2):m.start()]
                if before.endswith(".") or before.endswith("->"):
                    continue
                if m.group(1) == "=":
                    if text[m.end():m.end() + 1] == "=":
                        continue
                    end = m.end()
                    while end < len(text) and text[end] != ";":
                        end = closing(text, end) + 1 if text[end] in "([{" else end + 1
                        if end <= 0:
                            break
                    found.append((f, text[m.end():end]))
                else:
                    brace = m.end() - 1
                    end = closing(text, brace)
                    if end > 0:
                        found.append((f, text[brace:end + 1]))
        return found

    def marked(self, expr, f, at, depth=0):
        """Whether every text expr can give comes from a marked literal, traced in file f before at."""
        expr = expr.strip()
        if depth > 6 or not expr:
            return False
        if LITERAL.match(expr):
            return True
        if "wxTRANSLATE" in expr and "+" not in expr:
            return True
        while expr.startswith("(") and closing(expr, 0) == len(expr) - 1:
            expr = expr[1:-1].strip()
        branches = split_top(expr, "?")
        if len(branches) == 2:
            choice = split_top(branches[1], ":")
            # "a ? b : c" splits "::" too; put qualified names back together.
            halves = [p for p in choice]
            for k in range(1, len(halves)):
                left, right = ":".join(halves[:k]), ":".join(halves[k:])
                if not left.endswith(":") and not right.startswith(":"):
                    return all(self.marked(b, f, at, depth + 1) for b in (left, right))
            return False
        if "+" in split_top(expr, "+")[0] or len(split_top(expr, "+")) > 1:
            return False  # a text put together at run time
        m = LEADING_NAME.match(expr)
        if not m or m.group(1) in ("std", "c_str"):
            return False
        name = m.group(1)
        text = self.text[f][:at]
        # A parameter of a helper xgettext knows as a keyword: its callers' literals are extracted.
        for h in re.finditer(r"\b(%s)\s*\(([^()]*)\)\s*(?:const\s*)?\{" % "|".join(map(re.escape, KEYWORDS)), text):
            end = closing(self.text[f], h.end() - 1)
            if end > at and re.search(r"\b%s\s*(?:,|=|$)" % re.escape(name), h.group(2)):
                return True
        # A loop over a table: the table's texts.
        loops = list(re.finditer(r"for\s*\(([^;()]*?)\s*:\s*([^;{]*?)\)\s*[\w{]", text))
        for lp in reversed(loops):
            if re.search(r"\b%s\b" % re.escape(name), lp.group(1)):
                return self.marked(lp.group(2), f, lp.start(), depth + 1)
        # A local bound to a table or a function's result, or a marked constant.
        local = list(re.finditer(r"[\w>&*\s]\b%s\s*=\s*([^;]*);" % re.escape(name), text))
        if local:
            value = local[-1].group(1)
            return "wxTRANSLATE" in value or self.marked(value, f, local[-1].start(), depth + 1)
        # A parameter of a function or lambda of this file: what its callers pass.
        params = list(re.finditer(r"(\w+)\s*(?:=\s*\[[^\]]*\]\s*)?\(([^()]*\b%s\s*)\)\s*(?:const\s*)?\{"
                                  % re.escape(name), text))
        params = [p for p in params if p.group(1) not in ("for", "if", "while", "switch", "return")
                  and not re.search(r"(?<!:):(?!:)", p.group(2))]
        if params:
            callee = params[-1].group(1)
            calls = [c for c in re.finditer(r"\b%s\s*\(" % re.escape(callee), self.text[f])
                     if c.start() != params[-1].start()]
            args = [self.text[f][c.end() - 1:closing(self.text[f], c.end() - 1) + 1] for c in calls]
            args = [a for a in args if a]
            return bool(args) and all("wxTRANSLATE" in a for a in args)
        # A named constant or a function anywhere in the program.
        defs = self.definitions(name)
        return bool(defs) and all(self.holds_marked(d, depth) for _, d in defs)

    def holds_marked(self, definition, depth):
        """A definition holds marked texts, itself or through the named tables it reads."""
        if "wxTRANSLATE" in definition:
            return True
        tables = set(re.findall(r"\bk[A-Z]\w*", definition))
        return depth < 6 and any(d and all(self.holds_marked(t, depth + 1) for _, t in d)
                                 for d in (self.definitions(k) for k in tables))


def unmarked_calls(root, files):
    """'file:line: Tr(argument)' for each lookup whose text xgettext cannot see."""
    src = Sources(root, files)
    bad = []
    call = re.compile(r"(?<![\w.>:])(%s)\s*\(" % "|".join(LOOKUPS))
    for f, text in sorted(src.text.items()):
        for m in call.finditer(text):
            end = closing(text, m.end() - 1)
            if end < 0:
                continue
            arg = text[m.end():end].strip()
            if re.match(r"^(?:const\s+)?(?:char|wxString|std::string)\b", arg):
                continue  # the lookup's own declaration or definition
            if not src.marked(arg, f, m.start()):
                bad.append("%s:%d: %s(%s)" % (f, text.count("\n", 0, m.start()) + 1, m.group(1), " ".join(arg.split())))
    return bad


# The log's texts pass the catalogue too. Checked in these parts of the program (the others still
# log some texts as written); a Finnish user reads every one of their lines in Finnish.
LOGGED_PARTS = ("core/", "capture/", "remote/client_", "gui/gui_manager.cpp", "gui/main_window.cpp", "gui/draw/")
# Logged as they stand by the system's own definition, or a library's text after our prefix.
LOGGED_AS_WRITTEN = {"Exiting.", "Jummaa - restarting.", "XE: startcapture", "XE: stopcapture",
                     "Adc groups: %d, adc cams: %d, max chans: %d", "libavcodec: %s"}
# Files of those parts kept by others for now.
LOGGED_ELSEWHERE = ("capture/capture_thread.cpp",)
LOG_CALL = re.compile(r'dvr::(?:Logf|LogWrite)\(\s*"((?:[^"\\]|\\.)*)"')


def untranslated_logs(root, files):
    """'file:line: text' for each log call of a checked part whose text is a bare literal with words."""
    bad = []
    for f in files:
        if not f.startswith(LOGGED_PARTS) or f in LOGGED_ELSEWHERE:
            continue
        text = blank_comments(open(os.path.join(root, f), encoding="utf-8").read())
        for m in LOG_CALL.finditer(text):
            said = m.group(1)
            if not re.search(r"[A-Za-z]{2}", re.sub(r"%[-+ #0-9.]*[a-z]+", "", said)) or said in LOGGED_AS_WRITTEN:
                continue
            bad.append("%s:%d: %s" % (f, text.count("\n", 0, m.start()) + 1, said))
    return bad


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
    for call in unmarked_calls(root, files):
        print("%s: the text is not marked for translation" % call)
        failures += 1
    for call in untranslated_logs(root, files):
        print("%s: logged without the catalogue" % call)
        failures += 1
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
