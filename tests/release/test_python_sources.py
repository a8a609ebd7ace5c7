"""The project's Python compiles without a warning, on this Python as on a newer one: a release
tool answers bad input with one line, and a warning that a newer Python prints when it compiles
the tool (an escape sequence it no longer knows, say: Python 3.11 warns of it only to those who
ask, 3.12 on to everyone) would stand before that line.

Each exception the release tools raise is a kind of their one ReleaseError, which each tool's
`main` catches for its one line: an exception of another kind would end a tool with a traceback.

Environment: KESTREL_SOURCE_DIR, the checkout; PYTHONPATH, its tools/."""

import importlib
import inspect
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


class ReleaseErrorsTest(unittest.TestCase):
    def test_every_exception_of_the_release_tools_is_a_release_error(self):
        from release.errors import ReleaseError
        modules = [importlib.import_module(f"release.{path.stem}")
                   for path in sorted((SOURCE / "tools" / "release").glob("*.py")) if path.stem != "__init__"]
        defined = [(module.__name__, name, value) for module in modules
                   for name, value in vars(module).items()
                   if inspect.isclass(value) and issubclass(value, BaseException) and value.__module__ == module.__name__]
        self.assertIn("CannotCheck", [name for _, name, _ in defined], "the search found none of the tools' exceptions")
        self.assertEqual([f"{module}.{name}" for module, name, value in defined if not issubclass(value, ReleaseError)],
                         [], "exceptions of the release tools that no main catches")


if __name__ == "__main__":
    unittest.main(verbosity=2)
