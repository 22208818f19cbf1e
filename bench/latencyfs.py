#!/usr/bin/python3
"""latencyfs: a passthrough FUSE file system that adds a fixed delay.

Mounts a view of BACKING at MOUNTPOINT. Every operation is passed to the
backing folder after a fixed delay (--delay-ms, default 0), so that a
program can be measured on a file system as slow as a network share, or
tested on one that behaves like the FUSE file systems users meet.

Like many user-space file systems built on libfuse's high-level interface
without the use_ino option, it hands out inode numbers of its own: a
listing's d_ino is not the st_ino that stat gives, and neither is the
backing file's inode. It keeps no birth time and gives no generation
number.

Usage:
    latencyfs.py [--delay-ms N] [--foreground] BACKING MOUNTPOINT

Stop it with: fusermount3 -u MOUNTPOINT (or umount as root).
Needs python3-fusepy and fuse3 (Debian 12), and /dev/fuse.
"""

import argparse
import errno
import os
import sys
import time

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's name
except ImportError:  # pragma: no cover - upstream's name
    from fuse import FUSE, FuseOSError, Operations


class LatencyFS(Operations):
    """Passes every operation to the backing folder after a delay."""

    def __init__(self, backing, delay_ms):
        self.backing = os.path.realpath(backing)
        self.delay = delay_ms / 1000.0

    def __call__(self, operation, *args):
        if self.delay > 0:
            time.sleep(self.delay)
        if not hasattr(self, operation):
            raise FuseOSError(errno.ENOSYS)
        try:
            return getattr(self, operation)(*args)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO)

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    # Files and folders.

    def access(self, path, mode):
        if not os.access(self._path(path), mode, follow_symlinks=False):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        status = os.lstat(self._path(path))
        # st_ino is left to libfuse, which ignores it without use_ino.
        keys = ("st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
                "st_atime", "st_mtime", "st_ctime")
        result = {key: getattr(status, key) for key in keys}
        result.update(st_atime=status.st_atime_ns / 1e9,
                      st_mtime=status.st_mtime_ns / 1e9,
                      st_ctime=status.st_ctime_ns / 1e9)
        return result

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def statfs(self, path):
        status = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(status, key) for key in keys}

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)

    def unlink(self, path):
        os.unlink(self._path(path))

    def symlink(self, target, source):
        os.symlink(source, self._path(target))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    # File contents.

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self._path(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)


def main(argv):
    parser = argparse.ArgumentParser(
        description="A passthrough FUSE file system that delays every operation.")
    parser.add_argument("backing", help="the folder whose contents are shown")
    parser.add_argument("mountpoint", help="where they are shown")
    parser.add_argument("--delay-ms", type=float, default=0.0,
                        help="delay added to each operation, in milliseconds (default 0)")
    parser.add_argument("--foreground", action="store_true",
                        help="stay in the foreground until unmounted")
    parser.add_argument("--threads", action="store_true",
                        help="serve several calls at once, as a network share does")
    options = parser.parse_args(argv)
    if options.delay_ms < 0:
        parser.error("--delay-ms cannot be negative")
    if not os.path.isdir(options.backing):
        parser.error(options.backing + " is no folder")
    # One thread, the default, keeps the delay per operation exact; a share
    # answers several calls at once (--threads). default_permissions lets
    # the kernel check modes as on the backing file system.
    FUSE(LatencyFS(options.backing, options.delay_ms), options.mountpoint,
         foreground=options.foreground, nothreads=not options.threads,
         default_permissions=True,
         fsname="latencyfs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
