#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The shared library on real kernel serial drivers, in a QEMU guest.

Boots this machine's Debian kernel under QEMU (TCG: no KVM needed) with a
minimal initramfs made here: busybox, the USB modules, the guest host program
and the libraries it loads, the shared library of this build among them. The
guest has four serial lines, each joined to a vurovod-sim of its own on this
machine through the emulator's pseudo-terminal: a 16550A UART (ttyS1, the
kernel's 8250 driver), another whose receive FIFO the guest sets to interrupt
at every byte (ttyS2), QEMU's PCI serial card (8250_pci) and its emulated FTDI
adapter on an xHCI controller (ttyUSB0, ftdi_sio behind usbserial). The guest's console
carries commands in and results out; QEMU's trace shows what the drivers
programmed into the UARTs and the adapter; the QEMU monitor (QMP) pulls the
adapter out in the middle of a reply and plugs it back.

  qemu_test.py test  --guest PROGRAM --sim EMULATOR

runs the cases and fails on any difference; bench/qemu_drivers.py measures in
the same guest (run_in_guest). Without QEMU, a readable kernel image, its
modules or busybox the test reports itself skipped (exit 77); when CI is
"true" that is a failure.
"""
import argparse
import contextlib
import glob
import gzip
import json
import lzma
import os
import queue
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import threading
import time

SKIPPED = 77
QEMU = "qemu-system-x86_64"
# Needed as modules unless the kernel has them built in, in the order they load.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
UART = "/dev/ttyS1"
BYTEWISE = "/dev/ttyS2"
ADAPTER = "/dev/ttyUSB0"
PORTS = [UART, ADAPTER]
CASES = ["power-up", "settings", "select", "read-binary-253", "status-word-6a82",
         "hardware-flow-left", "stale-input", "reply-failure-checksum"]
# The emulators, one for each line of the guest.
LINES = ["uart", "bytewise", "pci", "adapter"]
# How long the reader stops in the middle of a reply: longer than one read
# attempt waits (2 s), far shorter than all of them.
PAUSE_SECONDS = 2.5
# What QEMU traces: the line settings a driver programs into a 16550's
# registers and the FTDI adapter's control requests; and a request on the
# monitor, after which every earlier line of the trace has been written.
TRACED = ["serial_update_parameters", "usb_serial_set_*", "qmp_enter_query_status"]
UART_SETTING = re.compile(r"serial_update_parameters baudrate=(\d+) parity='(.)' data=(\d+) "
                          r"stop=(\d+)")
ADAPTER_SETTINGS = {
    "baud": re.compile(r"usb_serial_set_baud dev \S+ baud rate (\d+)"),
    "data": re.compile(r"usb_serial_set_data dev \S+ parity (.), data bits (\d+), "
                       r"stop bits (\d+)"),
    "flow": re.compile(r"usb_serial_set_flow_control dev \S+ flow control (\d+)"),
}
# Every wait is bounded, generously for a busy machine; CTest's bound ends a
# run that drags on as a whole.
BOOT_SECONDS = 120
STEP_SECONDS = 90


class Failure(Exception):
    pass


def skip(reason, needs_root=False):
    """Skips the test; in CI, where every package is there, that fails it.
    Not when it needs root: lacking root is the runner's, not the machine's,
    and CI runs the suite as root as well."""
    print("SKIPPED: " + reason, flush=True)
    sys.exit(1 if os.environ.get("CI") == "true" and not needs_root else SKIPPED)


def find_kernel():
    """The newest kernel image in /boot with its module tree, or a reason."""
    images = sorted(glob.glob("/boot/vmlinuz-*"), key=os.path.getmtime, reverse=True)
    if not images:
        return None, None, "no kernel image in /boot: apt-get install linux-image-amd64"
    for image in images:
        release = os.path.basename(image)[len("vmlinuz-"):]
        modules = "/lib/modules/" + release
        if os.path.isdir(modules) and os.access(image, os.R_OK):
            return image, modules, None
    if os.geteuid() != 0 and any(not os.access(image, os.R_OK) for image in images):
        skip(f"{images[0]} is readable by root only (as Debian installs it): run as root",
             needs_root=True)
    return None, None, f"{images[0]} is not readable here, or has no /lib/modules tree"


def module_name(path):
    """usb-common for .../usb-common.ko.xz; the kernel takes - and _ as one."""
    return os.path.basename(path).split(".ko")[0].replace("_", "-")


def module_files(tree):
    """(name, path) of each module to load, dependencies first; built-in ones left out."""
    builtin = set()
    builtin_list = os.path.join(tree, "modules.builtin")
    if os.path.exists(builtin_list):
        with open(builtin_list) as listing:
            builtin = {module_name(line.strip()) for line in listing}
    wanted = {module_name(name) for name in MODULES}
    found = {}
    for path in glob.glob(os.path.join(tree, "kernel", "**", "*.ko*"), recursive=True):
        if module_name(path) in wanted:
            found[module_name(path)] = path
    chosen = []
    for name in MODULES:
        if module_name(name) in builtin:
            continue
        if module_name(name) not in found:
            return None, f"module {name} is neither built in nor in {tree}"
        chosen.append((name, found[module_name(name)]))
    return chosen, None


def module_bytes(path):
    """busybox's insmod takes a plain module: unpack a compressed one."""
    with open(path, "rb") as module:
        data = module.read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".gz"):
        return gzip.decompress(data)
    if path.endswith(".zst"):
        raise Failure(f"cannot unpack {path}: zstd")
    return data


