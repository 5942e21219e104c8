#!/usr/bin/env python3
"""The bash and zsh completions offer the program's commands, each
command's options and an option's choices, as the program's --help names
them.

Run as: completion_test.py PROGRAM BASH_COMPLETION ZSH_COMPLETION
"""

import shutil
import subprocess
import sys
import unittest

PROGRAM = BASH = ZSH = None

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
]


def bash_offers(words):
    script = f"""
source '{BASH}'
COMP_WORDS=('{PROGRAM}' {' '.join(f"'{w}'" for w in words)})
COMP_CWORD={len(words)}
_teleslice
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True)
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
done }}
_call_program() {{ shift; "$@" }}
words=('{PROGRAM}' {' '.join(f"'{w}'" for w in words)})
CURRENT={len(words) + 1}
source '{ZSH}'
true
"""
    result = subprocess.run(["zsh", "-f", "-c", script], capture_output=True, text=True, check=True)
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
            with self.subTest(words=words):
                got = zsh_offers(words)
                for word in offered:
                    self.assertIn(word, got)

if __name__ == "__main__":
    PROGRAM, BASH, ZSH = sys.argv[1:4]
    del sys.argv[1:4]
    unittest.main()
