#!/usr/bin/env python3
"""The installed changelog is one Debian's tools read: dpkg-parsechangelog
finds its package, this version, a maintainer with a mail domain and a
date (the package holds it compressed; scripts/package-check reads the
installed one too).

Run as: changelog_test.py CHANGELOG VERSION
"""

import email.utils
import subprocess
import sys
import tempfile
import unittest

CHANGELOG = VERSION = None


def parsed(path):
    """The fields dpkg-parsechangelog reads, and its warnings."""
    result = subprocess.run(["dpkg-parsechangelog", "-l", path], capture_output=True, text=True, check=True)
    fields = {}
    for line in result.stdout.splitlines():
        if line and not line[0].isspace() and ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields, result.stderr


class ChangelogTest(unittest.TestCase):
    def test_dpkg_parsechangelog_reads_it(self):
        fields, warnings = parsed(CHANGELOG)
        self.assertEqual(warnings, "")
        self.assertEqual(fields["Source"], "teleslice")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Distribution"], "unstable")
        name, address = email.utils.parseaddr(fields["Maintainer"])
        self.assertTrue(name)
        user, _, host = address.partition("@")
        self.assertTrue(user)
        self.assertIn(".", host)
        self.assertNotEqual(host, "localhost")
        self.assertIsNotNone(email.utils.parsedate_to_datetime(fields["Date"]))

    def test_a_changelog_that_is_not_debians_is_refused(self):
        # What the check above relies on: text in another form gives
        # warnings and no version, not an error exit.
        with tempfile.NamedTemporaryFile("w") as other:
            other.write("teleslice 0.1.0\n\n  * The first packaged release.\n")
            other.flush()
            fields, warnings = parsed(other.name)
            self.assertIn("badly formatted heading line", warnings)
            self.assertEqual(fields["Version"], "unknown")

if __name__ == "__main__":
    CHANGELOG, VERSION = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main()
