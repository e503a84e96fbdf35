#!/usr/bin/env python3
"""scripts/check-docs: GitHub's anchors for headings, and which links it reports as broken.

    python3 tests/docs/links_test.py
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from importlib.machinery import SourceFileLoader

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-docs")
checkdocs = SourceFileLoader("checkdocs", SCRIPT).load_module()


class Anchors(unittest.TestCase):
    def test_heading_to_anchor(self):
        # (heading as written, anchor GitHub gives it)
        cases = [
            ("Kiosk set-up", "kiosk-set-up"),
            ("Kiosks: `kelmora-session`", "kiosks-kelmora-session"),
            ("`kelmora-check`: the help desk's command", "kelmora-check-the-help-desks-command"),
            ("Cluster simulator (`kelmora-pvesim`)", "cluster-simulator-kelmora-pvesim"),
            ("Broken clusters, long sessions, secrets", "broken-clusters-long-sessions-secrets"),
            ("The `config_max_age` key", "the-config_max_age-key"),  # `_` is kept
            ("**Bold** and _emphasis_", "bold-and-emphasis"),
            ("Zoë and Straße", "zoë-and-straße"),  # letters outside ASCII are kept
            ("A [linked](other.md) word", "a-linked-word"),
            ("Start-up, in order", "start-up-in-order"),
            ("1,000 desktops <= 1.25x", "1000-desktops--125x"),  # each space becomes a hyphen
        ]
        for heading, anchor in cases:
            with self.subTest(heading=heading):
                self.assertEqual(checkdocs.slug(checkdocs.heading_text(heading)), anchor)

    def test_headings_of_a_file(self):
        text = textwrap.dedent("""\
            # Title

            ## Notes
            ## Notes

            Setext heading
            --------------

            ```sh
            # not a heading inside a fence
            ```

                # not a heading in an indented code block

            | a | b |
            |---|---|

            <a name="by-hand"></a>
            ## Closed heading ##
            """)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            anchors, _ = checkdocs.scan(path)
        self.assertEqual(anchors, {"title", "notes", "notes-1", "setext-heading", "by-hand", "closed-heading"})


class Links(unittest.TestCase):
    """A small repository per case: README.md, docs/a.md and bench/README.md, with README.md's body given by the
    case."""

    DOC = textwrap.dedent("""\
        # Doc A

        ## Part one
        """)

    def run_check(self, readme):
        with tempfile.TemporaryDirectory() as d:
            os.makedirs(os.path.join(d, "docs", "screenshots"))
            os.makedirs(os.path.join(d, "scripts"))
            os.makedirs(os.path.join(d, "bench"))
            with open(os.path.join(d, "bench", "README.md"), "w", encoding="utf-8") as f:
                f.write("# Benchmarks\n\nBack to [the readme](../README.md#install).\n")
            with open(os.path.join(d, "docs", "a.md"), "w", encoding="utf-8") as f:
                f.write(self.DOC)
            with open(os.path.join(d, "docs", "screenshots", "shot one.png"), "wb") as f:
                f.write(b"\x89PNG")
            with open(os.path.join(d, "scripts", "demo"), "w") as f:
                f.write("#!/bin/sh\n")
            with open(os.path.join(d, "README.md"), "w", encoding="utf-8") as f:
                f.write("# Readme\n\n## Install\n\n" + readme + "\n")
            result = subprocess.run([sys.executable, SCRIPT, "--root", d], cwd=d, capture_output=True, text=True)
        return result

    def test_links_that_resolve(self):
        cases = [
            ("file", "[a](docs/a.md)"),
            ("heading in another file", "[a](docs/a.md#part-one)"),
            ("heading in the same file", "[i](#install)"),
            ("image with a space, percent-encoded", "![s](docs/screenshots/shot%20one.png)"),
            ("target in angle brackets, with a title", '[s](<docs/screenshots/shot one.png> "a shot")'),
            ("folder", "[d](docs/screenshots/)"),
            ("not Markdown", "[s](scripts/demo)"),
            ("from the repository's top", "[a](/docs/a.md#doc-a)"),
            ("external links are not followed", "[x](https://example.com/nothing.md#none) [m](mailto:a@b.c)"),
            ("code spans are not links", "`[a](docs/missing.md)`"),
            ("fenced code is not links", "```\n[a](docs/missing.md)\n```"),
            ("reference definition", "[a][r]\n\n[r]: docs/a.md#part-one"),
        ]
        for name, readme in cases:
            with self.subTest(name):
                result = self.run_check(readme)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")

    def test_broken_links_are_named(self):
        # (case, README body, what the report line must hold)
        cases = [
            ("missing file", "[a](docs/b.md)", "README.md:5: broken link docs/b.md: no file docs/b.md"),
            ("missing heading elsewhere", "[a](docs/a.md#part-two)",
             "README.md:5: broken link docs/a.md#part-two: no heading with the anchor #part-two in docs/a.md"),
            ("missing heading here", "[i](#installing)", "README.md:5: broken link #installing: no heading"),
            ("anchor case differs", "[i](#Install)", "broken link #Install: no heading"),
            ("image", "![s](docs/screenshots/shot-one.png)", "broken link docs/screenshots/shot-one.png: no file"),
            ("outside the repository", "[p](../elsewhere.md)", "broken link ../elsewhere.md: it points outside"),
            ("fragment of a file that is not Markdown", "[s](scripts/demo#x)", "not Markdown"),
            ("reference definition", "[a][r]\n\n[r]: docs/gone.md", "README.md:7: broken link docs/gone.md"),
        ]
        for name, readme, expected in cases:
            with self.subTest(name):
                result = self.run_check(readme)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_every_broken_link_is_reported(self):
        result = self.run_check("[a](docs/b.md) [c](docs/c.md)\n\n[i](#nowhere)")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stdout.splitlines()), 3, result.stdout)


class ThisRepository(unittest.TestCase):
    def test_documentation_links_resolve(self):
        result = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
