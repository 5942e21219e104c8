#!/usr/bin/env python3
"""The manual checker names what the manual lacks or has too many of: an
option, a choice of an option, a command, when one is planted in a copy of
the manual.

Run as: check_manual_test.py PROGRAM MANUAL.scd CHECKER
"""

import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = MANUAL = CHECKER = None

# (what is planted, text replaced, replacement, words the report must hold)
CASES = [
    ("an option of one command missing",
     "*--noise* _LEVEL_\n", "noise\n",
     ["'teleslice synth --help' names --noise", "under '## synth'", "*--noise* _VALUE_"]),
    ("a shared option missing",
     "*--stride* _BYTES_\n", "stride\n",
     ["'teleslice decode --help' names --stride", "CAPTURE GEOMETRY"]),
    ("a short name missing",
     "*-o*, *--output* _FILE_\n\tWhere the output goes. The default",
     "*--output* _FILE_\n\tWhere the output goes. The default",
     ["'teleslice decode --help' names -o,"]),
    ("a choice missing",
     "*27mhz*\n", "27mhz\n",
     ["--preset 27mhz", "*27mhz*"]),
    ("an option no command takes",
     "*--all-lines*\n\tArchival mode", "*--all-lines*, *--every-line*\n\tArchival mode",
     ["documents --every-line under '## decode'", "does not name it"]),
    ("a command missing",
     "## scan\n", "## survey\n",
     ["lists the command 'scan'", "no '## scan' section", "'## survey'"]),
    ("an argument named otherwise than --help names it",
     "*teleslice* *scan* [_OPTIONS_] _CAPTURE_", "*teleslice* *scan* [_OPTIONS_] _INPUT_",
     ["'teleslice scan --help' names its argument CAPTURE", "SYNOPSIS' INPUT"]),
    ("a command missing from the synopsis",
     "*teleslice* *compose* _PAGES.txt_", "*teleslice* compose _PAGES.txt_",
     ["SYNOPSIS", "*teleslice* *compose*"]),
]


class ManualCheckerTest(unittest.TestCase):
    def run_checker(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".scd", encoding="utf-8", delete=False) as out:
            out.write(text)
        self.addCleanup(os.unlink, out.name)
        return subprocess.run([sys.executable, CHECKER, "--program", PROGRAM, "--manual", out.name],
                              capture_output=True, text=True, check=False)

    def test_a_planted_mismatch_is_named(self):
        with open(MANUAL, encoding="utf-8") as source:
            manual = source.read()
        passing = self.run_checker(manual)
        self.assertEqual(passing.returncode, 0, passing.stderr)
        for what, old, new, words in CASES:
            with self.subTest(what):
                self.assertEqual(manual.count(old), 1, f"the case '{what}' no longer fits the manual")
                result = self.run_checker(manual.replace(old, new))
                self.assertEqual(result.returncode, 1, result.stdout)
                for word in words:
                    self.assertIn(word, result.stderr)


if __name__ == "__main__":
    PROGRAM, MANUAL, CHECKER = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