def shared_libraries(program):
    """The libraries the dynamic loader maps for program (none when static)."""
    run = subprocess.run(["ldd", program], capture_output=True, text=True)
    if run.returncode != 0:
        return []
    paths = []
    for line in run.stdout.splitlines():
        words = line.split()
        if "=>" in words:
            target = words[words.index("=>") + 1]
            if target.startswith("/"):
                paths.append(target)
        elif words and words[0].startswith("/"):
            paths.append(words[0])
    return paths


class Cpio:
    """An initramfs in the newc format, written without cpio or root."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1
        self.dirs = set()

    def _entry(self, name, mode, content=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 1, 0, len(content), 0, 0, rdev[0], rdev[1],
                  len(name) + 1, 0]
        self.inode += 1
        self.data += ("070701" + "".join("%08X" % f for f in fields)).encode()
        self.data += name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += content
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        name = name.strip("/")
        if not name or name in self.dirs:
            return
        self.directory(os.path.dirname(name))
        self.dirs.add(name)
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, content, mode=0o755):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFREG | mode, content)

    def symlink(self, name, target):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor):
        name = name.strip("/")
        self.directory(os.path.dirname(name))
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


INIT = """#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mkdir -p /root
for module in {modules}; do
    insmod /modules/$module.ko || echo "@@ FAIL: insmod $module"
done
# ftdi_sio names the adapter once the xHCI controller has found it.
tries=0
while [ ! -e {adapter} ] && [ $tries -lt 600 ]; do
    sleep 0.05
    tries=$((tries + 1))
