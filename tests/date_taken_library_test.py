#!/usr/bin/env python3
"""murv's date taken against exiftool's, on a mixed library made with
Debian's exiftool, ffmpeg and heif-enc (bench/photo_library.py): every file
must land in the month folder exiftool's reading of it names, or stay where
exiftool finds no date. Run in a zone east of Greenwich, so that a movie's
UTC time read as local time lands in another month.

    date_taken_library_test.py MURV

Exits 77 (skipped) with the reason when a tool is missing.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "bench"))
import photo_library  # noqa: E402

SKIPPED = 77


def main():
    murv = sys.argv[1]
    missing = photo_library.missing_tools()
    if missing:
        print("skipped: %s not installed (Debian packages libimage-exiftool-perl, ffmpeg, "
              "libheif-examples)" % ", ".join(missing))
        return SKIPPED
    environment = dict(os.environ, TZ="JST-9", LC_ALL="C")
    with tempfile.TemporaryDirectory(prefix="murv-library-") as work:
        templates = os.path.join(work, "templates")
        made = photo_library.make_templates(templates)
        library = os.path.join(work, "library")
        kinds = photo_library.fill(library, templates, made, len(made))
        expected = photo_library.exiftool_months(library, environment)
        result = subprocess.run(
            [murv, "--no-journal", "--date-source", "taken", "--date-format", "yyyy-MM", library,
             "*", "-d"], capture_output=True, text=True, env=environment)
        found = photo_library.sorted_months(library)
        rows = photo_library.differences(expected, found, kinds)
        dated = sum(1 for month in expected.values() if month)
        print("%d files, %d dated by exiftool, %d differ" % (len(expected), dated, len(rows)))
        for kind, name, theirs, ours in rows:
            print("  %-16s %-32s exiftool %-8s murv %s" % (kind, name, theirs, ours))
        if result.returncode != 0:
            print("murv ended with status %d:\n%s" % (result.returncode, result.stderr))
            return 1
        # Every kind must have been dated by exiftool at least once, or the
        # library would not test what it says.
        undated = {kind for name, kind in kinds.items() if expected[name] is None}
        wrongly = undated - {"jpeg-none", "mp4-none", "text"}
        if wrongly:
            print("exiftool dates none of: " + ", ".join(sorted(wrongly)))
            return 1
        return 1 if rows else 0


if __name__ == "__main__":
    sys.exit(main())
