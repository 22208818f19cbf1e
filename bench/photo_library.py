"""A mixed library of photos and movies, made the way phones, cameras and
converters make them, with Debian's exiftool, ffmpeg and heif-enc: JPEGs
with an EXIF original date, a digitized date only or an XMP date only, HEIC
made by heif-enc (its Exif carried over by libheif, or written afterwards
by exiftool), AVIF, PNG, MP4, MOV (with and without Apple's creation date),
3GP, and files without any date. Every file's modification time differs
from its date taken, so a reader that falls back to it puts the file in
the wrong month.

Shared by the end-to-end check against exiftool
(tests/date_taken_library_test.py) and the photo benchmark (bench/run.py).
Only the Python standard library is used.
"""
import json
import os
import re
import shutil
import subprocess

TOOLS = ("exiftool", "ffmpeg", "heif-enc")
MOVIES = (".mp4", ".m4v", ".mov", ".3gp")
# Photos' dates are wall-clock times; movies' creation times are UTC, and
# an evening in UTC is the next day east of Greenwich: the month changes
# where a reader forgets to convert.
DATES = [
    ("2018:03:31 20:30:00", "2018-03-31T20:30:00Z", "2018-04-01T05:30:00+0900"),
    ("2011:12:31 23:59:58", "2011-12-31T23:00:00Z", "2011-12-31T22:00:00-0100"),
    ("1975:06:30 12:00:00", "2019-06-30T18:00:00Z", "2019-07-01T03:00:00+0900"),
]
# The modification time every file gets: 1 January 2022, far from them all.
MODIFIED = 1641038400


def missing_tools():
    """The tools of TOOLS that are not on PATH."""
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _ffmpeg(path, *metadata, codec="mpeg4", size="16x16", extra=()):
    tags = []
    for tag in metadata:
        tags += ["-metadata", tag]
    _run("ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "color=c=gray:s=%s:d=0.04" % size, "-frames:v", "1", "-c:v", codec, *extra, *tags,
         "-y", path)


def _exiftool(paths, *assignments):
    _run("exiftool", "-q", "-overwrite_original", *assignments, *paths)


def make_templates(folder):
    """One file of every kind for every date of DATES, in `folder`:
    a list of (name, kind). Takes a few seconds."""
    os.makedirs(folder, exist_ok=True)
    plain = os.path.join(folder, "plain.jpg")
    _ffmpeg(plain, codec="mjpeg")
    made = []
    for n, (photo, utc, local) in enumerate(DATES):
        def path(kind, extension):
            name = "%s-%d.%s" % (kind, n, extension)
            made.append((name, kind))
            return os.path.join(folder, name)

        original = path("jpeg-original", "jpg")
        shutil.copyfile(plain, original)
        _exiftool([original], "-DateTimeOriginal=" + photo, "-CreateDate=" + photo)
        digitized = path("jpeg-digitized", "jpg")
        shutil.copyfile(plain, digitized)
        _exiftool([digitized], "-CreateDate=" + photo)
        xmp = path("jpeg-xmp", "jpg")
        shutil.copyfile(plain, xmp)
        _exiftool([xmp], "-XMP-exif:DateTimeOriginal=" + photo)
        # libheif carries the JPEG's Exif over, placed through a base offset.
        _run("heif-enc", "-q", "10", original, "-o", path("heic-libheif", "heic"))
        _run("heif-enc", "-A", "-q", "10", original, "-o", path("avif-libheif", "avif"))
        tagged = path("heic-exiftool", "heic")
        _run("heif-enc", "-q", "10", plain, "-o", tagged)
        _exiftool([tagged], "-DateTimeOriginal=" + photo)
        png = path("png", "png")
        _ffmpeg(png, codec="png")
        _exiftool([png], "-DateTimeOriginal=" + photo)
        _ffmpeg(path("mp4", "mp4"), "creation_time=" + utc)
        _ffmpeg(path("mov", "mov"), "creation_time=" + utc)
        # Apple's creation date, a local time with its offset, beside a
        # header whose UTC time falls on another day.
        _ffmpeg(path("mov-apple-date", "mov"), "creation_time=2000-01-01T00:00:00Z",
                "com.apple.quicktime.creationdate=" + local, extra=("-movflags", "use_metadata_tags"))
        _ffmpeg(path("3gp", "3gp"), "creation_time=" + utc, codec="h263", size="128x96")
    # Files without any date taken.
    for kind, extension in (("jpeg-none", "jpg"), ("mp4-none", "mp4"), ("text", "txt")):
        name = "%s.%s" % (kind, extension)
        made.append((name, kind))
        target = os.path.join(folder, name)
        if kind == "jpeg-none":
            shutil.copyfile(plain, target)
        elif kind == "mp4-none":
            _ffmpeg(target)
        else:
            with open(target, "w") as text:
                text.write("2011:12:05 10:30:00 is no date taken\n")
    os.remove(plain)
    return made


def fill(folder, templates_folder, templates, count):
    """Copies the templates round-robin into `folder` until it holds
    `count` files, each with the modification time MODIFIED; returns
    {name: kind}."""
    os.makedirs(folder, exist_ok=True)
    files = {}
    for i in range(count):
        name, kind = templates[i % len(templates)]
        copy = "%06d-%s" % (i, name)
        target = os.path.join(folder, copy)
        shutil.copyfile(os.path.join(templates_folder, name), target)
        os.utime(target, (MODIFIED, MODIFIED))
        files[copy] = kind
    return files


def exiftool_months(folder, environment=None):
    """exiftool's month ("YYYY-MM") for every file of `folder`, None where it
    finds no date taken: for a movie Apple's CreationDate, else its
    CreateDate in local time; for any other file DateTimeOriginal, else
    CreateDate (EXIF's digitized date or XMP's)."""
    output = subprocess.run(
        ["exiftool", "-j", "-q", "-api", "QuickTimeUTC", "-d", "%Y-%m", "-DateTimeOriginal",
         "-CreateDate", "-CreationDate", folder],
        check=False, capture_output=True, text=True, env=environment).stdout
    months = {}
    for entry in json.loads(output or "[]"):
        name = os.path.basename(entry["SourceFile"])
        movie = os.path.splitext(name)[1].lower() in MOVIES
        tags = ("CreationDate", "CreateDate") if movie else ("DateTimeOriginal", "CreateDate")
        months[name] = None
        for tag in tags:
            value = str(entry.get(tag, ""))
            # A movie header's time of 0 means none; with QuickTimeUTC
            # exiftool shows it as 1904 instead of 0000:00:00.
            if movie and value[:4] in ("1903", "1904"):
                continue
            if re.fullmatch(r"\d{4}-\d{2}", value) and not value.startswith("0000"):
                months[name] = value
                break
    for name in os.listdir(folder):
        months.setdefault(name, None)
    return months


def sorted_months(folder):
    """Where a sort by month left every file of `folder`: its subfolder's
    name, or None for a file that stayed."""
    where = {}
    for entry in os.scandir(folder):
        if entry.is_dir(follow_symlinks=False):
            for name in os.listdir(entry.path):
                where[name] = entry.name
        else:
            where[entry.name] = None
    return where


def differences(expected, found, kinds):
    """Rows (kind, name, exiftool's month, murv's) where they differ."""
    rows = []
    for name in sorted(expected):
        if expected[name] != found.get(name):
            rows.append((kinds.get(name, "?"), name, expected[name], found.get(name)))
    return rows