done
echo "@@ booted $(cut -d' ' -f1 /proc/uptime)"
HOME=/root "{guest}"
echo "@@ exit $?"
poweroff -f
"""


def make_initramfs(path, guest, sim, modules):
    busybox = shutil.which("busybox") or "/bin/busybox"
    image = Cpio()
    for name in ["proc", "sys", "dev", "tmp", "root"]:
        image.directory(name)
    # The kernel opens the console for init before any file system is mounted.
    image.char_device("dev/console", 5, 1)
    with open(busybox, "rb") as program:
        image.file("bin/busybox", program.read())
    for applet in ["sh", "mount", "mkdir", "insmod", "sleep", "cut", "poweroff"]:
        image.symlink("bin/" + applet, "busybox")
    for name, module in modules:
        image.file(f"modules/{name}.ko", module_bytes(module), 0o644)
    # The programs at their own paths, with every library at the path the
    # loader found it here: the guest maps exactly what this build links.
    libraries = set()
    for program in [guest, sim, busybox]:
        libraries.update(shared_libraries(program))
    for library in sorted(libraries):
        with open(library, "rb") as content:
            image.file(library, content.read())
    for program in [guest, sim]:
        with open(program, "rb") as content:
            image.file(program, content.read())
    image.file("init", INIT.format(modules=" ".join(n for n, _ in modules), adapter=ADAPTER,
                                   guest=guest).encode())
    with open(path, "wb") as out:
        out.write(image.finish())


class Lines:
    """The lines a stream gives, read by a thread (and shown, after a prefix,
    as they come), waited for with a bound."""

    def __init__(self, stream, echo):
        self.queue = queue.Queue()
        self.seen = []
        self.grown = threading.Condition()
        threading.Thread(target=self._read, args=(stream, echo), daemon=True).start()

    def _read(self, stream, echo):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            print(echo + line, flush=True)
            with self.grown:
                self.seen.append(line)
                self.grown.notify_all()
            self.queue.put(line)
        self.queue.put(None)

    def count(self, wanted, how_many, seconds, what):
        """Waits until how_many lines seen so far satisfy wanted; Failure
        after seconds. Leaves the queue as it is."""
        deadline = time.monotonic() + seconds
        with self.grown:
            while sum(1 for line in self.seen if wanted(line)) < how_many:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"no {what} within {seconds} s")
                self.grown.wait(left)
            return list(self.seen)

    def until(self, wanted, seconds, what):
        """The first line from here on for which wanted(line) holds; Failure
        after seconds."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.queue.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise Failure(f"no {what} within {seconds} s")
            if line is None:
                raise Failure(f"the stream ended before {what}")
            if wanted(line):
                return line


