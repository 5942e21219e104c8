#!/usr/bin/env python3
"""Checks that the manual and the program's --help agree.

Runs `teleslice --help` and `teleslice COMMAND --help` for every command it
lists, and checks against the manual's source (scdoc) that:
- every command has a "## name" section under COMMANDS and a SYNOPSIS line,
  which names its argument as --help does ("Usage: teleslice pages
  [OPTIONS] CAPTURE|FILE.t42" and "*teleslice* *pages* [_OPTIONS_]
  _CAPTURE_|_FILE.t42_");
- every option a command's --help names is documented for that command: as
  a term line ("*--name* _VALUE_" at the start of a line) in the command's
  section, or in a section the command's section names in bold (such as
  *CAPTURE GEOMETRY*), or in OPTIONS, the options of the program itself;
- every value of a fixed set of choices (--format t42, samples, ...) is
  written in bold in those sections;
- every option the manual documents is one that the commands taking it
  accept, so a renamed or removed option does not linger in the manual.

Each problem is printed with what to add or remove, and the exit status is 1
when there is any.
"""

import argparse
import re
import subprocess
import sys
from dataclasses import dataclass, field

GLOBAL_SECTION = "OPTIONS"
COMMANDS_SECTION = "COMMANDS"
SYNOPSIS_SECTION = "SYNOPSIS"

# "  -o,--output TEXT=-", "  --format TEXT:{records,samples,t42,text}=t42":
# an option line of CLI11's help is indented by exactly two spaces.
HELP_OPTION = re.compile(r"^  (-[^\s]+)(.*)$")
HELP_CHOICES = re.compile(r":\{([^}]*)\}")
# "  decode                      Decode a raw VBI capture ..."
HELP_COMMAND = re.compile(r"^  ([a-z][\w-]*)(\s|$)")
# "Usage: teleslice pages [OPTIONS] CAPTURE|FILE.t42"
HELP_USAGE = re.compile(r"^Usage: \S+ \S+ \[OPTIONS\] (\S+)")
# "*-o*, *--output* _FILE_": a term line starts with a bold option, and its
# text follows on lines indented by a tab.
TERM_OPTION = re.compile(r"\*(--?[A-Za-z0-9][\w-]*)\*")
BOLD = re.compile(r"\*([^*\n]+)\*")


@dataclass
class Section:
    title: str
    lines: list = field(default_factory=list)

    def terms(self):
        """Options defined by term lines (not those only mentioned in text)."""
        found = set()
        for line, after in zip(self.lines, self.lines[1:] + [""]):
            if line.startswith("*-") and after.startswith("\t"):
                found.update(TERM_OPTION.findall(line))
        return found

    def bold(self):
        return set(BOLD.findall("\n".join(self.lines)))


@dataclass
class Manual:
    path: str
    sections: dict = field(default_factory=dict)   # "CAPTURE GEOMETRY" -> Section
    commands: dict = field(default_factory=dict)   # "decode" -> Section under COMMANDS

    def scope(self, section):
        """The section with every section it names in bold, and those they
        name in turn, and OPTIONS."""
        seen = [section]
        queue = [section]
        while queue:
            for name in sorted(queue.pop().bold()):
                other = self.sections.get(name)
                if other is not None and other not in seen:
                    seen.append(other)
                    queue.append(other)
        if GLOBAL_SECTION in self.sections and self.sections[GLOBAL_SECTION] not in seen:
            seen.append(self.sections[GLOBAL_SECTION])
        return seen


def read_manual(path):
    manual = Manual(path)
    current = None
    top = None
    with open(path, encoding="utf-8") as source:
        for line in source.read().splitlines():
            if line.startswith(";"):
                continue
            if line.startswith("## "):
                current = Section(line[3:].strip())
                if top == COMMANDS_SECTION:
                    manual.commands[current.title] = current
                continue
            if line.startswith("# "):
                top = line[2:].strip()
                current = Section(top)
                manual.sections[top] = current
                continue
            if current is not None:
                current.lines.append(line)
    return manual


@dataclass
class Help:
    options: dict  # "--format" -> ["records", "samples", ...] (empty: no fixed choices)
    commands: list
    argument: str = ""  # the positional argument the usage line names


def read_help(program, *command):
    result = subprocess.run([program, *command, "--help"], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"check_manual: '{' '.join(['teleslice', *command, '--help'])}' failed "
                 f"with status {result.returncode}:\n{result.stderr}")
    options = {}
    commands = []
    argument = ""
    in_commands = False
    for line in result.stdout.splitlines():
        usage = HELP_USAGE.match(line)
        if usage:
            argument = usage.group(1)
        if line and not line.startswith(" "):
            in_commands = line.rstrip(":") == "Subcommands"
            continue
        if in_commands:
            match = HELP_COMMAND.match(line)
            if match:
                commands.append(match.group(1))
            continue
        match = HELP_OPTION.match(line)
        if not match:
            continue
        choices = HELP_CHOICES.search(match.group(2))
        values = [v for v in choices.group(1).split(",") if v] if choices else []
        for name in match.group(1).split(","):
            options[name] = values
    return Help(options, commands, argument)


