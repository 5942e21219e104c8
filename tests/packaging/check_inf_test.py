#!/usr/bin/env python3
"""The INF checker passes the INF as built, and fails, naming the fault, on
an INF or a driver source with one mismatch planted in it.

Run as: check_inf_test.py SOURCE_ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_ROOT = None

# (what is planted, text replaced, replacement, words the report must hold)
INF_CASES = [
    ("a value of the wrong type",
     "HKR,,DebugLevel,0x00010003,0", "HKR,,DebugLevel,0x00000002,0",
     ["DebugLevel", "REG_SZ", "REG_DWORD"]),
    ("a missing section",
     "[Teleslice.Settings]", "[Teleslice.Setting]",
     ["[Teleslice.Settings]", "does not have"]),
    ("a missing services section",
     "[Teleslice.Install.Services]", "[Teleslice.Install.Service]",
     ["[Teleslice.Install.Services]", "does not have"]),
    ("a value name the driver does not read",
     "HKR,,WDM_Driver,", "HKR,,WDMDriver,",
     ["WDM_Driver", "WDMDriver", "does not read"]),
    ("a string longer than the driver reads",
     '"teleslice.sys"', '"teleslice-teletext-codec.sys"',
     ["WDM_Driver", "longer than the 19 characters"]),
    ("a default other than the driver's",
     "HKR,,DebugLevel,0x00010003,0", "HKR,,DebugLevel,0x00010003,3",
     ["DebugLevel = 3", "default 0"]),
    ("a copied file the build does not produce",
     "\nteleslice.sys\n", "\ncodec.sys\n",
     ["copies codec.sys", "does not produce"]),
    ("the image copied elsewhere than the service looks",
     "Teleslice.CopyFiles = 12", "Teleslice.CopyFiles = 11",
     ["ServiceBinary", "copies teleslice.sys to directory 11"]),
    ("a category GUID other than the platform's",
     "{07DAD660-22F1-11D1-A9F4-00C04FBBDE8F}", "{07DAD660-22F1-11D1-A9F4-00C04FBBDE8E}",
     ["KSCATEGORY_VBICODEC", "platform/ declares"]),
    ("a service that starts at boot",
     "StartType       = 3", "StartType       = 0",
     ["StartType is 0", "demand start"]),
    ("another class",
     "Class       = MEDIA", "Class       = System",
     ["Class is not MEDIA"]),
    ("a string that is not defined",
     "%Teleslice.ServiceName%", "%Teleslice.ServiceTitle%",
     ["%Teleslice.ServiceTitle%", "[Strings] does not define"]),
]

# (what is planted, driver source, text replaced, replacement, words)
SOURCE_CASES = [
    ("the driver reading DebugLevel as a string",
     "adapter/driver_settings.cpp",
     "ULONG level = 0;", "WCHAR level[2];",
     ["DebugLevel", "REG_DWORD", "reads it as a REG_SZ"]),
    ("the driver reading a value of another name",
     "adapter/driver_settings.cpp",
     'u"WDM_Driver"', 'u"TracePrefix"',
     ["TracePrefix", "gets no value", "WDM_Driver, which the driver does not read"]),
]


def inf_template():
    with open(os.path.join(SOURCE_ROOT, "image", "teleslice.inf.in"), encoding="ascii") as source:
        # What the image build fills in.
        return source.read().replace("@TELESLICE_INF_DATE@", "12/25/2026").replace("@TELESLICE_INF_VERSION@", "0.1.0.0")


class InfCheckerTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.directory)
        self.image = os.path.join(self.directory, "teleslice.sys")
        open(self.image, "wb").close()

    def run_checker(self, inf_text, source_root=None):
        inf = os.path.join(self.directory, "teleslice.inf")
        with open(inf, "w", encoding="ascii") as out:
            out.write(inf_text)
        return subprocess.run(
            [sys.executable, os.path.join(SOURCE_ROOT, "image", "check_inf.py"), "--inf", inf,
             "--source-root", source_root or SOURCE_ROOT, "--produced", self.image],
            capture_output=True, text=True, check=False)

    def test_the_inf_as_built_passes(self):
        result = self.run_checker(inf_template())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("DebugLevel (REG_DWORD), WDM_Driver (REG_SZ)", result.stdout)

    def test_a_planted_mismatch_in_the_inf_fails(self):
        template = inf_template()
        for what, old, new, words in INF_CASES:
            with self.subTest(what):
                self.assertEqual(template.count(old), 1, f"the case '{what}' no longer fits the INF")
                result = self.run_checker(template.replace(old, new))
                self.assertEqual(result.returncode, 1, result.stdout)
                for word in words:
                    self.assertIn(word, result.stderr)

    def test_a_planted_mismatch_in_the_driver_fails(self):
        # The names and types come from the sources: change the source, and
        # the same INF no longer passes.
        for what, path, old, new, words in SOURCE_CASES:
            with self.subTest(what):
                root = os.path.join(self.directory, "sources")
                shutil.rmtree(root, ignore_errors=True)
                for directory in ("platform", "slicer", "streams", "adapter"):
                    shutil.copytree(os.path.join(SOURCE_ROOT, directory), os.path.join(root, directory))
                with open(os.path.join(root, path), encoding="utf-8") as source:
                    text = source.read()
                self.assertEqual(text.count(old), 1, f"the case '{what}' no longer fits {path}")
                with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                    out.write(text.replace(old, new))
                result = self.run_checker(inf_template(), root)
                self.assertEqual(result.returncode, 1, result.stdout)
                for word in words:
                    self.assertIn(word, result.stderr)


if __name__ == "__main__":
    SOURCE_ROOT = sys.argv.pop(1)
    unittest.main()
