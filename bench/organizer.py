#!/usr/bin/env python3
"""Sorts a folder's files into subfolders by extension, the way a user's own
script usually does it. The benchmark compares murv with this.

Usage: organizer.py FOLDER
"""
import os
import sys


def main():
    folder = sys.argv[1]
    for entry in os.scandir(folder):
        if not entry.is_file():
            continue
        extension = os.path.splitext(entry.name)[1][1:] or "noExt"
        subfolder = os.path.join(folder, extension)
        os.makedirs(subfolder, exist_ok=True)
        target = os.path.join(subfolder, entry.name)
        if os.path.exists(target):
            print(f"file: {entry.name} not moved: File exists", file=sys.stderr)
            continue
        os.rename(entry.path, target)
        print(f"file: {entry.name} moved to: {subfolder}/")
    print("Finished !")


if __name__ == "__main__":
    main()