def synopsis_argument(synopsis, command):
    """The first argument of the command's synopsis line, without its markup:
    "_CAPTURE_|_FILE.t42_" is "CAPTURE|FILE.t42"."""
    match = re.search(rf"^\*teleslice\* \*{re.escape(command)}\*(.*)$", synopsis, re.M)
    words = [w for w in (match.group(1).split() if match else []) if w != "[_OPTIONS_]"]
    return words[0].replace("_", "").replace("*", "") if words else ""


def term_hint(option, choices):
    value = " _VALUE_" if choices or option.startswith("--") else ""
    return f"        *{option}*{value}\n        <tab>What it does."


def check(program, manual):
    problems = []
    top = read_help(program)
    global_section = manual.sections.get(GLOBAL_SECTION, Section(GLOBAL_SECTION))
    synopsis = "\n".join(manual.sections.get(SYNOPSIS_SECTION, Section(SYNOPSIS_SECTION)).lines)

    for option in sorted(set(top.options) - global_section.terms()):
        problems.append(f"'teleslice --help' names {option}, which the manual does not document under "
                        f"'# {GLOBAL_SECTION}'. Add there:\n{term_hint(option, top.options[option])}")
    for option in sorted(global_section.terms() - set(top.options)):
        problems.append(f"the manual documents {option} under '# {GLOBAL_SECTION}', "
                        f"but 'teleslice --help' does not name it")

    # Options of a shared section, and the commands whose --help named them.
    shared_named = {}
    for command in top.commands:
        section = manual.commands.get(command)
        if section is None:
            problems.append(f"'teleslice --help' lists the command '{command}', which has no "
                            f"'## {command}' section under '# {COMMANDS_SECTION}' in the manual")
            continue
        if not re.search(rf"^\*teleslice\* \*{re.escape(command)}\*", synopsis, re.M):
            problems.append(f"the manual's '# {SYNOPSIS_SECTION}' has no line "
                            f"'*teleslice* *{command}* ...' for the command '{command}'")
        help_ = read_help(program, command)
        written = synopsis_argument(synopsis, command)
        if help_.argument and written and written != help_.argument:
            problems.append(f"'teleslice {command} --help' names its argument {help_.argument}, the manual's "
                            f"'# {SYNOPSIS_SECTION}' {written}: name it the same in both")
        scope = manual.scope(section)
        names = ", ".join(s.title for s in scope[1:])
        documented = set().union(*(s.terms() for s in scope))
        bold = set().union(*(s.bold() for s in scope))
        for option, choices in sorted(help_.options.items()):
            if option not in documented:
                problems.append(
                    f"'teleslice {command} --help' names {option}, which the manual documents neither "
                    f"under '## {command}' nor in the sections that command names ({names}). "
                    f"Add under '## {command}' (or in the shared section it belongs to):\n"
                    f"{term_hint(option, choices)}")
                continue
            for value in choices:
                if value not in bold:
                    problems.append(f"'teleslice {command} --help' offers {option} {value}, which the manual "
                                    f"does not write in bold (*{value}*) under '## {command}' or in {names}")
        for option in sorted(section.terms() - set(help_.options)):
            problems.append(f"the manual documents {option} under '## {command}', "
                            f"but 'teleslice {command} --help' does not name it")
        for other in scope[1:]:
            if other is global_section:
                continue
            for option in other.terms():
                shared_named.setdefault((other.title, option), False)
                if option in help_.options:
                    shared_named[(other.title, option)] = True

    for command in sorted(set(manual.commands) - set(top.commands)):
        problems.append(f"the manual has a section '## {command}', but 'teleslice --help' lists no such command")
    for (title, option), named in sorted(shared_named.items()):
        if not named:
            problems.append(f"the manual documents {option} under '# {title}', but no command "
                            f"that takes those options names it in its --help")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the teleslice program to ask")
    parser.add_argument("--manual", required=True, help="the manual's scdoc source")
    args = parser.parse_args()
    problems = check(args.program, read_manual(args.manual))
    for problem in problems:
        print(f"{args.manual}: {problem}", file=sys.stderr)
    if problems:
        print("check_manual: the manual and --help disagree (see above)", file=sys.stderr)
        return 1
    print("check_manual: every command and option of --help is in the manual, and nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main())
