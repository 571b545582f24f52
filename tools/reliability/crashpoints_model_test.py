#!/usr/bin/env python3
"""The disk model of crashpoints.py on hand-written step logs: a sound save passes at
every point and in every variant, and the classic mistakes are caught."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashpoints  # noqa: E402

ROOT = "/r"
OLD = b"1 100 0 0 10 10\n"
NEW = b"1 100 0 0 10 10\n2 200 1 1 20 20\n"
FILE = "opt/set/atu_ant1.txt"
TMP = FILE + ".tmp.AbC123"


def findings_at(steps, before):
    """(point, variant, findings) for every crash point of the log."""
    out = []
    for n in range(1, len(steps) + 2):
        disk = crashpoints.Disk(before, ROOT)
        for s in steps[:n - 1]:
            disk.apply(s)
        for dv, nv in crashpoints.VARIANTS:
            found = crashpoints.check_state(disk.state(dv, nv), before, disk)
            if found:
                out.append((n, dv, nv, found))
    return out


def atomic(sync_file=True, sync_folder=True):
    steps = [("C", 7, 0, f"{ROOT}/{TMP}", None), ("W", 7, 0, "-", NEW)]
    if sync_file:
        steps.append(("S", 7, 0, "-", None))
    steps.append(("R", 0, 0, f"{ROOT}/{TMP}\t{ROOT}/{FILE}", None))
    if sync_folder:
        steps.append(("D", 0, 0, f"{ROOT}/opt/set", None))
    return steps


class DiskModel(unittest.TestCase):
    def test_saves(self):
        before = {FILE: (5, OLD)}
        cases = [
            # (what, steps, the first point with a finding or None)
            ("temporary, fsync, rename, folder fsync", atomic(), None),
            ("rename without the fsync of the file", atomic(sync_file=False), 4),
            ("rewritten in place", [("O", 5, 1, f"{ROOT}/{FILE}", None), ("W", 5, 0, "-", NEW),
                                    ("S", 5, 0, "-", None)], 2),
            ("removed without a replacement", [("U", 0, 0, f"{ROOT}/{FILE}", None)], None),
            # The new file gets the removed one's inode number; the removal may be undone.
            ("removed, then a file with its inode number", [("U", 0, 0, f"{ROOT}/{FILE}", None)] + [
                (op, 5 if ino == 7 else ino, arg, path.replace(FILE, "opt/set/atu_ant2.txt"), data)
                for op, ino, arg, path, data in atomic()], None),
        ]
        for what, steps, first in cases:
            with self.subTest(what):
                got = findings_at(steps, before)
                self.assertEqual(got[0][0] if got else None, first, got)

    def test_lost_file_and_leftover_temporaries(self):
        before = {FILE: (5, OLD)}
        disk = crashpoints.Disk(before, ROOT)
        state = {TMP: b"x", FILE + ".tmp.Zz9999": b"y"}
        found = crashpoints.check_state(state, before, disk)
        self.assertTrue(any(f.startswith("lost ") for f in found), found)
        self.assertTrue(any("2 temporaries" in f for f in found), found)

    def test_rename_kept_or_undone_until_the_folder_is_synced(self):
        before = {FILE: (5, OLD)}
        disk = crashpoints.Disk(before, ROOT)
        for s in atomic(sync_folder=False):
            disk.apply(s)
        self.assertEqual(disk.state("dropped", "undone"), {FILE: OLD})
        self.assertEqual(disk.state("dropped", "kept"), {FILE: NEW})
        disk.apply(("D", 0, 0, f"{ROOT}/opt/set", None))
        self.assertEqual(disk.state("dropped", "undone"), {FILE: NEW})

    def test_part_keeps_half_of_what_was_not_synced(self):
        disk = crashpoints.Disk({FILE: (5, OLD)}, ROOT)
        disk.apply(("O", 5, 0, f"{ROOT}/{FILE}", None))
        disk.apply(("W", 5, len(OLD), "-", b"2 200 1 1 20 20\n"))
        self.assertEqual(disk.state("part", "kept")[FILE], OLD + b"2 200 1 ")
        self.assertEqual(disk.state("dropped", "kept")[FILE], OLD)

    def test_appended_log_may_end_torn_but_keeps_its_lines(self):
        log = "opt/set/LOGtemp.txt"
        before = {log: (9, b"h\n1\n")}
        disk = crashpoints.Disk(before, ROOT)
        disk.apply(("O", 9, 0, f"{ROOT}/{log}", None))
        disk.apply(("W", 9, 4, "-", b"22\n"))
        self.assertEqual(crashpoints.check_state({log: b"h\n1\n2"}, before, disk), [])
        self.assertNotEqual(crashpoints.check_state({log: b"h\n"}, before, disk), [])
        self.assertNotEqual(crashpoints.check_state({log: b"h\n1\n3"}, before, disk), [])


if __name__ == "__main__":
    unittest.main()