class Emulator:
    """vurovod-sim on a pseudo-terminal, paced at 9600 baud, with its log."""

    def __init__(self, sim, work, name):
        self.sim, self.work = sim, work
        self.control = os.path.join(work, name + ".control")
        self.process = subprocess.Popen(
            [sim, "--baud", "9600", "--log", "--control", self.control],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.process.stdout, echo=name + ": ")
        self.log = Lines(self.process.stderr, echo=name + ": ")
        ready = self.out.until(lambda l: l.startswith("reader ready on "), 20, "emulator start")
        self.path = ready[len("reader ready on "):]

    def fault_next_reply(self, fault):
        with open(self.control, "w") as control:
            control.write(f"fault {fault}\n")
        self.log.until(lambda l: l == f"control: fault {fault}", STEP_SECONDS,
                       "the emulator taking the fault")

    def line_settings(self):
        """The pseudo-terminal as QEMU set it from what the guest's driver
        programmed: its speed and stop bits (a pseudo-terminal keeps itself at
        8 data bits without parity, so those two cannot be read here)."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            _, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        speeds = {termios.B9600: "9600", termios.B115200: "115200"}
        return (f"{speeds.get(ispeed, ispeed)}/{speeds.get(ospeed, ospeed)} baud, "
                f"{2 if cflag & termios.CSTOPB else 1} stop bit(s)")

    def drop_pending(self):
        """Bytes the reader sent while the adapter was out are lost, as on a real line."""
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            termios.tcflush(fd, termios.TCIFLUSH)
        finally:
            os.close(fd)

    @contextlib.contextmanager
    def held(self):
        """The reader stopped, the bytes on their way dropped; it goes on after."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            self.drop_pending()
            yield
        finally:
            self.process.send_signal(signal.SIGCONT)

    def pause(self, seconds):
        """The reader stops for seconds, then goes on where it was."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(seconds)  # the pause is the fault itself
        finally:
            self.process.send_signal(signal.SIGCONT)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Monitor:
    """The QEMU machine protocol on a Unix socket."""

    def __init__(self, path, qemu, seconds):
        deadline = time.monotonic() + seconds
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if qemu.poll() is not None:
                    raise Failure(f"QEMU ended with {qemu.returncode} before its monitor opened")
                if time.monotonic() > deadline:
                    raise Failure("QEMU's monitor did not open")
                time.sleep(0.05)  # QEMU makes the socket as it starts
        self.sock.settimeout(STEP_SECONDS)
        self.stream = self.sock.makefile("rb")
        self.events = []
        self._message()  # the greeting
        self.execute("qmp_capabilities")

    def _message(self):
        line = self.stream.readline()
        if not line:
            raise Failure("QEMU's monitor closed")
        return json.loads(line)

    def execute(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            message = self._message()
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise Failure(f"{command}: {message['error']}")
            elif "return" in message:
                return message["return"]

    def await_event(self, name, device):
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    self.events.remove(event)
                    return
            message = self._message()
            if "event" in message:
                self.events.append(message)


class Machine:
    """The guest, its console and its monitor."""

    def __init__(self, kernel, initramfs, work, lines):
        monitor = os.path.join(work, "qmp.sock")
        if os.path.exists(monitor):
            os.unlink(monitor)
        command = [
            QEMU, "-nodefaults", "-no-user-config", "-machine", "pc,accel=tcg",
            "-m", "256", "-smp", "1", "-display", "none", "-no-reboot",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", "console=ttyS0 loglevel=1 panic=-1 rdinit=/init",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-chardev", f"serial,id=uart,path={lines['uart']}", "-serial", "chardev:uart",
            "-chardev", f"serial,id=bytewise,path={lines['bytewise']}",
            "-serial", "chardev:bytewise",
            "-chardev", f"serial,id=pciline,path={lines['pci']}",
            "-device", "pci-serial,chardev=pciline",
            "-chardev", f"serial,id=adapterline,path={lines['adapter']}",
            "-device", "qemu-xhci,id=xhci",
            "-device", "usb-serial,id=adapter,bus=xhci.0,chardev=adapterline",
            "-qmp", f"unix:{monitor},server=on,wait=off",
        ]
        for event in TRACED:
            command += ["-trace", event]
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.console = Lines(self.process.stdout, echo="guest: ")
        self.errors = Lines(self.process.stderr, echo="qemu: ")
        self.monitor = Monitor(monitor, self.process, 60)
        self.syncs = 0

    def trace(self):
        """QEMU's trace up to now: a request on the monitor is traced after
        every line the guest's drivers caused before it."""
        self.syncs += 1
        self.monitor.execute("query-status")
        return self.errors.count(lambda l: "qmp_enter_query_status" in l, self.syncs,
                                 STEP_SECONDS, "trace of the monitor's request")

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def expect(self, prefix, seconds=STEP_SECONDS):
        return self.console.until(lambda l: l.startswith(prefix), seconds, repr(prefix))

    def result(self, name, port):
        """The verdict of one case: a Failure unless it is ok."""
        prefix = f"@@ case {name} {port} "
        line = self.console.until(lambda l: l.startswith(prefix) or l.startswith("@@ FAIL"),
                                  STEP_SECONDS, f"case {name} on {port}")
        if line != prefix + "ok":
            raise Failure(line)

    def stop(self):
        """Waits a little for a guest that is powering off, then ends QEMU."""
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def case(machine, name, port, failures):
    """One case's verdict, kept among failures when it is not ok."""
    try:
        machine.result(name, port)
        print(f"ok: {name} on {port}", flush=True)
    except Failure as failure:
        failures.append(str(failure))


def uart_programmed(port, trace, failures):
    """What the guest's 8250 driver programmed into a 16550 while the cases
    on port ran: the line left at 115200 7E2 by the earlier program, and
    last the library's 9600 8N1. QEMU names no UART in this trace; the other
    lines stay as they are meanwhile, and the cases end with a call."""
    settings = [m.groups() for m in map(UART_SETTING.search, trace) if m]
    if ("115200", "E", "7", "2") not in settings:
        failures.append(f"{port}: the UART was never set to 115200 7E2: {settings}")
    elif settings[-1] != ("9600", "N", "8", "1"):
        baud, parity, data, stop = settings[-1]
        failures.append(f"{port}: the UART was last set to {baud} {data}{parity}{stop}")


