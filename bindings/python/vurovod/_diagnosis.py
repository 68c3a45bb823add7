# SPDX-License-Identifier: Apache-2.0
"""What is wrong with a port that gave no reply at once, from what the system
shows of the device: its file, its permissions, the processes that have it
open and the one that holds its lock. The device itself is never opened, so
the line is not touched."""

import os
import stat
import sys
from typing import Dict, List, Optional, Set, Tuple

# The kernel's pseudo-terminal slaves; a process with the master of one is the
# far end of that line (the reader, or what stands in for it), not a rival.
_PTY_SLAVE_MAJORS = range(136, 144)

# The port of each call of this process's Readers that is under way, one entry
# a call: a lock this process holds on a port is such a call's, or else one the
# program took itself. Appending and removing are single steps under the
# interpreter lock, and cost a call next to nothing.
CALLS_UNDER_WAY: List[bytes] = []
if hasattr(os, "register_at_fork"):
    # A child has none of its parent's threads, nor their calls.
    os.register_at_fork(after_in_child=CALLS_UNDER_WAY.clear)


def port_problem(port: bytes) -> Optional[str]:
    """Why the port cannot be used, or None when nothing can be seen that is
    wrong with it (as for a reader that does not answer)."""
    if sys.platform == "win32":
        return None
    name = os.fsdecode(port)
    if "://" in name:
        # A network serial server's name: nothing of it can be looked at here.
        return None
    try:
        info = os.stat(port)
    except (FileNotFoundError, NotADirectoryError):
        return f"no such device: {name}"
    except OSError as error:
        return f"cannot use {name}: {error.strerror}"
    if not stat.S_ISCHR(info.st_mode):
        return f"{name} is not a serial device but {_kind(info.st_mode)}"
    if info.st_rdev == os.makedev(5, 2):
        # Opening it makes a new pseudo-terminal; every program that made one has it open.
        return (f"{name} is the pseudo-terminal multiplexer, not a port: a pseudo-terminal's "
                'port is its /dev/pts/N (vurovod-sim says "reader ready on PATH")')
    if not _is_terminal(info.st_rdev):
        return f"{name} is not a serial device but a character device that is not a terminal"
    if not os.access(port, os.R_OK | os.W_OK, effective_ids=os.access in os.supports_effective_ids):
        return _permission_problem(name, info)
    return _use_problem(name, info)


def _kind(mode: int) -> str:
    for test, kind in ((stat.S_ISREG, "a regular file"), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                       (stat.S_ISBLK, "a block device")):
        if test(mode):
            return kind
    return "not a device"


