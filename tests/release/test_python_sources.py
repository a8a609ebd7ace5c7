"""The project's Python compiles without a warning, on this Python as on a newer one: a release
tool answers bad input with one line, and a warning that a newer Python prints when it compiles
the tool (an escape sequence it no longer knows, say: Python 3.11 warns of it only to those who
ask, 3.12 on to everyone) would stand before that line.

Environment: KESTREL_SOURCE_DIR, the checkout."""

import os
import pathlib
import unittest
import warnings

SOURCE = pathlib.Path(os.environ["KESTREL_SOURCE_DIR"])
FOLDERS = ("tools", "tests", "bench", "resources", "kit")


class PythonSourcesTest(unittest.TestCase):
    def test_every_file_compiles_without_a_warning(self):
        files = sorted(path for folder in FOLDERS for path in (SOURCE / folder).rglob("*.py")
                       if "node_modules" not in path.parts)
        self.assertIn(SOURCE / "tools" / "release" / "sign.py", files, "the search found none of the release tools")
        warned = []
        for path in files:
            with warnings.catch_warnings():
                # SyntaxWarning, and DeprecationWarning as Python 3.11 words the same ones.
                warnings.simplefilter("error")
                try:
                    compile(path.read_text(encoding="utf-8"), str(path), "exec")
                except (SyntaxError, SyntaxWarning, DeprecationWarning) as problem:
                    warned.append(f"{path.relative_to(SOURCE)}: {problem}")
        self.assertEqual(warned, [], "files that a Python would compile with a warning, or not at all")


if __name__ == "__main__":
    unittest.main(verbosity=2)