def adapter_programmed(port, trace, failures):
    """What ftdi_sio asked of the adapter while the cases on port ran: the
    earlier programs' settings (115200 7E2 with XON/XOFF, then RTS/CTS), and
    last the library's 9600 8N1 without flow control."""
    seen = {name: [m.groups() for m in map(pattern.search, trace) if m]
            for name, pattern in ADAPTER_SETTINGS.items()}
    # 115200 baud comes out of the adapter's divisor as 115384.
    wanted = {"baud": (("115384",), ("9600",)),
              "data": (("E", "7", "2"), ("N", "8", "1")),
              "flow": (("1",), ("0",))}
    for name, (before, last) in wanted.items():
        settings = seen[name]
        if before not in settings:
            failures.append(f"{port}: the adapter never got {name} {before}: {settings}")
        elif settings[-1] != last:
            failures.append(f"{port}: the adapter's {name} was last {settings[-1]}, not {last}")


def run_pause(machine, port, emulator, failures):
    """The reader stops in the middle of its longest reply. On a machine so
    busy that the reply has ended before the reader is stopped, the guest
    says "late" and the case runs again."""
    for _ in range(3):
        machine.send(f"pause {port} {int(PAUSE_SECONDS * 1000)}")
        machine.expect(f"@@ wait pause-during-reply {port}")
        machine.send("go")
        machine.expect("@@ reply flowing")
        emulator.pause(PAUSE_SECONDS)
        prefix = f"@@ case paused-mid-reply {port} "
        verdict = machine.expect(prefix)[len(prefix):]
        machine.expect("@@ done pause")
        if verdict == "ok":
            print(f"ok: paused-mid-reply on {port}", flush=True)
            return
        if verdict != "late":
            failures.append(prefix + verdict)
            return
    failures.append(f"{port}: the reader was never stopped before the end of its reply")


def run_port(machine, port, emulator, failures):
    """The cases every port passes, and what its driver programmed."""
    mark = len(machine.trace())
    machine.send(f"cases {port}")
    for name in CASES:
        if name == "reply-failure-checksum":
            machine.expect(f"@@ wait fault bad-check {port}")
            emulator.fault_next_reply("bad-check")
            machine.send("go")
        case(machine, name, port, failures)
    machine.expect("@@ done cases")
    trace = machine.trace()[mark:]
    if port == ADAPTER:
        adapter_programmed(port, trace, failures)
    else:
        uart_programmed(port, trace, failures)
    # What the guest's driver programmed reaches the other end of the line.
    settings = emulator.line_settings()
    if settings != "9600/9600 baud, 1 stop bit(s)":
        failures.append(f"{port}: the line behind it is at {settings}")


def run_removal(machine, emulators, failures):
    """The adapter pulled out in the middle of a reply, then plugged back."""
    adapter = emulators["adapter"]
    machine.send(f"removal {ADAPTER}")
    case(machine, "removal-setup", ADAPTER, failures)
    machine.expect(f"@@ wait remove-during-reply {ADAPTER}")
    # An endless-seeming reply (cut-short frames for seconds at 9600 baud):
    # the adapter goes while the guest is reading it, whatever the timing.
    adapter.fault_next_reply("restarts")
    machine.send("go")
    machine.expect("@@ reply flowing")
    # QEMU 7.2 can crash when a byte reaches its usb-serial from the line while
    # the device is being unplugged (usb_wakeup on a device already off its
    # bus): the reader holds still for that instant, and what it sent last is
    # dropped before it reaches QEMU. The guest is still waiting for the rest.
    with adapter.held():
        machine.monitor.execute("device_del", id="adapter")
        machine.monitor.await_event("DEVICE_DELETED", "adapter")
    for name in ["removed-mid-reply", "vanished-path"]:
        case(machine, name, ADAPTER, failures)
    machine.expect(f"@@ wait replug {ADAPTER}")
    # The adapter comes back on a line of its own to a fresh reader: the one
    # cut off goes with its line and the rest of its reply, which no adapter
    # plugged in later may see.
    machine.monitor.execute("chardev-remove", id="adapterline")
    adapter.stop()
    fresh = emulators["replugged"] = Emulator(adapter.sim, adapter.work, "replugged")
    machine.monitor.execute("chardev-add", id="replugline",
                            backend={"type": "serial", "data": {"device": fresh.path}})
    machine.monitor.execute("device_add", driver="usb-serial", id="adapter", bus="xhci.0",
                            chardev="replugline")
    machine.send("go")
    case(machine, "replugged", ADAPTER, failures)
    machine.expect("@@ done removal")