def _read(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def _is_terminal(device: int) -> bool:
    """Whether a tty driver serves the device number; True where the kernel
    does not say."""
    drivers = _read("/proc/tty/drivers")
    if not drivers:
        return True
    major, minor = os.major(device), os.minor(device)
    for line in drivers.splitlines():
        fields = line.split()
        if len(fields) < 4 or not fields[-3].isdigit() or int(fields[-3]) != major:
            continue
        first, _, last = fields[-2].partition("-")
        if int(first) <= minor <= int(last or first):
            return True
    return False


def _made_by_its_owner(info: os.stat_result) -> bool:
    """A pseudo-terminal left to root or to the tty group (which may only
    write to it) is its maker's: joining a group opens nothing."""
    import grp

    if not 136 <= os.major(info.st_rdev) < 144:
        return False
    try:
        tty: Optional[int] = grp.getgrnam("tty").gr_gid
    except KeyError:
        tty = None
    return info.st_gid in (0, tty)


def _permission_problem(name: str, info: os.stat_result) -> str:
    gid = info.st_gid
    if _made_by_its_owner(info):
        import pwd

        try:
            owner = pwd.getpwuid(info.st_uid).pw_name
        except KeyError:
            owner = str(info.st_uid)
        return (f"permission denied on {name}; a pseudo-terminal is its maker's: it belongs to "
                f"{owner}; run this as {owner}, or start the program that makes it as yourself")
    if gid == 0:
        return (f"permission denied on {name}; only root may open it: a udev rule can give it "
                "to the dialout group")
    import grp

    try:
        group = grp.getgrgid(gid).gr_name
    except KeyError:
        group = str(gid)
    return (f"permission denied on {name}; its group is {group}: join it "
            f"(sudo usermod -aG {group} $USER) and log in again")


def _processes() -> List[str]:
    try:
        return sorted((entry for entry in os.listdir("/proc") if entry.isdigit()), key=int)
    except OSError:
        return []


def _lock_holders(info: os.stat_result, locks: Optional[List[str]] = None) -> List[int]:
    """The processes that locks, lines as /proc/locks has them (by default
    its own), name for a lock on the device's file."""
    wanted = (os.major(info.st_dev), os.minor(info.st_dev), info.st_ino)
    holders: List[int] = []
    for line in _read("/proc/locks").splitlines() if locks is None else locks:
        fields = line.split()
        # "1: FLOCK ADVISORY WRITE 1234 00:1e:3 0 EOF"; "->" marks a waiter.
        if len(fields) < 6 or fields[1] == "->":
            continue
        place = fields[5].split(":")
        try:
            pid = int(fields[4])
            where = (int(place[0], 16), int(place[1], 16), int(place[2]))
        except (ValueError, IndexError):
            continue
        if where == wanted and pid > 0 and pid not in holders:
            holders.append(pid)
    return holders


def _openers(info: os.stat_result) -> List[int]:
    """The processes with the device open, leaving out the far end of a
    pseudo-terminal. Processes of other users are hidden from non-root."""
    device = info.st_rdev
    far_end = os.major(device) in _PTY_SLAVE_MAJORS
    index = f"tty-index:\t{os.minor(device)}"
    openers: Set[int] = set()
    masters: Set[int] = set()
    for pid in _processes():
        folder = f"/proc/{pid}/fd"
        try:
            descriptors = os.listdir(folder)
        except OSError:
            continue
        for descriptor in descriptors:
            path = f"{folder}/{descriptor}"
            try:
                opened = os.stat(path)
                if far_end and os.readlink(path).endswith("ptmx") and index in _read(
                        f"/proc/{pid}/fdinfo/{descriptor}").splitlines():
                    masters.add(int(pid))
            except OSError:
                continue
            if stat.S_ISCHR(opened.st_mode) and opened.st_rdev == device:
                openers.add(int(pid))
    return sorted(openers - masters)


def _call_under_way(device: int) -> bool:
    """Whether a call of this process is under way on the device, by whatever
    name its Reader was given."""
    for port in list(CALLS_UNDER_WAY):
        try:
            if os.stat(port).st_rdev == device:
                return True
        except OSError:
            continue
    return False


def _own_descriptors(info: os.stat_result) -> List[int]:
    """This process's descriptors that hold a lock on the device's file: a
    descriptor's fdinfo lists the locks taken through it, each on a line
    "lock:" begins."""
    try:
        descriptors = sorted(int(name) for name in os.listdir("/proc/self/fdinfo")
                             if name.isdigit())
    except OSError:
        return []
    prefix = "lock:"
    return [descriptor for descriptor in descriptors if _lock_holders(info, [
        line[len(prefix):] for line in _read(f"/proc/self/fdinfo/{descriptor}").splitlines()
        if line.startswith(prefix)])]


def _held_here(name: str, info: os.stat_result) -> Tuple[str, str]:
    """What a lock of this process on the port is, a call under way or the
    program's own, and what to do about it alone."""
    pid = os.getpid()
    if _call_under_way(info.st_rdev):
        return f"{name} is in use in this process, pid {pid}: a call on it is under way", ""
    descriptors = ", ".join(str(descriptor) for descriptor in _own_descriptors(info))
    where = f" (descriptor {descriptors})" if descriptors else ""
    return (f"{name} is locked by this process itself, pid {pid}{where}, and no call on it is "
            "under way", ": release that lock and try again")


def _named(pids: List[int]) -> str:
    names: Dict[int, str] = {}
    for pid in pids:
        names[pid] = _read(f"/proc/{pid}/comm").strip() or "?"
        if pid == os.getpid():
            names[pid] += ", this process"
    return ", ".join(f"pid {pid} ({names[pid]})" for pid in pids)


def _use_problem(name: str, info: os.stat_result) -> Optional[str]:
    holders = _lock_holders(info)
    others = [pid for pid in _openers(info) if pid not in holders]
    if not holders and not others:
        return None
    if holders == [os.getpid()]:
        text, advice = _held_here(name, info)
        if not others:
            return text + advice
    elif holders:
        text = f"{name} is held by another program, {_named(holders)}"
    else:
        text = ""
    if others:
        # A program that reads the port takes the replies meant for this one.
        text += "; also open in " if holders else f"{name} is also open in "
        text += f"{_named(others)}; replies it reads are lost to this program"
    pronoun = "it" if len(holders) + len(others) == 1 else "them"
    return f"{text}{':' if others else ';'} close {pronoun} and try again"
