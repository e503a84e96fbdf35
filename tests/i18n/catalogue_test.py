#!/usr/bin/env python3
"""Checks one language's translation source, translations/kelmora_{language}.ts, against the texts in the code.

  catalogue_test.py --language de [--lupdate PATH]

Every text is translated (no entry unfinished or empty), keeps its placeholders ({name}, {vmid} ...), its names in
backticks (sections, keys, commands) and its line breaks, and is not left in English by accident: a translation
equal to its English text must be listed below as the same word in that language, and no translation may hold
one of the English words that the texts are built from. With --lupdate, the file must also be up to date with the
code: refreshing it (scripts/update-translations) must change nothing.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Texts that are the same word in the language (context, English).
SAME = {
    "de": {("Message", "OK")},
    "fr": {("Message", "OK"), ("Message", "Message")},
    "es": set(),
    "it": {("Message", "OK"), ("Login", "Password")},
    "nl": {("Message", "OK")},
    "pl": {("Message", "OK")},
    "pt_BR": {("Message", "OK")},
}

# English words of the texts that no translation should still hold (whole words, outside placeholders and
# backticks).
ENGLISH = re.compile(r"\b(Unable|unable|please|Please|the|found|defined|Invalid|select|wait|missing|available|"
                     r"availble|authenticating|administrator|Starting|Stopping|Connecting|Error Info|closes)\b")


def placeholders(text):
    return sorted(re.findall(r"\{[a-z_]+\}", text))


def backticked(text):
    return sorted(re.findall(r"`[^`]*`", text))


def prose(text):
    """The text without placeholders and names in backticks."""
    return re.sub(r"`[^`]*`|\{[a-z_]+\}", " ", text)


def messages(path):
    root = ET.parse(path).getroot()
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            yield name, message.findtext("source"), translation


def check(language, lupdate):
    path = os.path.join(ROOT, "translations", f"kelmora_{language}.ts")
    problems = []
    if not os.path.isfile(path):
        return [f"{path} does not exist"]
    count = 0
    for context, source, translation in messages(path):
        count += 1
        where = f"{context} / {source!r}"
        kind = translation.get("type") if translation is not None else "missing"
        text = translation.text if translation is not None else None
        if kind in ("unfinished", "vanished", "obsolete", "missing") or not text:
            problems.append(f"{where}: not translated ({kind or 'empty'})")
            continue
        if placeholders(text) != placeholders(source):
            problems.append(f"{where}: placeholders {placeholders(text)} instead of {placeholders(source)}")
        if backticked(text) != backticked(source):
            problems.append(f"{where}: names in backticks {backticked(text)} instead of {backticked(source)}")
        if text.count("\n") != source.count("\n"):
            problems.append(f"{where}: {text.count(chr(10))} line breaks instead of {source.count(chr(10))}")
        if text.endswith("\n") != source.endswith("\n"):
            problems.append(f"{where}: the closing line break is not kept")
        if text == source and (context, source) not in SAME.get(language, set()):
            problems.append(f"{where}: left in English")
        if text != source and (m := ENGLISH.search(prose(text))):
            problems.append(f"{where}: English word {m.group(0)!r} in {text!r}")
    if count == 0:
        problems.append(f"{path}: no texts")
    if lupdate:
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, os.path.basename(path))
            shutil.copyfile(path, copy)
            run = subprocess.run([os.path.join(ROOT, "scripts", "update-translations"), tmp],
                                 env=dict(os.environ, LUPDATE=lupdate), capture_output=True, text=True)
            if run.returncode != 0:
                problems.append(f"scripts/update-translations failed: {run.stderr.strip()}")
            elif open(copy, encoding="utf-8").read() != open(path, encoding="utf-8").read():
                problems.append(f"{path} is not up to date with the code: run scripts/update-translations and "
                                "translate the new entries")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--language", required=True)
    parser.add_argument("--lupdate")
    args = parser.parse_args()
    problems = check(args.language, args.lupdate)
    for p in problems:
        print(p)
    print(f"{args.language}: {'OK' if not problems else str(len(problems)) + ' problem(s)'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
