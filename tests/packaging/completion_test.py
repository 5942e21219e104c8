#!/usr/bin/env python3
"""The bash and zsh completions offer the program's commands, each
command's options and an option's choices, as the program's --help names
them.

Run as: completion_test.py PROGRAM BASH_COMPLETION ZSH_COMPLETION
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = BASH = ZSH = None
# Completions run in a directory that holds this file, so that where a file
# name is offered it shows.
A_FILE = "capture.vbi"

# (words typed, the last one being completed; words that must be offered;
# words that must not)
CASES = [
    (["", ], ["decode", "scan", "pages", "synth", "compose", "--version"], ["--format"]),
    (["de"], ["decode"], ["scan"]),
    (["decode", "--fo"], ["--format"], ["--output"]),
    (["decode", "--format", ""], ["t42", "samples", "records", "text"], ["--output"]),
    (["pages", "capture.vbi", "--preset", "2"], ["2048x16", "2048x18"], ["range-a"]),
    (["synth", "--"], ["--noise", "--rise-time", "--preset", "--output"], ["--shift", "--html"]),
    (["scan", "-"], ["--shift", "--standard"], ["--format"]),
    (["sub"], ["subtitles"], ["synth"]),
    (["subtitles", "--format", ""], ["srt", "vtt"], ["--output"]),
    (["squash", "--"], ["--min-copies", "--group-difference", "--output", "--preset"], ["--html", "--squash"]),
    (["pages", "--region", ""], ["west-europe", "cyrillic", "hebrew-arabic"], [A_FILE]),
    (["subtitles", "x.t42", "--region", "g"], ["greek-turkish"], ["west-europe"]),
    (["pages", "--page", ""], [], [A_FILE, "--page"]),
    (["subtitles", "--page", ""], [], [A_FILE]),
    (["synth", "--noise", ""], [], [A_FILE]),
    (["decode", "-o", ""], [A_FILE], []),
    (["pages", ""], [A_FILE], []),
]

# Options whose value zsh completes as a file name, and some it must not.
ZSH_FILE_VALUES = [
    (["pages", ""], ["--output", "--html", "--driver-image"], ["--page", "--region", "--rate"]),
    (["subtitles", ""], ["--output"], ["--page", "--packets-per-field"]),
]


def bash_offers(words):
    script = f"""
source '{BASH}'
COMP_WORDS=('{PROGRAM}' {' '.join(f"'{w}'" for w in words)})
COMP_CWORD={len(words)}
_teleslice
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True, cwd=WORK)
    return result.stdout.split()


def zsh_offers(words):
    # The completion system's functions stand in as printers of what they
    # are given: _describe the commands, _arguments the option descriptions.
    script = f"""
_describe() {{ local -a described; described=(${{(P)4}}); print -rl -- ${{described%%:*}} }}
_arguments() {{ local option; for option in "$@"; do
  [[ $option == -* ]] || continue
  print -r -- ${{option%%\\[*}}
  [[ $option == *':value:('*')' ]] && print -rl -- ${{(s: :)${{${{option##*:value:\\(}}%\\)}}}}
  [[ $option == *':_files' ]] && print -r -- ${{option%%\\[*}}=files
done }}
_call_program() {{ shift; "$@" }}
words=('{PROGRAM}' {' '.join(f"'{w}'" for w in words)})
CURRENT={len(words) + 1}
source '{ZSH}'
true
"""
    result = subprocess.run(["zsh", "-f", "-c", script], capture_output=True, text=True, check=True, cwd=WORK)
    return result.stdout.split()


class CompletionTest(unittest.TestCase):
    def test_bash_offers_what_help_names(self):
        for words, offered, not_offered in CASES:
            with self.subTest(words=words):
                got = bash_offers(words)
                for word in offered:
                    self.assertIn(word, got)
                for word in not_offered:
                    self.assertNotIn(word, got)

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_offers_what_help_names(self):
        # zsh is given every command, option and choice that fits the place
        # and filters by the typed prefix itself: only what must be offered
        # is checked.
        for words, offered, _ in CASES:
            offered = [word for word in offered if word != A_FILE]  # _files is not run here
            with self.subTest(words=words):
                got = zsh_offers(words)
                for word in offered:
                    self.assertIn(word, got)

    @unittest.skipUnless(shutil.which("zsh"), "zsh is not installed")
    def test_zsh_completes_files_only_for_text_values(self):
        for words, files, not_files in ZSH_FILE_VALUES:
            with self.subTest(words=words):
                got = zsh_offers(words)
                for option in files:
                    self.assertIn(option + "=files", got)
                for option in not_files:
                    self.assertIn(option, got)
                    self.assertNotIn(option + "=files", got)

if __name__ == "__main__":
    PROGRAM, BASH, ZSH = (os.path.abspath(path) for path in sys.argv[1:4])
    del sys.argv[1:4]
    with tempfile.TemporaryDirectory() as WORK:
        open(os.path.join(WORK, A_FILE), "w").close()
        unittest.main()
