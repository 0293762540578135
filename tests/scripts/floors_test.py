"""scripts/floors on a small made-up app folder: which includes it reports as running upward and
when --check fails."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "floors"


class FloorsTest(unittest.TestCase):
    def run_floors(self, files, allowed="", *flags):
        with tempfile.TemporaryDirectory() as tmp:
            app = Path(tmp) / "app"
            for rel, text in files.items():
                path = app / rel
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            allowed_file = Path(tmp) / "allowed.txt"
            allowed_file.write_text(allowed, encoding="utf-8")
            return subprocess.run([sys.executable, str(SCRIPT), "--app", str(app),
                                   "--allowed", str(allowed_file), *flags],
                                  capture_output=True, text=True)

    def test_reports_upward_includes_and_check_fails_on_those_not_allowed(self):
        files = {
            "core/a.h": "",
            "models/book.h": '#include "core/a.h"\n',                       # down: fine
            "repositories/store.cpp": '#include "services/s.h"\n',          # store -> services
            "services/s.h": '#include "models/book.h"\n',
            "widgets/reader/sheet.cpp": '#include "screens/notes/capture.h"\n',  # kit -> screens
            "screens/notes/capture.h": '#include "screens/notes/controller/c.h"\n',
            "screens/notes/controller/c.h": '#include "widgets/reader/sheet.h"\n',  # controllers -> kit
            "widgets/reader/sheet.h": "",
            "widgets/tag_sheet.h": '#include "screens/notes/controller/c.h"\n',  # kit -> controllers
            # Quoted names are found beside the including file first, as the compiler does.
            "epub_v3/render/painter.cpp": '#include "painter.h"\n',
            "epub_v3/render/painter.h": "",
            "epub_v3/parser/p.cpp": '#include "../render/painter.h"\n',      # engine -> kit
            "main.cpp": '#include "build_config.h"\n#include <QWidget>\n',      # not in app/: skipped
        }
        expected = [
            "store -> services (1)\n    repositories/store.cpp -> services/s.h\n",
            "engine -> kit (1)\n    epub_v3/parser/p.cpp -> epub_v3/render/painter.h\n",
            "controllers -> kit (1)\n    screens/notes/controller/c.h -> widgets/reader/sheet.h\n",
            "kit -> controllers (1)\n    widgets/tag_sheet.h -> screens/notes/controller/c.h\n",
            "kit -> screens (1)\n    widgets/reader/sheet.cpp -> screens/notes/capture.h\n",
            "5 upward includes between 5 pairs of folders",
        ]
        result = self.run_floors(files)
        self.assertEqual(result.returncode, 0, result.stderr)
        for part in expected:
            self.assertIn(part, result.stdout)
        self.assertNotIn("models/book.h ->", result.stdout)

        result = self.run_floors(files, "", "--check")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.count("not allowed:"), 5, result.stderr)

        allowed = ("# reasons follow the colon\n"
                   "repositories/store.cpp -> services/s.h: the store reports through it\n"
                   "epub_v3/parser/p.cpp -> epub_v3/render/painter.h: measured as drawn\n"
                   "screens/notes/controller/c.h -> widgets/reader/sheet.h: moves soon\n"
                   "widgets/reader/sheet.cpp -> screens/notes/capture.h: moves soon\n"
                   "widgets/tag_sheet.h -> screens/notes/controller/c.h: moves soon\n"
                   "services/gone.h -> providers/gone.h: fixed since\n")
        result = self.run_floors(files, allowed, "--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no longer needed in allowed.txt: services/gone.h -> providers/gone.h",
                      result.stderr)

    def test_a_folder_without_a_floor_fails(self):
        result = self.run_floors({"gadgets/thing.h": "", "core/a.h": '#include "gadgets/thing.h"\n'})
        self.assertEqual(result.returncode, 1)
        self.assertIn("no floor for app/gadgets/thing.h", result.stderr)

    def test_an_allow_list_line_without_a_reason_is_refused(self):
        result = self.run_floors({"core/a.h": ""}, "core/a.h -> models/b.h\n", "--check")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("expected 'from -> to: reason'", result.stderr)


if __name__ == "__main__":
    unittest.main()
