#!/usr/bin/env python3
"""Times murv against the floor program and a Python organizer.

Builds the Release programs in build/bench and times, in rounds:
murv -t, murv -a and murv -d (standard output to a file), bench/floor.cpp
(the least work sorting by extension can do), its -a form (the same by
first character) and its -d form (the same, by creation day: what dating
each file adds), murv -t without its journal, and bench/organizer.py (what
a user would write instead). Every run sorts a fresh folder of N empty
files. Each murv form runs right beside the floor form it is compared with,
on folders made together, so that each round gives a ratio of like with
like; the tables give the median of those ratios as well as the ratios of
the medians. After each murv -t, murv --undo takes that sort back, timed too.
Prints the medians and writes them into bench/results.md between the
"measured" markers; the notes around them stay.

    bench/run.py              N = 10,000 and 100,000, 7 runs each
    bench/run.py --large      adds N = 1,000,000 (3 runs; about 20 minutes more)
    bench/run.py --smoke      N = 300, one run, checks only (for CI)
    bench/run.py --photos     only the photo benchmark: a mixed library of
                              10,000 photos and movies (bench/photo_library.py)
                              sorted by the date taken, against exiftool
    bench/run.py --share      only the share benchmark: the same photos on the
                              latency file system (bench/latencyfs.py --threads,
                              1 ms a call, a fresh mount for every run), dry
                              runs, against the 16-thread floors of
                              bench/read_floor.cpp and exiftool (5 runs a tool);
                              --share-parallel-only leaves out the rows that
                              read one file at a time, the slowest
    bench/run.py --tree       only the tree benchmark: murv -r -t, with and
                              without its journal, against bench/floor_tree.cpp
                              and a find + mv -n loop (up to 10,000 files), on
                              trees of N files over 1,000 subfolders up to 6
                              deep, 5 rounds (--large: N = 1,000,000, 1 round);
                              murv --undo after each murv -r -t

The photo benchmark runs after the main one too, with 7 runs a tool, and
writes its own section of results.md between the "photos" markers; the tree
benchmark writes its own between the "tree" markers. --smoke runs every part.

Only the Python standard library is used. Each run goes through GNU time
(/usr/bin/time) for its peak resident memory; wall time is taken around it
and CPU time (user + system) comes from wait4.
"""
import argparse
import datetime
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import photo_library  # bench/photo_library.py, beside this file

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESULTS = os.path.join(ROOT, "bench", "results.md")
BEGIN, END = "<!-- begin measured -->", "<!-- end measured -->"
PHOTO_BEGIN, PHOTO_END = "<!-- begin photos -->", "<!-- end photos -->"
SHARE_BEGIN, SHARE_END = "<!-- begin share -->", "<!-- end share -->"
PHOTOS = 10_000
LATENCY_FS = os.path.join(ROOT, "bench", "latencyfs.py")
TIME = "/usr/bin/time"  # GNU time, the Debian package "time"
# The undo of the murv -t run just before it, timed after each such run.
UNDO = "murv --undo of -t"

# (extension, share of the files); "" is a name with no extension.
EXTENSIONS = [
    ("JPG", 18), ("jpg", 12), ("png", 10), ("PNG", 3), ("pdf", 10), ("docx", 5),
    ("txt", 8), ("mp3", 6), ("mp4", 5), ("csv", 5), ("zip", 4), ("tar.gz", 4),
    ("html", 3), ("", 7),
]
STEMS = ["IMG_", "DSC", "Screenshot 2024-06-01 at ", "report-", "invoice_", "notes",
         "song ", "Video-", "data_", "backup-", "scan", "été-", "a", "Zeta_"]
DOT_FILES = [".bashrc", ".profile", ".DS_Store", ".hidden.txt", ".env"]
SUBFOLDERS = ["old", "keep", "Archive", "2019"]


def folder_names(n):
    """N distinct file names in a fixed mix: the same folder on every run."""
    rng = random.Random(n)
    weights = [w for _, w in EXTENSIONS]
    names = list(DOT_FILES[: min(len(DOT_FILES), n)])
    while len(names) < n:
        i = len(names)
        extension = rng.choices(EXTENSIONS, weights)[0][0]
        name = f"{rng.choice(STEMS)}{i:07d}"
        names.append(f"{name}.{extension}" if extension else name)
    return names


def make_folder(path, names):
    os.makedirs(path)
    for sub in SUBFOLDERS:
        os.mkdir(os.path.join(path, sub))
    for name in names:
        os.close(os.open(os.path.join(path, name), os.O_CREAT | os.O_WRONLY, 0o644))


def remove_folder(path):
    # rm is several times faster than shutil.rmtree on a million files.
    subprocess.run(["rm", "-rf", "--", path], check=True)


