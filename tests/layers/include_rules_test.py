#!/usr/bin/env python3
"""The include-rule check on small trees: each case is one file with one
include, and whether the check must reject it."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import include_rules  # noqa: E402

# (including file, include line, rejected)
CASES = [
    ("dispatch/send.cpp", '#include "ui/dialog.h"', True),
    ("ui/dialog.cpp", '#include "platform/core/resources.h"', True),
    ("ui/dialog.cpp", '#include "dispatch/score_mail.h"', False),
    ("platform/core/foreground.cpp", '#include "platform/display/x11_windows.h"', True),
    ("platform/core/foreground.cpp", '#include "platform/display/display.h"', False),
    ("platform/display/qt_widgets.cpp", '#include "platform/core/windows.h"', True),
    ("platform/messaging/base/com.h", '#include "platform/types.h"', False),
    ("platform/messaging/base/com.h", '#include "platform/core/types.h"', True),
    ("platform/afx/wnd.h", '#include "platform/shell/shell.h"', False),
    ("tools/outbox/cli/main.cpp", '#include "platform/afx/string.h"', True),
    ("res/app.rc", '#include "platform/afx/res/afxres.h"', False),
    ("res/app.rc", '#include "platform/afx/string.h"', True),
    ("platform/core/files.cpp", "#include <QFile>", True),
    ("ui/dialog.cpp", "#include <QtWidgets/QDialog>", True),
    ("platform/display/qt_widgets.cpp", "#include <QWidget>", False),
    ("dispatch/score_mail.cpp", "#include <sqlite3.h>", True),
    ("tests/e2e/store.cpp", "#include <sqlite3.h>", True),
    ("platform/messaging/engine/database.cpp", "#include <sqlite3.h>", False),
    ("platform/messaging/tests/store_test.cpp", "#include <sqlite3.h>", False),
    # The store's rooms: SQLite only in the engine; the program sees the
    # MAPI face and the base, the tool the Outbox face and the base.
    ("platform/messaging/outbox/store_reader.cpp", "#include <sqlite3.h>", True),
    ("platform/messaging/mapi/message.cpp", "#include <sqlite3.h>", True),
    ("platform/messaging/base/prop_value.cpp", "#include <sqlite3.h>", True),
    ("dispatch/score_mail.cpp", '#include "platform/messaging/mapi/mapi.h"', False),
    ("dispatch/score_mail.cpp", '#include "platform/messaging/base/store_result.h"', False),
    ("dispatch/score_mail.cpp", '#include "platform/messaging/engine/store_file.h"', True),
    ("dispatch/score_mail.cpp", '#include "platform/messaging/outbox/store_reader.h"', True),
    ("tools/outbox/cli/main.cpp", '#include "platform/messaging/outbox/store_reader.h"', False),
    ("tools/outbox/cli/main.cpp", '#include "platform/messaging/base/store_result.h"', False),
    ("tools/outbox/cli/main.cpp", '#include "platform/messaging/base/mapi_status.h"', True),
    ("tools/outbox/tests/send_test.cpp", '#include "platform/messaging/base/mapi_status.h"', False),
    ("dispatch/score_mail.cpp", '#include "platform/messaging/base/mapi_status.h"', False),
    ("tools/outbox/cli/main.cpp", '#include "platform/messaging/mapi/mapi.h"', True),
    ("tools/outbox/cli/main.cpp", '#include "platform/messaging/engine/store_file.h"', True),
    ("tools/outbox/tests/send_test.cpp", '#include "platform/messaging/mapi/mapi.h"', False),
    ("platform/messaging/base/prop_value.cpp", '#include "platform/messaging/engine/store_file.h"', True),
    ("platform/messaging/engine/store_file.cpp", '#include "platform/messaging/mapi/mapi.h"', True),
    ("platform/messaging/engine/store_file.cpp", '#include "platform/messaging/outbox/store_reader.h"', True),
    ("platform/messaging/mapi/folder.cpp", '#include "platform/messaging/engine/store_file.h"', False),
    ("platform/messaging/mapi/folder.cpp", '#include "platform/messaging/outbox/store_reader.h"', True),
    ("platform/messaging/outbox/store_reader.cpp", '#include "platform/messaging/engine/store_file.h"', False),
    ("platform/messaging/outbox/store_reader.cpp", '#include "platform/messaging/mapi/mapi.h"', True),
    ("platform/core/foreground.cpp", "#include <xcb/xcb.h>", True),
    ("platform/messaging/engine/store.cpp", "#include <gmime/gmime.h>", True),
    # Tests set up and observe across layers.
    ("tests/inprocess/fixture.cpp", '#include "platform/core/module.h"', False),
    ("platform/core/tests/x_test.cpp", '#include "platform/display/tests/x11_test_display.h"', False),
    # Files under platform/ outside the layers: the shared headers, test
    # support for tests only, and nothing the table does not name.
    ("platform/core/device_path.cpp", '#include "platform/device_root.h"', False),
    ("platform/messaging/base/store_location.cpp", '#include "platform/device_root.h"', False),
    ("platform/messaging/engine/store_file.cpp", '#include "platform/device_root.h"', True),
    ("platform/core/files.cpp", '#include "platform/device_root.h"', True),
    ("tools/outbox/delivery/spool.cpp", '#include "platform/device_root.h"', True),
    ("platform/messaging/tests/store_fixture.cpp", '#include "platform/device_root.h"', False),
    ("platform/core/files.cpp", '#include "platform/testing/temporary_device.h"', True),
    ("platform/core/tests/files_test.cpp", '#include "platform/testing/temporary_device.h"', False),
    ("platform/testing/small_disk.h", "#include <sqlite3.h>", True),
    ("platform/core/files.cpp", '#include "platform/unlisted.h"', True),
    ("platform/stray.cpp", '#include "platform/types.h"', True),
    # A quoted include that names a file beside the including one.
    ("dispatch/send.cpp", '#include "../ui/dialog.h"', True),
    ("ui/dialog.cpp", '#include "dialog.h"', False),
]


class IncludeRules(unittest.TestCase):
    def test_cases(self):
        for including, line, rejected in CASES:
            with self.subTest(including=including, line=line), tempfile.TemporaryDirectory() as root:
                tree = pathlib.Path(root)
                for header in ("ui/dialog.h", "platform/core/resources.h", "platform/display/x11_windows.h",
                               "platform/display/display.h", "platform/core/windows.h", "platform/types.h",
                               "platform/core/types.h", "platform/shell/shell.h", "platform/afx/string.h",
                               "platform/afx/res/afxres.h", "dispatch/score_mail.h", "platform/core/module.h",
                               "platform/display/tests/x11_test_display.h", "platform/device_root.h",
                               "platform/testing/temporary_device.h", "platform/unlisted.h",
                               "platform/messaging/mapi/mapi.h", "platform/messaging/base/store_result.h",
                               "platform/messaging/base/mapi_status.h",
                               "platform/messaging/engine/store_file.h", "platform/messaging/outbox/store_reader.h"):
                    (tree / header).parent.mkdir(parents=True, exist_ok=True)
                    (tree / header).write_text("#pragma once\n")
                (tree / including).parent.mkdir(parents=True, exist_ok=True)
                (tree / including).write_text(f"// fixture\n{line}\n")
                found = [line for line in include_rules.violations(tree) if line.startswith(including + ":")]
                self.assertEqual(bool(found), rejected, found)

    def test_build_folders_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            generated = pathlib.Path(root) / "build-dev" / "ui" / "moc.cpp"
            generated.parent.mkdir(parents=True)
            generated.write_text("#include <QObject>\n")
            self.assertEqual(include_rules.violations(root), [])


if __name__ == "__main__":
    unittest.main()