def run_cases(machine, emulators):
    """Every line's cases; the 16550 and the adapter also with a reader that
    pauses, and the adapter pulled out and put back. The failures of every
    case, also when a later step fails."""
    failures = []
    try:
        run_every_case(machine, emulators, failures)
    except (Failure, OSError) as failure:
        failure.found = failures
        raise
    return failures


def run_every_case(machine, emulators, failures):
    machine.send("find-pci")
    found = machine.expect("@@ pci-line ").split()[2]
    machine.expect("@@ done find-pci")
    ports = {"uart": UART, "bytewise": BYTEWISE, "pci": found, "adapter": ADAPTER}
    if found == "none":
        failures.append("no line of the PCI serial card")
        del ports["pci"]
    machine.send(f"receive-trigger {BYTEWISE} 1")
    case(machine, "receive-trigger", BYTEWISE, failures)
    machine.expect("@@ done receive-trigger")
    for name in ["uart", "adapter"]:
        run_pause(machine, ports[name], emulators[name], failures)
    for name, port in ports.items():
        run_port(machine, port, emulators[name], failures)
    run_removal(machine, emulators, failures)


def run_in_guest(guest, sim, steps, what):
    """Boots the guest with an emulator on each line and runs
    steps(machine, emulators), which returns its failures (a Failure it
    raises carries those found before it as found); what names the run.
    The exit status."""
    # The guest holds both programs at the paths they have here.
    guest, sim = os.path.abspath(guest), os.path.abspath(sim)

    if shutil.which(QEMU) is None:
        skip(f"{QEMU} is missing: apt-get install qemu-system-x86")
    if shutil.which("busybox") is None and not os.path.exists("/bin/busybox"):
        skip("busybox is missing: apt-get install busybox-static")
    kernel, tree, reason = find_kernel()
    if reason:
        skip(reason)
    modules, reason = module_files(tree)
    if reason:
        skip(reason)

    # The initramfs, the monitor's socket and the emulators' control FIFOs.
    work = tempfile.mkdtemp(prefix="vurovod-qemu-")
    emulators = {}
    machine = None
    failures = []
    started = time.monotonic()
    try:
        initramfs = os.path.join(work, "initramfs.cpio")
        make_initramfs(initramfs, guest, sim, modules)
        for name in LINES:
            emulators[name] = Emulator(sim, work, name)
        machine = Machine(kernel, initramfs, work,
                          {name: emulator.path for name, emulator in emulators.items()})
        booted = machine.expect("@@ booted", BOOT_SECONDS)
        machine.expect("@@ ready")
        boot = time.monotonic() - machine.started
        print(f"booted in {boot:.1f} s (guest uptime {booted.split()[2]} s)", flush=True)
        failures = steps(machine, emulators)
        machine.send("quit")
        machine.expect("@@ exit 0")
        failures += [l for l in machine.console.seen if l.startswith("@@ FAIL")]
    except (Failure, OSError) as failure:
        failures += getattr(failure, "found", [])
        failures.append(str(failure))
    finally:
        # QEMU holds the emulators' pseudo-terminals: it goes first.
        if machine is not None:
            machine.stop()
        for emulator in emulators.values():
            emulator.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{what} took {time.monotonic() - started:.1f} s", flush=True)
    for failure in failures:
        print("FAIL: " + failure, flush=True)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["test"])
    parser.add_argument("--guest", required=True)
    parser.add_argument("--sim", required=True)
    args = parser.parse_args()
    return run_in_guest(args.guest, args.sim, run_cases, args.mode)


if __name__ == "__main__":
    sys.exit(main())