def run_timed(command, out_path, err_path, stats_path):
    """Runs `command` under /usr/bin/time; returns (wall seconds, cpu seconds,
    peak RSS KiB, status)."""
    # The peak RSS must come from a small parent: a child forked from this
    # Python process carries the parent's resident size into its own peak.
    timed = [TIME, "-f", "%M", "-o", stats_path] + command
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(timed, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
    with open(stats_path) as stats:
        rss = int(stats.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, rss, os.waitstatus_to_exitcode(status)


def tools(build):
    murv = os.path.join(build, "murv")
    floor = os.path.join(build, "bench", "floor")
    organizer = [sys.executable, os.path.join(ROOT, "bench", "organizer.py")]
    # murv keeps its journal, as users run it; the row without one shows
    # what the journal costs.
    return [
        ("murv -t", lambda d: [murv, d, "*", "-t"]),
        ("murv -a", lambda d: [murv, d, "*", "-a"]),
        ("murv -d", lambda d: [murv, d, "*", "-d"]),
        ("murv -t, no journal", lambda d: [murv, "--no-journal", d, "*", "-t"]),
        ("floor", lambda d: [floor, d]),
        ("floor -a", lambda d: [floor, "-a", d]),
        ("floor -d", lambda d: [floor, "-d", d]),
        ("python", lambda d: organizer + [d]),
    ]


def check_run(tool, folder, names, out_path, status):
    """The run sorted every file and printed one line per file: else a message."""
    if status != 0:
        return f"exit status {status}"
    with open(out_path, "rb") as out:
        lines = out.read().count(b"\n")
    extra = 1 if tool == "python" else 2  # heading and "Finished !"
    # murv gives no line on standard output to a file whose key names the
    # folder itself (a dot-file under -a): it stays, said on standard error.
    if tool.startswith("murv -a"):
        extra -= sum(1 for n in names if n.startswith("."))
    if lines != len(names) + extra:
        return f"{lines} lines for {len(names)} files"
    left = sorted(e.name for e in os.scandir(folder) if not e.is_dir(follow_symlinks=False))
    # Under -a a dot-file's key is ".", the folder itself: it stays.
    expected = (sorted(n for n in names if n.startswith("."))
                if tool in ("murv -a", "floor -a") else [])
    if tool.startswith("murv") and "no journal" not in tool:
        journals = os.listdir(os.path.join(os.environ["XDG_STATE_HOME"], "murv"))
        if len(journals) != 1:
            return f"{len(journals)} journals instead of one"
    if left != expected:
        return f"{len(left)} files left unsorted: {left[:5]}"
    return None


def check_undo(folder, names, out_path, status):
    """The undo put every file back and said so, one line each: else a message."""
    if status != 0:
        return f"exit status {status}"
    with open(out_path, "rb") as out:
        lines = out.read().count(b"\n")
    left = sorted(e.name for e in os.scandir(folder) if not e.is_dir(follow_symlinks=False))
    if left != sorted(names):
        return f"{len(names) - len(left)} files not back"
    # Under -t every file moved, dot-files too: a line each, heading, "Finished !".
    if lines != len(names) + 2:
        return f"{lines} lines for {len(names)} files"
    return None


# Each murv form runs beside what it is compared with: the members of a
# group sort folders made together, one right after the other, so the
# machine's own drift (on a shared machine its speed changes from minute to
# minute) touches both alike, and a round's ratio compares like with like.
GROUPS = [("murv -t", "floor", "murv -t, no journal"), ("murv -a", "floor -a"),
          ("murv -d", "floor -d"), ("python",)]


def rotated(items, by):
    by %= len(items)
    return list(items[by:]) + list(items[:by])


def made_together(work, group, make):
    """A folder for each program of `group`, each made by `make(path)`."""
    folders = {tool: os.path.join(work, f"data{i}") for i, tool in enumerate(group)}
    for folder in folders.values():
        make(folder)
    return folders


def remove_group(folders):
    """Removes a group's folders and the journals its runs kept."""
    remove_folder(os.environ["XDG_STATE_HOME"])
    os.makedirs(os.environ["XDG_STATE_HOME"])
    for folder in folders.values():
        remove_folder(folder)


def measure(build, work, sizes, runs_for, log):
    results = {}  # (tool, n) -> list of (wall, cpu, rss), one per round in order
    commands = dict(tools(build))
    out_path = os.path.join(work, "stdout")
    err_path, time_path = os.path.join(work, "stderr"), os.path.join(work, "time")

    def note(name, n, round_index, runs, timing):
        results.setdefault((name, n), []).append(timing)
        wall, cpu, rss = timing
        log(f"  N={n:>9,} round {round_index + 1}/{runs}  {name:8} "
            f"{wall * 1000:9.1f} ms wall {cpu * 1000:9.1f} ms cpu {rss:8,} KiB")

    for n in sizes:
        names = folder_names(n)
        runs = runs_for(n)
        for round_index in range(runs):
            # Each round starts with the next group, and within a group with
            # the next member, so no program is always first.
            for group in rotated(GROUPS, round_index):
                folders = made_together(work, group, lambda path: make_folder(path, names))
                for tool in rotated(group, round_index):
                    os.sync()  # the folders' own writeback stays out of the timing
                    wall, cpu, rss, status = run_timed(commands[tool](folders[tool]), out_path,
                                                       err_path, time_path)
                    problem = check_run(tool, folders[tool], names, out_path, status)
                    if problem:
                        raise SystemExit(f"{tool} at N={n}: {problem}")
                    note(tool, n, round_index, runs, (wall, cpu, rss))
                if "murv -t" in group:
                    os.sync()
                    wall, cpu, rss, status = run_timed(
                        [os.path.join(build, "murv"), "--undo", folders["murv -t"]], out_path,
                        err_path, time_path)
                    problem = check_undo(folders["murv -t"], names, out_path, status)
                    if problem:
                        raise SystemExit(f"{UNDO} at N={n}: {problem}")
                    note(UNDO, n, round_index, runs, (wall, cpu, rss))
                remove_group(folders)
    return results


# The tree benchmark: murv -r -t against bench/floor_tree.cpp on a tree of
# N files over TREE_FOLDERS subfolders up to TREE_DEPTH deep.
TREE_BEGIN, TREE_END = "<!-- begin tree -->", "<!-- end tree -->"
TREE_FOLDERS, TREE_DEPTH = 1_000, 6
# Shares of the subfolders at each depth, 1 to TREE_DEPTH: most of them in
# the middle, as in a phone backup (DCIM/100APPLE/...) copied into folders.
TREE_DEPTH_WEIGHTS = [1, 2, 3, 3, 2, 1]
TREE_STEMS = ["DCIM", "100APPLE", "101APPLE", "100CANON", "Camera", "Backup", "Photos",
              "Downloads", "old", "Archive", "Été", "scans"]
TREE_UNDO = "murv --undo of -r -t"
# The find + mv loop runs only up to this many files unless told otherwise:
# it starts one mv a file.
FIND_LIMIT = 10_000
# Each murv form beside what it is compared with; the find loop alone.
TREE_GROUPS = [("murv -r -t", "floor_tree", "murv -r -t, no journal"), ("find + mv -n",)]


def tree_layout(n):
    """The subfolders (parents first) and the files of the tree of n files,
    as paths below its top: the same tree on every run. Every file name is
    the flat benchmark's, so no two files clash in a key's folder."""
    rng = random.Random(f"tree {n}")
    levels = [[""]]  # the folders at each depth; the top is ""
    folders = []
    for i in range(TREE_FOLDERS):
        depth = rng.choices(range(1, TREE_DEPTH + 1), TREE_DEPTH_WEIGHTS)[0]
        depth = min(depth, len(levels))  # no deeper than one below the deepest yet
        parent = rng.choice(levels[depth - 1])
        name = f"{rng.choice(TREE_STEMS)}-{i:03d}"
        path = f"{parent}/{name}" if parent else name
        if depth == len(levels):
            levels.append([])
        levels[depth].append(path)
        folders.append(path)
    places = [""] + folders
    files = [f"{p}/{name}" if p else name
             for p, name in ((rng.choice(places), name) for name in folder_names(n))]
    return folders, files


def make_tree(path, layout):
    folders, files = layout
    os.makedirs(path)
    for folder in folders:
        os.mkdir(os.path.join(path, folder))
    for name in files:
        os.close(os.open(os.path.join(path, name), os.O_CREAT | os.O_WRONLY, 0o644))


def extension_key(name):
    """The key murv -t gives a file name."""
    dot = name.rfind(".")
    return "noExt" if dot < 0 else name[dot + 1:]


def tree_files(folder):
    """Every entry that is no folder, as a path below `folder`, sorted."""
    found = []
    for parent, _, names in os.walk(folder):
        below = os.path.relpath(parent, folder)
        found += [name if below == "." else f"{below}/{name}" for name in names]
    return sorted(found)


# The find + mv -n loop a user would write: one mv a file, a line each.
FIND_SCRIPT = ('top=$1; shift; for f; do n=${f##*/}; case $n in *.*) k=${n##*.};; '
               '*) k=noExt;; esac; [ -d "$top/$k" ] || mkdir "$top/$k"; '
               'mv -n -- "$f" "$top/$k/" && '
               'printf "file: %s moved to: %s/%s/\\n" "${f#"$top"/}" "$top" "$k"; done')


def tree_tools(build):
    murv = os.path.join(build, "murv")
    floor = os.path.join(build, "bench", "floor_tree")
    return [
        ("murv -r -t", lambda d: [murv, "-r", d, "*", "-t"]),
        ("murv -r -t, no journal", lambda d: [murv, "-r", "--no-journal", d, "*", "-t"]),
        ("floor_tree", lambda d: [floor, d]),
        ("find + mv -n", lambda d: ["find", d, "-type", "f", "-exec", "sh", "-c", FIND_SCRIPT,
                                    "sh", d, "{}", "+"]),
    ]


def check_tree_run(tool, folder, sorted_files, out_path, status):
    """Every file of the tree is in TOP/KEY/ and has its line: else a message."""
    if status != 0:
        return f"exit status {status}"
    with open(out_path, "rb") as out:
        lines = out.read().count(b"\n")
    extra = 0 if tool.startswith("find") else 2  # heading and "Finished !"
    if lines != len(sorted_files) + extra:
        return f"{lines} lines for {len(sorted_files)} files"
    if tool.startswith("murv") and "no journal" not in tool:
        journals = os.listdir(os.path.join(os.environ["XDG_STATE_HOME"], "murv"))
        if len(journals) != 1:
            return f"{len(journals)} journals instead of one"
    found = tree_files(folder)
    if found != sorted_files:
        wrong = sorted(set(found) ^ set(sorted_files))
        return f"{len(wrong)} files not where their key sends them: {wrong[:5]}"
    return None


def check_tree_undo(folder, files, out_path, status):
    """The undo put every file back into its own subfolder, a line each."""
    if status != 0:
        return f"exit status {status}"
    with open(out_path, "rb") as out:
        lines = out.read().count(b"\n")
    found = tree_files(folder)
    if found != files:
        wrong = sorted(set(found) ^ set(files))
        return f"{len(wrong)} files not back: {wrong[:5]}"
    if lines != len(files) + 2:
        return f"{lines} lines for {len(files)} files"
    return None


def measure_tree(build, work, sizes, runs_for, find_limit, log):
    """Each program sorts its own fresh tree, in rounds; murv --undo takes
    back the murv -r -t sort of each round. Returns the timings by (tool,
    n) and the load averages (1 minute) at the start of each round."""
    results, loads = {}, {}
    commands = dict(tree_tools(build))
    out_path = os.path.join(work, "stdout")
    err_path, time_path = os.path.join(work, "stderr"), os.path.join(work, "time")

    def note(name, n, round_index, runs, timing):
        results.setdefault((name, n), []).append(timing)
        wall, cpu, rss = timing
        log(f"  tree N={n:>9,} round {round_index + 1}/{runs}  {name:24} "
            f"{wall * 1000:9.1f} ms wall {cpu * 1000:9.1f} ms cpu {rss:8,} KiB")

    for n in sizes:
        layout = tree_layout(n)
        files = sorted(layout[1])
        sorted_files = sorted(f"{extension_key(p)}/{p}"
                              for p in (f.rsplit("/", 1)[-1] for f in files))
        runs = runs_for(n)
        groups = [g for g in TREE_GROUPS if "find + mv -n" not in g or n <= find_limit]
        for round_index in range(runs):
            loads.setdefault(n, []).append(os.getloadavg()[0])
            for group in rotated(groups, round_index):
                folders = made_together(work, group, lambda path: make_tree(path, layout))
                for tool in rotated(group, round_index):
                    os.sync()  # the trees' own writeback stays out of the timing
                    wall, cpu, rss, status = run_timed(commands[tool](folders[tool]), out_path,
                                                       err_path, time_path)
                    problem = check_tree_run(tool, folders[tool], sorted_files, out_path, status)
                    if problem:
                        raise SystemExit(f"{tool} at N={n}: {problem}")
                    note(tool, n, round_index, runs, (wall, cpu, rss))
                if "murv -r -t" in group:
                    os.sync()
                    wall, cpu, rss, status = run_timed(
                        [os.path.join(build, "murv"), "--undo", folders["murv -r -t"]], out_path,
                        err_path, time_path)
                    problem = check_tree_undo(folders["murv -r -t"], files, out_path, status)
                    if problem:
                        raise SystemExit(f"{TREE_UNDO} at N={n}: {problem}")
                    note(TREE_UNDO, n, round_index, runs, (wall, cpu, rss))
                remove_group(folders)
    return results, loads


def tree_tables(results, loads, sizes, runs_for):
    """The tree section of results.md, as Markdown lines."""
    tool_names = [t for t, _ in tree_tools("")] + [TREE_UNDO]
    lines = ["| N | runs | tool | median wall | per file | best wall | median CPU | peak RSS |",
             "|---:|---:|---|---:|---:|---:|---:|---:|"]
    for n in sizes:
        for tool in tool_names:
            s = results.get((tool, n))
            if not s:
                continue
            wall = median(s, 0)
            lines.append(f"| {n:,} | {len(s)} | {tool} | {wall * 1000:.1f} ms | "
                         f"{wall / n * 1e6:.2f} µs | {best(s, 0) * 1000:.1f} ms | "
                         f"{median(s, 1) * 1000:.1f} ms | {median(s, 2) / 1024:.1f} MiB |")
    pairs = [("murv -r -t", "floor_tree", "≤ 1.05"),
             ("murv -r -t, no journal", "floor_tree", ""),
             ("murv -r -t", "murv -r -t, no journal", ""),
             (TREE_UNDO, "murv -r -t", ""),
             ("find + mv -n", "murv -r -t", "")]
    lines += ["", "Median of the rounds' own ratios, each program beside what it is "
              "compared with (goal in brackets), and the load average (1 minute) at the "
              "start of the rounds:", "",
              "| N | ratio | wall | CPU (user + system) | peak RSS | load: lowest, median, "
              "highest |", "|---:|---|---:|---:|---:|---|"]
    for n in sizes:
        load = loads[n]
        load_text = f"{min(load):.1f}, {statistics.median(load):.1f}, {max(load):.1f}"
        for top, bottom, goal in pairs:
            if (top, n) not in results or (bottom, n) not in results:
                continue
            figures = [statistics.median(ratios([s[i] for s in results[(top, n)]],
                                                [s[i] for s in results[(bottom, n)]]))
                       for i in range(3)]
            name = f"{top} / {bottom}" + (f" ({goal})" if goal else "")
            lines.append(f"| {n:,} | {name} | {figures[0]:.2f} | {figures[1]:.2f} | "
                         f"{figures[2]:.2f} | {load_text} |")
    if len(sizes) > 1:
        first, last = sizes[0], sizes[-1]
        lines += ["", f"Cost per file at N = {last:,} over the cost at N = {first:,}, "
                  "by median wall and median CPU time (goal: murv's growth within the "
                  "floor's):", "", "| tool | wall | CPU |", "|---|---:|---:|"]
        for tool in tool_names:
            if (tool, first) not in results or (tool, last) not in results:
                continue
            growth = [median(results[(tool, last)], i) / last
                      / (median(results[(tool, first)], i) / first) for i in (0, 1)]
            lines.append(f"| {tool} | {growth[0]:.2f} | {growth[1]:.2f} |")
    return lines


TAKEN = "murv --date-source taken,modified"


def photo_tools(build):
    murv = os.path.join(build, "murv")
    # exiftool's own way to sort by the date taken, else the modification
    # time: of the assignments to Directory, the last whose tag the file has
    # wins; movies' times are shown in local time, as murv shows them.
    exiftool = ["exiftool", "-q", "-api", "QuickTimeUTC", "-Directory<FileModifyDate",
                "-Directory<CreateDate", "-Directory<DateTimeOriginal", "-Directory<CreationDate"]
    return [
        (TAKEN, lambda d: [murv, "--date-source", "taken,modified", "--date-format", "yyyy-MM",
                           d, "*", "-d"]),
        ("exiftool", lambda d: exiftool + ["-d", d + "/%Y-%m", d]),
        ("murv -d", lambda d: [murv, d, "*", "-d"]),
        ("murv --date-source modified",
         lambda d: [murv, "--date-source", "modified", d, "*", "-d"]),
    ]


# As in the main benchmark, each is run beside what it is compared with.
PHOTO_GROUPS = [(TAKEN, "exiftool"), ("murv --date-source modified", "murv -d")]


def expected_months(template):
    """The month exiftool reads for each file of the library, else the month
    of its modification time, in local time."""
    months = photo_library.exiftool_months(template)
    for name, month in months.items():
        if month is None:
            stamp = os.lstat(os.path.join(template, name)).st_mtime
            months[name] = time.strftime("%Y-%m", time.localtime(stamp))
    return months


def measure_photos(build, work, n, runs, log):
    """Each tool sorts its own copy of one mixed library of n photos and
    movies, runs times. Returns the timings and the rows where murv's folder
    for a file is not the one exiftool's reading gives; None when a tool
    to make the library is missing."""
    missing = photo_library.missing_tools()
    if missing:
        log(f"  photos: skipped, {', '.join(missing)} not installed")
        return None, missing
    templates = os.path.join(work, "templates")
    made = photo_library.make_templates(templates)
    template = os.path.join(work, "photos")
    kinds = photo_library.fill(template, templates, made, n)
    expected = expected_months(template)
    commands = dict(photo_tools(build))
    results, differences = {}, None
    for round_index in range(runs):
        for group in rotated(PHOTO_GROUPS, round_index):
            # cp -a keeps the modification times the fallback reads.
            folders = made_together(
                work, group, lambda path: subprocess.run(["cp", "-a", template, path], check=True))
            for tool in rotated(group, round_index):
                folder = folders[tool]
                os.sync()
                wall, cpu, rss, status = run_timed(commands[tool](folder),
                                                   os.path.join(work, "stdout"),
                                                   os.path.join(work, "stderr"),
                                                   os.path.join(work, "time"))
                left = [e.name for e in os.scandir(folder) if not e.is_dir()]
                moved = sum(len(files) for _, _, files in os.walk(folder)) - len(left)
                # exiftool moves no file of a type it cannot write: the text files stay.
                if tool == "exiftool":
                    text = [name for name in left if name.endswith(".txt")]
                    left = [name for name in left if not name.endswith(".txt")]
                    moved += len(text)
                if status != 0 or left or moved != n:
                    raise SystemExit(f"{tool} on {n} photos: status {status}, "
                                     f"{len(left)} left, {moved} moved")
                if tool == TAKEN and differences is None:
                    differences = photo_library.differences(
                        expected, photo_library.sorted_months(folder), kinds)
                results.setdefault(tool, []).append((wall, cpu, rss))
                log(f"  photos={n:,} round {round_index + 1}/{runs}  {tool:34} "
                    f"{wall * 1000:9.1f} ms wall {cpu * 1000:9.1f} ms cpu {rss:8,} KiB")
            remove_group(folders)
    remove_folder(template)
    remove_folder(templates)
    counts = {}
    for kind in kinds.values():
        counts[kind] = counts.get(kind, 0) + 1
    return results, (differences, counts)


def photo_tables(results, details, n, runs):
    if results is None:
        return [f"Skipped: {', '.join(details)} not installed (Debian packages "
                "libimage-exiftool-perl, ffmpeg, libheif-examples)."]
    differences, counts = details
    lines = ["| files | runs | tool | median wall | per file | best wall | median CPU "
             "| peak RSS |", "|---:|---:|---|---:|---:|---:|---:|---:|"]
    for tool, _ in photo_tools(""):
        s = results[tool]
        wall = median(s, 0)
        lines.append(f"| {n:,} | {runs} | {tool} | {wall * 1000:.1f} ms | "
                     f"{wall / n * 1e6:.2f} µs | {best(s, 0) * 1000:.1f} ms | "
                     f"{median(s, 1) * 1000:.1f} ms | {median(s, 2) / 1024:.1f} MiB |")
    lines += ["", "| ratio | median of the rounds' wall | median of the rounds' CPU "
              "| of median walls | of median CPUs | goal |", "|---|---:|---:|---:|---:|---:|"]
    for slow, fast, goal in (("exiftool", TAKEN, "≥ 50"),
                             ("murv --date-source modified", "murv -d", "≤ 1.05")):
        rounds = [statistics.median(ratios([x[i] for x in results[slow]],
                                           [x[i] for x in results[fast]])) for i in (0, 1)]
        of_medians = [median(results[slow], i) / median(results[fast], i) for i in (0, 1)]
        lines.append(f"| {slow} / {fast} | " +
                     " | ".join(f"{r:.2f}" for r in rounds + of_medians) + f" | {goal} |")
    wrong = {}
    for kind, _, _, _ in differences:
        wrong[kind] = wrong.get(kind, 0) + 1
    lines += ["", f"Where `{TAKEN}` put each file, against exiftool's reading of it "
              "(else the modification month):", "",
              "| kind | files | in exiftool's folder | elsewhere |", "|---|---:|---:|---:|"]
    for kind in sorted(counts):
        lines.append(f"| {kind} | {counts[kind]:,} | {counts[kind] - wrong.get(kind, 0):,} "
                     f"| {wrong.get(kind, 0):,} |")
    for kind, name, theirs, ours in differences[:20]:
        lines.append(f"| {kind}: {name} | | exiftool {theirs} | murv {ours} |")
    return lines


# The share's rows that read one file at a time: the slowest, left out by
# --share-parallel-only where a run of many photos would take too long.
SHARE_SERIAL = ("the same, one worker", "header floor, 1 thread")


def share_tools(build, serial=True):
    murv = os.path.join(build, "murv")
    floor = os.path.join(build, "bench", "read_floor")
    taken = ["-n", "--date-source", "taken,modified"]
    tools_ = [
        ("murv -n --date-source taken,modified", lambda d: [murv] + taken + [d, "*", "-d"], None),
        # The pass as it was before its pool: one file at a time.
        ("the same, one worker", lambda d: [murv] + taken + [d, "*", "-d"], "1"),
        ("header floor, 16 threads", lambda d: [floor, "-j", "16", d], None),
        ("header floor, 1 thread", lambda d: [floor, "-j", "1", d], None),
        ("exiftool", lambda d: ["exiftool", "-q", "-q", "-m", "-s3", "-DateTimeOriginal",
                                "-FileModifyDate", d], None),
        ("murv -n -d", lambda d: [murv, "-n", d, "*", "-d"], None),
        ("stat floor, 16 threads", lambda d: [floor, "-s", "-j", "16", d], None),
        ("murv -n -t", lambda d: [murv, "-n", d, "*", "-t"], None),
    ]
    return [tool for tool in tools_ if serial or tool[0] not in SHARE_SERIAL]


def share_problem(latency_fs):
    """Why the share benchmark cannot run here; None when it can."""
    if not os.access(latency_fs, os.X_OK):
        return f"{latency_fs} is missing"
    if not os.path.exists("/dev/fuse") or not shutil.which("fusermount3"):
        return "FUSE is not available (/dev/fuse, fusermount3 of the Debian package fuse3)"
    missing = photo_library.missing_tools()
    if missing:
        return f"{', '.join(missing)} not installed, which make the photos"
    usage = subprocess.run([latency_fs, "--help"], capture_output=True, text=True).stdout
    # A share answers many calls at once; a file system that serves one at
    # a time measures its own queue, not what reading in parallel gains.
    if "--threads" not in usage:
        return f"{latency_fs} serves one call at a time (it has no --threads)"
    return None


class LatencyMount:
    """The latency file system over `backing` at `mount`, while in a with block.
    Each run gets a mount of its own: nothing the kernel kept of one run's
    reads (names, attributes, pages) makes the next one faster."""

    def __init__(self, latency_fs, backing, mount, delay_ms):
        self.latency_fs, self.backing, self.mount = latency_fs, backing, mount
        self.delay_ms = delay_ms

    def __enter__(self):
        os.makedirs(self.mount, exist_ok=True)
        # Run by its own first line: it needs the system's Python and fusepy.
        self.process = subprocess.Popen([self.latency_fs, "--threads", "--foreground",
                                         "--delay-ms", str(self.delay_ms), self.backing,
                                         self.mount])
        deadline = time.monotonic() + 30
        while not os.path.ismount(self.mount):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"the latency file system did not mount at {self.mount}")
            time.sleep(0.05)
        return self.mount

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", self.mount], check=False)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def measure_share(build, work, latency_fs, n, runs, delay_ms, log, serial=True):
    """Each tool reads the dates of n photos on the latency file system."""
    backing = os.path.join(work, "share-backing")
    templates = os.path.join(work, "share-templates")
    photo_library.fill(backing, templates, photo_library.make_templates(templates), n)
    mount = os.path.join(work, "share")
    tools_ = share_tools(build, serial)
    results = {}
    for round_index in range(runs):
        for name, command, workers in rotated(tools_, round_index):
            env = dict(os.environ)
            env.pop("MURV_TEST_WORKERS", None)
            if workers:
                env["MURV_TEST_WORKERS"] = workers
            with LatencyMount(latency_fs, backing, mount, delay_ms) as folder:
                out_path = os.path.join(work, "stdout")
                timed = [TIME, "-f", "%M", "-o", os.path.join(work, "time")] + command(folder)
                with open(out_path, "wb") as out, open(os.path.join(work, "stderr"), "wb") as err:
                    start = time.perf_counter()
                    child = subprocess.Popen(timed, stdout=out, stderr=err, env=env)
                    _, status, usage = os.wait4(child.pid, 0)
                    wall = time.perf_counter() - start
            status = os.waitstatus_to_exitcode(status)
            with open(out_path, "rb") as out:
                lines = out.read().count(b"\n")
            # murv: a line a file, its heading and "Finished !"; exiftool at
            # least the modification date of each; the floor one line in all.
            expected = 1 if "floor" in name else n + 2
            if status != 0 or (lines < n if name == "exiftool" else lines != expected):
                raise SystemExit(f"{name} on the share: status {status}, {lines} lines "
                                 f"instead of {expected}")
            results.setdefault(name, []).append((wall, usage.ru_utime + usage.ru_stime))
            log(f"  share photos={n:,} round {round_index + 1}/{runs}  {name:38} "
                f"{wall * 1000:9.1f} ms wall {(usage.ru_utime + usage.ru_stime) * 1000:9.1f} ms cpu")
    remove_folder(backing)
    return results


def share_tables(results, n, runs, delay_ms):
    lines = [f"| photos | delay per call | runs | tool | median wall | per file | best wall "
             "| median CPU |", "|---:|---:|---:|---|---:|---:|---:|---:|"]
    for tool, _, _ in share_tools("", any(name in results for name in SHARE_SERIAL)):
        s = results[tool]
        wall = median(s, 0)
        lines.append(f"| {n:,} | {delay_ms} ms | {runs} | {tool} | {wall * 1000:.1f} ms | "
                     f"{wall / n * 1e6:.0f} µs | {best(s, 0) * 1000:.1f} ms | "
                     f"{median(s, 1) * 1000:.1f} ms |")
    lines += ["", "| ratio | median of the rounds' wall | of median walls | goal |",
              "|---|---:|---:|---:|"]
    for top, bottom, goal in (
            ("murv -n --date-source taken,modified", "header floor, 16 threads", "≤ 1.2"),
            ("exiftool", "murv -n --date-source taken,modified", "≥ 5"),
            ("murv -n -d", "stat floor, 16 threads", "≤ 1.2"),
            ("the same, one worker", "murv -n --date-source taken,modified", ""),
            ("murv -n -t", "stat floor, 16 threads", "")):
        if top not in results or bottom not in results:
            continue
        rounds = statistics.median(ratios([x[0] for x in results[top]],
                                          [x[0] for x in results[bottom]]))
        of_medians = median(results[top], 0) / median(results[bottom], 0)
        lines.append(f"| {top} / {bottom} | {rounds:.2f} | {of_medians:.2f} | {goal} |")
    return lines


def median(samples, index):
    return statistics.median(s[index] for s in samples)


def best(samples, index):
    return min(s[index] for s in samples)


def file_system(path):
    """The type of the file system that holds `path`, from /proc/mounts."""
    path, found, kind = os.path.realpath(path), "", "unknown"
    try:
        with open("/proc/mounts") as mounts:
            for line in mounts:
                point, fs_type = line.split()[1:3]
                inside = path == point or path.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(found):
                    found, kind = point, fs_type
    except OSError:
        pass
    return kind


def machine(work):
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as info:
            memory = int(info.readline().split()[1]) / 1024 / 1024
    except OSError:
        memory = 0
    debian = ""
    if os.path.exists("/etc/debian_version"):
        with open("/etc/debian_version") as version:
            debian = f", Debian {version.read().strip()}"
    fs = file_system(work)
    compiler = subprocess.run(["c++", "--version"], capture_output=True,
                              text=True).stdout.splitlines()[0]
    return (f"{cpu}, {os.cpu_count()} cores, {memory:.0f} GiB RAM; Linux "
            f"{platform.release()}{debian}; file system {fs}; {compiler}; "
            f"Python {platform.python_version()}")


def ratios(top, bottom):
    """Each round's ratio of `top` to `bottom`, in round order."""
    return [a / b for a, b in zip(top, bottom)]


def comparisons(samples):
    """Per column of the ratio tables, its ratios; `samples(tool)` gives the
    figures to compare, one per round (or one in all)."""
    slowest = [max(t) for t in zip(samples("murv -t"), samples("murv -a"), samples("murv -d"))]
    return [ratios(samples("murv -t"), samples("floor")),
            ratios(samples("murv -a"), samples("floor -a")),
            ratios(samples("murv -d"), samples("floor -d")),
            ratios(samples("murv -t"), samples("murv -t, no journal")),
            ratios(samples("python"), slowest),
            ratios(samples(UNDO), samples("murv -t"))]


def tables(results, sizes, runs_for):
    """The measured section of results.md, as Markdown lines."""
    tool_names = [t for t, _ in tools("")] + [UNDO]
    lines = ["| N | runs | tool | median wall | per file | best wall | median CPU | peak RSS |",
             "|---:|---:|---|---:|---:|---:|---:|---:|"]
    for n in sizes:
        for tool in tool_names:
            s = results[(tool, n)]
            wall = median(s, 0)
            lines.append(f"| {n:,} | {runs_for(n)} | {tool} | {wall * 1000:.1f} ms | "
                         f"{wall / n * 1e6:.2f} µs | {best(s, 0) * 1000:.1f} ms | "
                         f"{median(s, 1) * 1000:.1f} ms | "
                         f"{median(s, 2) / 1024:.1f} MiB |")
    header = ["| N | murv -t / floor (≤ 1.05) | murv -a / floor -a (≤ 1.05) "
              "| murv -d / floor -d (≤ 1.05) | journal: murv -t / no journal "
              "| python / slowest murv (> 1) | undo / its sort (≤ 1.05) |",
              "|---:|---:|---:|---:|---:|---:|---:|"]
    for measure_name, index in (("wall time", 0), ("CPU time (user + system)", 1)):
        lines += ["", f"Median of the rounds' own ratios of {measure_name}, each program "
                  "beside what it is compared with (goal in brackets):", ""] + header
        for n in sizes:
            rounds = comparisons(lambda tool: [s[index] for s in results[(tool, n)]])
            lines.append(f"| {n:,} | " + " | ".join(
                f"{statistics.median(r):.2f}" for r in rounds) + " |")
    for measure_name, index, pick in (("median wall time", 0, median),
                                      ("median CPU time (user + system)", 1, median),
                                      ("best wall time", 0, best)):
        lines += ["", f"Ratios of {measure_name} (goal in brackets):", ""] + header
        for n in sizes:
            picked = comparisons(lambda tool: [pick(results[(tool, n)], index)])
            lines.append(f"| {n:,} | " + " | ".join(f"{r[0]:.2f}" for r in picked) + " |")
    lines += ["", "Peak resident memory, murv over floor, -a and -d over their floor forms, "
              "and the undo over the sort it takes back "
              "(goal at N = 100,000 and 1,000,000: ≤ 1.5):", "",
              "| N | murv -t | murv -a | murv -d | undo / its sort |",
              "|---:|---:|---:|---:|---:|"]
    for n in sizes:
        rss = {t: median(results[(t, n)], 2) for t in tool_names}
        undo = statistics.median(ratios([s[2] for s in results[(UNDO, n)]],
                                        [s[2] for s in results[("murv -t", n)]]))
        lines.append(f"| {n:,} | {rss['murv -t'] / rss['floor']:.2f} | "
                     f"{rss['murv -a'] / rss['floor -a']:.2f} | "
                     f"{rss['murv -d'] / rss['floor -d']:.2f} | {undo:.2f} |")
    if len(sizes) > 1:
        first, last = sizes[0], sizes[-1]
        lines += ["", f"Cost per file at N = {last:,} over the cost at N = {first:,} "
                  "(goal for murv: ≤ 1.2):", ""]
        lines += ["| tool | ratio |", "|---|---:|"]
        for tool in tool_names:
            per_first = median(results[(tool, first)], 0) / first
            per_last = median(results[(tool, last)], 0) / last
            lines.append(f"| {tool} | {per_last / per_first:.2f} |")
    return lines


def micro_table(build):
    program = os.path.join(build, "bench", "murv_micro_bench")
    if not os.path.exists(program):
        return ["The micro benchmark was not built (Google Benchmark is missing)."]
    report = subprocess.run([program, "--benchmark_repetitions=5",
                             "--benchmark_report_aggregates_only=true",
                             "--benchmark_format=csv"],
                            capture_output=True, text=True, check=True).stdout
    lines = ["| function | median time per call |", "|---|---:|"]
    for row in report.splitlines():
        fields = row.split(",")
        if fields and fields[0].endswith('_median"'):
            name = fields[0].strip('"')[: -len("_median")]
            lines.append(f"| {name} | {float(fields[3]):.1f} ns |")
    return lines


def write_results(section, begin=BEGIN, end=END):
    block = "\n".join([begin] + section + [end])
    text = f"# Benchmark results\n\n{block}\n"
    if os.path.exists(RESULTS):
        with open(RESULTS, encoding="utf-8") as old:
            text = old.read()
        start, stop = text.find(begin), text.find(end)
        if start < 0 or stop < 0:
            raise SystemExit(f"{RESULTS}: the markers {begin} and {end} are missing")
        text = text[:start] + block + text[stop + len(end):]
    with open(RESULTS, "w", encoding="utf-8") as out:
        out.write(text)


def build_programs(build, werror):
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DMURV_BUILD_BENCH=ON", "-DMURV_BUILD_TESTS=OFF",
                    f"-DMURV_WERROR={'ON' if werror else 'OFF'}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2"], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--large", action="store_true", help="add N = 1,000,000")
    parser.add_argument("--smoke", action="store_true",
                        help="N = 300, one run, no results.md: checks that everything runs")
    parser.add_argument("--runs", type=int, default=7, help="runs per tool and N (default 7)")
    parser.add_argument("--large-runs", type=int,
                        help="runs at N = 1,000,000 (default 3; 1 with --tree)")
    parser.add_argument("--sizes", help="comma-separated N values instead of the defaults")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--work-dir", help="where the folders are made (default: a new "
                        "folder in the temporary folder)")
    parser.add_argument("--no-micro", action="store_true", help="skip the micro benchmark")
    parser.add_argument("--no-write", action="store_true", help="print only")
    parser.add_argument("--photos", action="store_true",
                        help="only the photo benchmark (date taken against exiftool)")
    parser.add_argument("--photo-runs", type=int, default=7, help="runs per photo tool")
    parser.add_argument("--share", action="store_true",
                        help="only the share benchmark (dates read on the latency file system)")
    parser.add_argument("--share-photos", type=int, default=PHOTOS,
                        help="photos of the share benchmark (default 10,000)")
    parser.add_argument("--share-runs", type=int, default=5, help="runs per share tool")
    parser.add_argument("--share-parallel-only", action="store_true",
                        help="leave out the share's rows that read one file at a time")
    parser.add_argument("--latency-fs", default=LATENCY_FS,
                        help="the latency file system (default bench/latencyfs.py)")
    parser.add_argument("--share-delay-ms", type=float, default=1,
                        help="delay of each call of the latency file system (default 1 ms)")
    parser.add_argument("--tree", action="store_true",
                        help="only the tree benchmark: murv -r -t against the tree floor "
                        "(bench/floor_tree.cpp) and a find + mv -n loop")
    parser.add_argument("--tree-runs", type=int, default=5,
                        help="rounds of the tree benchmark (default 5)")
    parser.add_argument("--find-limit", type=int, default=FIND_LIMIT,
                        help="the find + mv -n loop runs only up to this many files "
                        "(default 10,000)")
    args = parser.parse_args()

    photos = PHOTOS
    if args.smoke:
        sizes, args.runs, args.no_write = [300], 1, True
        photos, args.photo_runs = 50, 1
        args.share_photos, args.share_runs = 50, 1
    elif args.sizes:
        sizes = [int(s) for s in args.sizes.split(",")]
    else:
        sizes = [10_000, 100_000] + ([1_000_000] if args.large else [])

    if args.large_runs is None:
        args.large_runs = 1 if args.tree else 3

    def runs_for(n):
        if n >= 1_000_000:
            return args.large_runs
        return args.tree_runs if args.tree and not args.smoke else args.runs

    if not os.access(TIME, os.X_OK):
        raise SystemExit(f"{TIME} is missing: install the Debian package time")
    build = os.path.abspath(args.build_dir)
    build_programs(build, werror=args.smoke)
    work = tempfile.mkdtemp(prefix="murv-bench-", dir=args.work_dir)
    # murv's journals go beside the folders, never into the user's own.
    os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
    os.makedirs(os.environ["XDG_STATE_HOME"])
    # Inodes and folder blocks for the folders of the largest group, with room to spare.
    needed = max(sizes) * 4096 * 2 * max(len(group) for group in GROUPS)
    if shutil.disk_usage(work).free < needed:
        raise SystemExit(f"not enough free space in {work} for N = {max(sizes):,}")
    started = datetime.datetime.now().astimezone()
    load_before = os.getloadavg()[0]
    log = lambda line: print(line, flush=True)  # noqa: E731
    problem = None
    if args.share or args.smoke:
        problem = share_problem(os.path.abspath(args.latency_fs))
        if problem and args.share:
            raise SystemExit(f"the share benchmark cannot run: {problem}")
        if problem:
            log(f"share benchmark skipped: {problem}")
    try:
        if args.tree or args.smoke:
            tree_results, tree_loads = measure_tree(build, work, sizes, runs_for,
                                                    args.find_limit, log)
        if args.share:
            share_results = measure_share(build, work, os.path.abspath(args.latency_fs),
                                          args.share_photos, args.share_runs,
                                          args.share_delay_ms, log,
                                          not args.share_parallel_only)
        elif not args.tree:
            if not args.photos:
                results = measure(build, work, sizes, runs_for, log)
            photo_results, photo_details = measure_photos(build, work, photos, args.photo_runs,
                                                          log)
            if args.smoke and not problem:
                measure_share(build, work, os.path.abspath(args.latency_fs), args.share_photos,
                              args.share_runs, args.share_delay_ms, log)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.tree:
        tree_section = [f"Measured {started:%Y-%m-%d %H:%M %Z} with `bench/run.py --tree"
                        f"{' --large' if args.large else ''}` on: {machine(work)}. Load "
                        f"average (1 minute) {load_before:.1f} at the start, "
                        f"{os.getloadavg()[0]:.1f} at the end.", ""]
        tree_section += tree_tables(tree_results, tree_loads, sizes, runs_for)
        print("\n".join(tree_section))
        if not args.no_write:
            write_results(tree_section, TREE_BEGIN, TREE_END)
        return

    if args.share:
        share_section = [f"Measured {started:%Y-%m-%d %H:%M %Z} with `bench/run.py --share"
                         f"` on: {machine(work)}. Load average (1 minute) {load_before:.1f} at "
                         f"the start, {os.getloadavg()[0]:.1f} at the end.", ""]
        share_section += share_tables(share_results, args.share_photos, args.share_runs,
                                      args.share_delay_ms)
        print("\n".join(share_section))
        if not args.no_write:
            write_results(share_section, SHARE_BEGIN, SHARE_END)
        return

    photo_section = [f"Measured {started:%Y-%m-%d %H:%M %Z} with `bench/run.py` on: "
                     f"{machine(work)}. Load average (1 minute) {load_before:.1f} at the start, "
                     f"{os.getloadavg()[0]:.1f} at the end.", ""]
    photo_section += photo_tables(photo_results, photo_details, photos, args.photo_runs)
    print("\n".join(photo_section))
    if not args.no_write:
        write_results(photo_section, PHOTO_BEGIN, PHOTO_END)
    if args.photos:
        return

    section = [f"Measured {started:%Y-%m-%d %H:%M %Z} with `bench/run.py"
               f"{' --large' if args.large else ''}` on: {machine(work)}. Load average "
               f"(1 minute) {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end.",
               ""]
    section += tables(results, sizes, runs_for)
    micro = os.path.join(build, "bench", "murv_micro_bench")
    if args.smoke and os.path.exists(micro):
        # Runs every micro benchmark once, briefly, so a broken one shows.
        subprocess.run([micro, "--benchmark_min_time=0.001"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elif not args.no_micro:
        section += ["", "Per-entry text work (`murv_micro_bench`, median of 5 repetitions):", ""]
        section += micro_table(build)
    print("\n".join(section))
    if not args.no_write:
        write_results(section)
        print(f"\nwritten to {os.path.relpath(RESULTS)}")


if __name__ == "__main__":
    main()
