#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows build of vurovod, cross-built with MinGW-w64 and run under Wine.

  wine_test.py build --source DIR --binary DIR   cross-builds x86_64 and i686
  wine_test.py exports --binary DIR              reads both DLLs' export tables
  wine_test.py msvc --binary DIR                 links a Visual C++-style caller
                                                 against each vurovod.lib
  wine_test.py package --binary DIR --cpack PATH makes and lists both zips
  wine_test.py relocated --source DIR --binary DIR --cmake PATH
                                                 builds a host from each zip,
                                                 unpacked and moved elsewhere,
                                                 through pkg-config and CMake
  wine_test.py wheels --binary DIR --cmake PATH  builds and reads both Python
                                                 wheels (win_amd64, win32)
  wine_test.py run --binary DIR --sim PATH --arch ARCH --version VERSION
                                                 runs the test host and the
                                                 client under Wine: x86_64 with
                                                 wine64, i686 with the 32-bit
                                                 loader

A step whose tools are missing says which packages bring them and reports
itself skipped (exit 77); when CI is "true" a missing tool fails the step.
"""

import argparse
import base64
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

# The test kit is imported from the source tree: no bytecode cache there.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from vurovod_testkit import (  # noqa: E402
    CLOSING, OPENING, Emulator, ScriptedReader, frame, listening)

SKIPPED = 77
EXPORTS = ["vuroVodCommunication", "vuroVodPowerDown", "vuroVodPowerUp", "zelkGetErrorInfo"]
# The system's own DLLs; anything else (libgcc, libstdc++, winpthread) would
# have to be shipped beside the binaries.
# Winsock (ws2_32, a part of every Windows) carries the network ports.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll"}
# The client reads the serial ports from the registry, which advapi32 (a part
# of every Windows) reaches; the library needs no more than the above.
CLIENT_SYSTEM_DLLS = SYSTEM_DLLS | {"advapi32.dll"}
ARCHES = {"x86_64": "g++-mingw-w64-x86-64", "i686": "g++-mingw-w64-i686"}
# The Wine loader of each architecture (Debian keeps both out of PATH), its
# package, and the kind of prefix it runs in.
WINE = {"x86_64": ("wine64", "wine64", "/usr/lib/wine/wine64", "win64"),
        "i686": ("wine", "wine32:i386", "/usr/lib/wine/wine", "win32")}
# The zips' names and what each must hold, below its top folder.
ZIP_NAMES = {"x86_64": "win64", "i686": "win32"}
ZIP_FILES = ["README.txt", "LICENSE.txt", "bin/vurovod.dll", "bin/vurovod.exe", "include/vurovod.h",
             "lib/libvurovod.dll.a", "lib/vurovod.def", "lib/vurovod.lib"]
HERE = Path(__file__).resolve().parent
CRLF = b"\r\n"


def fail(message):
    print(f"FAILED: {message}", flush=True)
    sys.exit(1)


def fail_on(problems, where):
    """Prints every problem, then fails when there was one."""
    for problem in problems:
        print(problem)
    if problems:
        fail(f"{len(problems)} problem(s) {where}")


def require(tools):
    """Finds each (program, package) pair on PATH, or at the path a third
    element gives; skips or fails when one is missing."""
    found, missing = {}, []
    for program, package, *where in tools:
        path = shutil.which(where[0] if where else program)
        if path is None:
            missing.append((program, package))
        found[program] = path
    if missing:
        names = ", ".join(program for program, _ in missing)
        packages = " ".join(sorted({package for _, package in missing}))
        message = f"the Windows tests need {names}: apt-get install {packages}"
        if ":i386" in packages:
            message += " (after dpkg --add-architecture i386 && apt-get update)"
        if os.environ.get("CI") == "true":
            fail(message)
        print(f"SKIPPED: {message}", flush=True)
        sys.exit(SKIPPED)
    return found


def compilers():
    return [(f"{arch}-w64-mingw32-g++", package) for arch, package in ARCHES.items()]


def objdumps():
    return [(f"{arch}-w64-mingw32-objdump", package) for arch, package in ARCHES.items()]


def run_step(command, **kwargs):
    print("+", " ".join(str(part) for part in command), flush=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, **kwargs)
    if result.returncode != 0:
        print(result.stdout)
        fail(f"{Path(command[0]).name} exited with {result.returncode}")
    return result.stdout


def build_dirs(binary, arch):
    return binary / arch / "vurovod", binary / arch / "host"


# ---------------------------------------------------------------- build

def build(args):
    require(compilers())
    source, binary = Path(args.source).resolve(), Path(args.binary).resolve()
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(max(2, min(6, os.cpu_count() or 2)))
    # The host build's compilers and flags are not the cross build's.
    env = {name: value for name, value in os.environ.items()
           if name not in ("CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")}
    for arch in ARCHES:
        toolchain = source / "cmake" / f"toolchain-mingw-{arch}.cmake"
        library, host = build_dirs(binary, arch)
        configure = [args.cmake, "-G", args.generator, "--toolchain", toolchain,
                     "-DCMAKE_BUILD_TYPE=Release"]
        run_step([*configure, "-S", source, "-B", library, "-DVUROVOD_WERROR=ON"], env=env)
        run_step([args.cmake, "--build", library, "-j", jobs], env=env)
        run_step([*configure, "-S", source / "tests" / "wine" / "host", "-B", host,
                  f"-DVUROVOD_INCLUDE_DIR={source / 'include'}",
                  f"-DVUROVOD_IMPORT_LIBRARY={library / 'src' / 'libvurovod.dll.a'}"], env=env)
        run_step([args.cmake, "--build", host, "-j", jobs], env=env)
    print("cross-built:", ", ".join(ARCHES))


# ---------------------------------------------------------------- exports

def pe_tables(objdump, path):
    """The export names and the imports (DLL name to the names taken from it)."""
    if not path.exists():
        fail(f"{path} was not built")
    text = run_step([objdump, "-p", path])
    exports, imports, dll = [], {}, None
    section = None
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("[Ordinal/Name Pointer] Table"):
            section = "exports"
        elif stripped.startswith("DLL Name:"):
            dll = stripped.split(":", 1)[1].strip().lower()
            imports[dll] = []
            section = "imports"
        elif not stripped:
            section = None
        elif section == "exports" and stripped.startswith("["):
            exports.append(stripped.split("]", 1)[1].strip())
        elif section == "imports" and dll and stripped[0].isalnum() and len(stripped.split()) == 3:
            imports[dll].append(stripped.split()[2])
    return exports, imports


def exports(args):
    tools = require(objdumps())
    binary = Path(args.binary).resolve()
    problems = []
    for arch in ARCHES:
        objdump = tools[f"{arch}-w64-mingw32-objdump"]
        library, host = build_dirs(binary, arch)
        names, imports = pe_tables(objdump, library / "src" / "vurovod.dll")
        print(f"{arch} vurovod.dll exports: {' '.join(names)}")
        if sorted(names) != EXPORTS:
            problems.append(f"{arch} vurovod.dll exports {names}, expected {EXPORTS}")
        others = set(imports) - SYSTEM_DLLS
        if others:
            problems.append(f"{arch} vurovod.dll needs {sorted(others)} beside it")
        # A caller linked against the import library binds the plain names.
        _, imports = pe_tables(objdump, host / "vurovod-link-check.exe")
        bound = sorted(imports.get("vurovod.dll", []))
        print(f"{arch} import library binds: {' '.join(bound)}")
        if bound != EXPORTS:
            problems.append(f"{arch} import library binds {bound}, expected {EXPORTS}")
        client = library / "tools" / "client" / "vurovod.exe"
        if client.exists():
            _, imports = pe_tables(objdump, client)
            others = set(imports) - CLIENT_SYSTEM_DLLS - {"vurovod.dll"}
            if others:
                problems.append(f"{arch} vurovod.exe needs {sorted(others)} beside it")
    fail_on(problems, "in the export and import tables")
    print("export tables: exactly the four plain names on", ", ".join(ARCHES))


# ---------------------------------------------------------------- vurovod.lib

def msvc(args):
    """Compiles link_check.cpp as Visual C++ does (clang in its MSVC mode:
    32-bit stdcall references _vuroVodPowerUp@16) and links it with lld-link,
    Microsoft's linker's stand-in, against vurovod.lib alone. The 32-bit link
    uses /SAFESEH, as Visual Studio's projects do."""
    tools = require([("clang++", "clang"), ("lld-link", "lld"), *objdumps()])
    binary = Path(args.binary).resolve()
    problems = []
    for arch in ARCHES:
        library, _ = build_dirs(binary, arch)
        import_library = library / "src" / "vurovod.lib"
        if not import_library.exists():
            fail(f"{import_library} was not built")
        work = binary / arch / "msvc"
        work.mkdir(parents=True, exist_ok=True)
        obj, exe = work / "link_check.obj", work / "vurovod-link-check.exe"
        # No C runtime: the program is only linked and its imports read.
        run_step([tools["clang++"], f"--target={arch}-pc-windows-msvc", "-ffreestanding",
                  "-std=c++17", "-Wall", "-Wextra", "-Werror", f"-I{HERE.parents[1] / 'include'}",
                  "-c", HERE / "host" / "link_check.cpp", "-o", obj])
        safeseh = ["/safeseh"] if arch == "i686" else []
        run_step([tools["lld-link"], "/nologo", "/subsystem:console", "/entry:main",
                  "/nodefaultlib", *safeseh, obj, import_library, f"/out:{exe}"])
        _, imports = pe_tables(tools[f"{arch}-w64-mingw32-objdump"], exe)
        bound = sorted(imports.get("vurovod.dll", []))
        print(f"{arch} vurovod.lib binds: {' '.join(bound)}")
        if bound != EXPORTS:
            problems.append(f"{arch} vurovod.lib binds {bound}, expected {EXPORTS}")
    fail_on(problems, "with vurovod.lib")
    print("vurovod.lib: a Visual C++-style caller links and binds the four plain names on",
          ", ".join(ARCHES))


# ---------------------------------------------------------------- zips

def package(args):
    """cpack in each cross build: one zip per architecture, its contents listed
    and checked; the DLL and the client in it are the ones built and tested."""
    require(compilers())
    binary = Path(args.binary).resolve()
    problems = []
    for arch in ARCHES:
        library, _ = build_dirs(binary, arch)
        for old in library.glob("vurovod-*.zip"):
            old.unlink()
        run_step([args.cpack, "-G", "ZIP"], cwd=library)
        zips = sorted(library.glob(f"vurovod-*-{ZIP_NAMES[arch]}.zip"))
        if len(zips) != 1:
            fail(f"cpack in {library} made {[path.name for path in zips]}, "
                 f"expected one vurovod-VERSION-{ZIP_NAMES[arch]}.zip")
        with zipfile.ZipFile(zips[0]) as archive:
            entries = [info for info in archive.infolist() if not info.is_dir()]
            top = zips[0].name[:-len(".zip")]
            print(f"{zips[0].name}, {zips[0].stat().st_size} bytes:")
            for info in entries:
                print(f"  {info.file_size:9}  {info.filename}")
            names = {info.filename for info in entries}
            for wanted in ZIP_FILES:
                if f"{top}/{wanted}" not in names:
                    problems.append(f"{zips[0].name} lacks {top}/{wanted}")
            for wanted, built in (("bin/vurovod.dll", library / "src" / "vurovod.dll"),
                                  ("bin/vurovod.exe", library / "tools" / "client" / "vurovod.exe"),
                                  ("lib/vurovod.lib", library / "src" / "vurovod.lib")):
                name = f"{top}/{wanted}"
                if name in names and archive.read(name) != built.read_bytes():
                    problems.append(f"{zips[0].name}: {wanted} is not the one built")
            readme = f"{top}/README.txt"
            if readme in names:
                text = archive.read(readme)
                for snippet in (b"LoadLibraryA", b"DllImport", b"ctypes"):
                    if snippet not in text:
                        problems.append(f"{zips[0].name}: README.txt has no {snippet.decode()}")
    fail_on(problems, "in the zips")
    print("zips: every file there on", ", ".join(ARCHES))


# ---------------------------------------------------------------- zips moved

def relocated(args):
    """Each zip, unpacked and then moved to a folder of another name and
    depth, as a developer keeps it: its vurovod.pc (prefix ${pcfiledir}/../..)
    and its CMake package name the folder it is in now, and a host compiles and
    links against it with MinGW-w64 by both routes, the CMake one through the
    toolchain file and CMAKE_PREFIX_PATH alone."""
    tools = require([*compilers(), *objdumps(), ("pkg-config", "pkg-config")])
    source, binary = Path(args.source).resolve(), Path(args.binary).resolve()
    consumer = source / "tests" / "install" / "consumer"
    problems = []
    for arch in ARCHES:
        library, _ = build_dirs(binary, arch)
        zips = sorted(library.glob(f"vurovod-*-{ZIP_NAMES[arch]}.zip"))
        if len(zips) != 1:
            fail(f"no zip in {library} (wine.zips makes it)")
        version = zips[0].name.split("-")[1]
        work = binary / arch / "relocated"
        shutil.rmtree(work, ignore_errors=True)
        with zipfile.ZipFile(zips[0]) as archive:
            archive.extractall(work / "unpacked")
        moved = work / "moved" / "elsewhere" / "vurovod"
        moved.parent.mkdir(parents=True)
        (work / "unpacked" / zips[0].name[:-len(".zip")]).rename(moved)
        shutil.rmtree(work / "unpacked")
        # pkg-config sees the moved tree alone.
        env = {name: value for name, value in os.environ.items()
               if name not in ("PKG_CONFIG_PATH", "PKG_CONFIG_SYSROOT_DIR", "CC", "CFLAGS",
                               "LDFLAGS")}
        env["PKG_CONFIG_LIBDIR"] = str(moved / "lib" / "pkgconfig")
        flags = run_step([tools["pkg-config"], "--cflags", "--libs", "vurovod"], env=env).split()
        print(f"{arch} pkg-config: {' '.join(flags)}")
        wanted = [f"-I{moved}/include", f"-L{moved}/lib", "-lvurovod"]
        # (pkg-config keeps the "lib/pkgconfig/../.." of ${pcfiledir}/../..)
        if [flag[:2] + os.path.normpath(flag[2:]) for flag in flags] != wanted:
            problems.append(f"{arch}: pkg-config gave {flags}, not {wanted}")
            continue
        exe = work / "consumer-gcc.exe"
        run_step([shutil.which(f"{arch}-w64-mingw32-gcc") or f"{arch}-w64-mingw32-gcc",
                  "-Wall", "-Werror", consumer / "main.c", *flags, "-o", exe], env=env)
        built = [exe]
        toolchain = source / "cmake" / f"toolchain-mingw-{arch}.cmake"
        for route in ("find_package", "pkg-config"):
            tree = work / f"consumer-{route}"
            run_step([args.cmake, "-S", consumer, "-B", tree, "--toolchain", toolchain,
                      f"-DCMAKE_PREFIX_PATH={moved}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                      f"-DROUTE={route}", f"-DVUROVOD_VERSION={version}",
                      f"-DVUROVOD_PREFIX={moved}"], env=env)
            run_step([args.cmake, "--build", tree], env=env)
            built.append(tree / "consumer.exe")
        for exe in built:
            _, imports = pe_tables(tools[f"{arch}-w64-mingw32-objdump"], exe)
            if imports.get("vurovod.dll") != ["zelkGetErrorInfo"]:
                problems.append(f"{arch}: {exe.name} imports {imports.get('vurovod.dll')} "
                                "from vurovod.dll, not zelkGetErrorInfo")
    fail_on(problems, "with the moved zips")
    print("zips moved elsewhere: pkg-config, find_package and pkg_check_modules find them on",
          ", ".join(ARCHES))


# ---------------------------------------------------------------- wheels

# The wheel's platform for each build, and the format objdump names its DLL by.
WHEEL_PLATFORMS = {"x86_64": ("win_amd64", "pei-x86-64"), "i686": ("win32", "pei-i386")}


def wheels(args):
    """The python_wheel target of each cross build: a wheel tagged for its
    Windows platform that carries the build's DLL beside the modules, with the
    licence and a record of every file. (Windows' Python cannot run here.)"""
    tools = require(objdumps())
    binary = Path(args.binary).resolve()
    package_source = HERE.parents[1] / "bindings" / "python"
    modules = {f"vurovod/{path.name}": path.read_bytes()
               for path in sorted((package_source / "vurovod").iterdir())
               if path.suffix == ".py" or path.name == "py.typed"}
    problems = []
    for arch in ARCHES:
        library, _ = build_dirs(binary, arch)
        run_step([args.cmake, "--build", library, "--target", "python_wheel"])
        platform, pe_format = WHEEL_PLATFORMS[arch]
        found = sorted((library / "python" / "dist").glob("*.whl"))
        names = [path.name for path in found]
        if len(found) != 1 or not re.fullmatch(rf"vurovod-[0-9.]+-py3-none-{platform}\.whl",
                                                found[0].name):
            problems.append(f"{arch}: python_wheel made {names}, not one py3-none-{platform} wheel")
            continue
        wheel = found[0]
        dll = library / "src" / "vurovod.dll"
        header = run_step([tools[f"{arch}-w64-mingw32-objdump"], "-f", dll])
        if f"file format {pe_format}" not in header:
            problems.append(f"{arch}: {dll} is not {pe_format}:\n{header}")
        stem = wheel.name.split("-py3-")[0]
        with zipfile.ZipFile(wheel) as archive:
            print(f"{wheel.name}, {wheel.stat().st_size} bytes:")
            for info in archive.infolist():
                print(f"  {info.file_size:9}  {info.filename}")
            contents = {name: archive.read(name) for name in archive.namelist()}
        wanted = dict(modules)
        wanted["vurovod/vurovod.dll"] = dll.read_bytes()
        wanted[f"{stem}.dist-info/LICENSE"] = (HERE.parents[1] / "LICENSE").read_bytes()
        for name, data in wanted.items():
            if contents.get(name) != data:
                problems.append(f"{wheel.name}: {name} is {'not the one built' if name in contents else 'missing'}")
        extra = set(contents) - set(wanted) - {f"{stem}.dist-info/{name}"
                                               for name in ("METADATA", "WHEEL", "RECORD",
                                                            "entry_points.txt")}
        if extra:
            problems.append(f"{wheel.name} holds more: {sorted(extra)}")
        wheel_file = contents.get(f"{stem}.dist-info/WHEEL", b"").decode()
        if f"Root-Is-Purelib: false\nTag: py3-none-{platform}\n" not in wheel_file:
            problems.append(f"{wheel.name}: its WHEEL file says {wheel_file!r}")
        record = contents.get(f"{stem}.dist-info/RECORD", b"").decode().splitlines()
        listed = {line.split(",")[0]: line for line in record}
        for name, data in contents.items():
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            expected = (f"{name},," if name.endswith("/RECORD")
                        else f"{name},sha256={digest},{len(data)}")
            if listed.get(name) != expected:
                problems.append(f"{wheel.name}: RECORD lists {listed.get(name)!r}, not {expected!r}")
    fail_on(problems, "in the wheels")
    print("wheels: the DLL, the modules and the licence in", ", ".join(
        WHEEL_PLATFORMS[arch][0] for arch in ARCHES))


# ---------------------------------------------------------------- readers

# The power-up and card-command examples: what the DLL must write, and the reply.
POWER_UP_COMMAND = frame("02E100E3")
POWER_UP_REPLY = frame("0590003B0214B8")
SELECT_COMMAND = frame("0AE30100A40400023F000075")
SELECT_REPLY = frame("0490006F10EB")

# The power-up example's four trace entries, as the text-mode file stores them.
POWER_UP_TRACE = (POWER_UP_COMMAND + b" \r\n Send Data len = 10 \r\n"
                  + POWER_UP_REPLY + b" \r\n Receive data len = 16 \r\n"
                  + b"rec over\r\n"
                  + b"readersw= 0 sw1=90 sw2=0 \r\n")

# A port name with no device behind it (past COM9, so Wine maps no default device to it).
MISSING_PORT = r"\\.\COM42"
USER_FILE_CONTENT = b"port=COM3\r\nbaud=9600\r\n"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def show_bytes(data):
    return " ".join(f"{byte:02X}" for byte in data)


# ---------------------------------------------------------------- run

def client_problems(wine, client, dll, env, emulator_port):
    """The client finds the DLL on WINEPATH, as it would on PATH, shows the
    library's GB2312 texts in UTF-8 with their English meaning, names a COM
    port that is not there, lists the COM ports the prefix maps and shows COM3
    in its help."""
    env = dict(env, WINEPATH=windows_path(dll.parent))
    problems = []
    for arguments, status, wanted in (
            (["error", "-11"], 0, "[-11]IC卡通讯包校验和不正确  IC card packet checksum wrong"),
            (["--port", emulator_port, "power-up"], 0, "3B 02 14 50"),
            (["--port", "COM42", "power-up"], 3, "vurovod: no such port: COM42"),
            # The COM ports the prefix maps with its dosdevices links.
            (["ports"], 0, "COM3\r\nCOM4\r\n"),
            (["--help"], 0, "vurovod --port COM3 power-up")):
        print(f"+ {Path(wine).name} vurovod.exe", " ".join(arguments), flush=True)
        try:
            result = subprocess.run([wine, str(client), *arguments], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        except subprocess.TimeoutExpired:
            problems.append(f"vurovod.exe {' '.join(arguments)} did not finish within 30 s")
            continue
        output = result.stdout.decode("utf-8", "replace")
        print(output, end="")
        if result.returncode != status or wanted.encode("utf-8") not in result.stdout:
            problems.append(f"vurovod.exe {' '.join(arguments)} exited with "
                            f"{result.returncode}, not {status}; or its output lacks {wanted!r}")
    return problems


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def network_problems(wine, client, dll, env, sim, scratch):
    """The client through the DLL on rfc2217:// and socket:// names, through
    ser2net (a private configuration on 127.0.0.1) in front of an emulator
    each; and on a name nobody listens on."""
    ser2net = shutil.which("ser2net")
    if ser2net is None:
        if os.environ.get("CI") == "true":
            return ["ser2net is missing: apt-get install ser2net"]
        print("network ports not tried: ser2net is missing (apt-get install ser2net)")
        return []
    env = dict(env, WINEPATH=windows_path(dll.parent))
    readers, entries, names = [], "", []
    for mode, accepter in (("rfc2217", "telnet(rfc2217),tcp(nodelay)"),
                           ("socket", "tcp(nodelay)")):
        readers.append(Emulator(sim))
        port = free_tcp_port()
        entries += (f"connection: &{mode}\n    accepter: {accepter},127.0.0.1,{port}\n"
                    f"    connector: serialdev,{readers[-1].port},115200n81,local\n"
                    "    options:\n      chardelay: false\n      mdns: false\n")
        names.append((f"{mode}://127.0.0.1:{port}", port))
    config = scratch / "ser2net.yaml"
    config.write_text(entries)
    server = subprocess.Popen([ser2net, "-n", "-d", "-c", str(config),
                               "-P", str(scratch / "ser2net.pid")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    problems = []
    try:
        deadline = time.monotonic() + 30
        while not all(listening(port) for _, port in names):
            if time.monotonic() > deadline or server.poll() is not None:
                return ["ser2net did not come up:\n" + entries]
            time.sleep(0.02)
        nobody = f"rfc2217://127.0.0.1:{free_tcp_port()}"
        for name, status, wanted in [(name, 0, "3B 02 14 50") for name, _ in names] + [
                (nobody, 1, "result -2")]:
            print(f"+ vurovod.exe --port {name} power-up", flush=True)
            try:
                result = subprocess.run([wine, str(client), "--port", name, "power-up"],
                                        env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, timeout=60)
            except subprocess.TimeoutExpired:
                problems.append(f"vurovod.exe on {name} did not finish within 60 s")
                continue
            output = result.stdout.decode("utf-8", "replace")
            print(output, end="")
            if result.returncode != status or wanted not in output:
                problems.append(f"vurovod.exe on {name} exited with {result.returncode}, "
                                f"not {status}; or its output lacks {wanted!r}")
    finally:
        server.terminate()
        server.wait(timeout=30)
        for reader in readers:
            reader.close()
    return problems


def run(args):
    program, package, default, wine_arch = WINE[args.arch]
    wine = require([(program, package, shutil.which(program) or default),
                    *compilers()])[program]
    wineserver = shutil.which("wineserver", path=str(Path(wine).parent)) or shutil.which(
        "wineserver")
    if wineserver is None:
        fail(f"{program} is there but its wineserver is not")
    if not args.sim or not os.access(args.sim, os.X_OK):
        fail(f"the reader emulator {args.sim!r} was not built")
    library, host = build_dirs(Path(args.binary).resolve(), args.arch)
    dll, host_exe = library / "src" / "vurovod.dll", host / "vurovod-wine-host.exe"
    client = library / "tools" / "client" / "vurovod.exe"
    for path in (dll, host_exe, client):
        if not path.exists():
            fail(f"{path} was not built")

    scratch = Path(tempfile.mkdtemp(prefix=f"vurovod-wine-{args.arch}-"))
    prefix = scratch / "prefix"
    # A 32-bit prefix for the 32-bit loader: the i686 DLL runs as on 32-bit Windows.
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH=wine_arch, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    readers = []
    try:
        run_step([wine, "wineboot", "-i"], env=env, timeout=90)
        power_up = ScriptedReader([POWER_UP_REPLY])
        readers.append(power_up)
        select_example = ScriptedReader([SELECT_REPLY])
        readers.append(select_example)
        cases = [("power-up", power_up), ("select", select_example)]
        for name, options in (("emulator", []), ("eot", ["--fault", "eot"]),
                              ("bad-check", ["--fault", "bad-check"]),
                              ("wrong-len", ["--fault", "wrong-len"]),
                              ("thread-a", ["--atr", "3B0214A1"]),
                              ("thread-b", ["--atr", "3B0214A2"])):
            try:
                readers.append(Emulator(args.sim, options))
            except RuntimeError as error:
                fail(str(error))
            cases.append((name, readers[-1]))

        # COM3 onwards, each a link to its reader's pseudo-terminal.
        dosdevices = prefix / "dosdevices"
        arguments, ports = [], {}
        for number, (name, reader) in enumerate(cases, start=3):
            link = dosdevices / f"com{number}"
            if link.is_symlink() or link.exists():
                link.unlink()
            link.symlink_to(reader.port)
            ports[name] = f"COM{number}"
            if not name.startswith("thread-"):
                arguments.append(f"{name}={ports[name]}")
        # From COM10 on a port is named with the \\.\ prefix.
        arguments.append("two-threads=" + ",".join(
            "\\\\.\\" + ports[name] for name in ("thread-a", "thread-b")))
        if (dosdevices / "com42").exists():
            fail("the new prefix already has a COM42")
        arguments.append(f"no-port={MISSING_PORT}")
        # A plain file named as the port is never written to.
        user_file = prefix / "drive_c" / "cfg.txt"
        user_file.write_bytes(USER_FILE_CONTENT)
        arguments.append("not-a-port=C:\\cfg.txt")
        # The version resources of the DLL and the client.
        for binary in (dll, client):
            arguments.append(f"version={args.version},{windows_path(binary)}")
        # 32-bit: each export takes its own arguments off the stack (stdcall).
        if args.arch == "i686":
            arguments.append(f"stdcall={ports['emulator']}")

        print(f"+ {program} vurovod-wine-host.exe", " ".join(arguments), flush=True)
        started = time.monotonic()
        try:
            result = subprocess.run([wine, str(host_exe), windows_path(dll), *arguments],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=180)
        except subprocess.TimeoutExpired:
            fail("the test host did not finish within 180 s")
        print(result.stdout.decode("ascii", "replace"), end="")
        print(f"(host ran {time.monotonic() - started:.1f} s)")
        problems = [] if result.returncode == 0 else [f"the host exited with {result.returncode}"]
        problems += client_problems(wine, client, dll, env, ports["emulator"])
        problems += network_problems(wine, client, dll, env, args.sim, scratch)

        # Stopping a scripted reader takes in what is still on its line.
        power_up.close()
        select_example.close()
        for name, reader, command in (("power-up", power_up, POWER_UP_COMMAND),
                                      ("select", select_example, SELECT_COMMAND)):
            expected = OPENING + command + CLOSING
            if bytes(reader.received) != expected:
                problems.append(f"{name}: the reader received {show_bytes(reader.received)}, "
                                f"expected {show_bytes(expected)}")

        if user_file.read_bytes() != USER_FILE_CONTENT:
            problems.append(f"the plain file named as a port was written to: "
                            f"{user_file.read_bytes()!r}")

        trace_path = prefix / "drive_c" / "VUROVOD.log"
        trace = trace_path.read_bytes() if trace_path.exists() else b""
        if not trace.startswith(POWER_UP_TRACE):
            problems.append("the trace does not begin with the power-up's four entries:\n"
                            f"  got      {trace[:len(POWER_UP_TRACE)]!r}\n"
                            f"  expected {POWER_UP_TRACE!r}")
        if trace.count(b"\n") != trace.count(CRLF) or b"\r\r" in trace:
            problems.append(f"the trace has a newline not stored as CR LF: {trace!r}")
        fail_on(problems, "under Wine")
        print(f"{args.arch} trace: {trace.count(CRLF)} lines, all ending in CR LF")
    finally:
        # Every Wine process of the prefix ends before the readers' lines
        # close: none may open a port whose number the system hands out again.
        try:
            subprocess.run([wineserver, "-k"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        except subprocess.TimeoutExpired:
            print("the wineserver of", prefix, "did not stop")
        for reader in readers:
            reader.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    steps = parser.add_subparsers(dest="step", required=True)
    step = steps.add_parser("build")
    step.add_argument("--source", required=True)
    step.add_argument("--binary", required=True)
    step.add_argument("--cmake", default="cmake")
    step.add_argument("--generator", default="Unix Makefiles")
    step.set_defaults(run=build)
    step = steps.add_parser("exports")
    step.add_argument("--binary", required=True)
    step.set_defaults(run=exports)
    step = steps.add_parser("msvc")
    step.add_argument("--binary", required=True)
    step.set_defaults(run=msvc)
    step = steps.add_parser("package")
    step.add_argument("--binary", required=True)
    step.add_argument("--cpack", default="cpack")
    step.set_defaults(run=package)
    step = steps.add_parser("relocated")
    step.add_argument("--source", required=True)
    step.add_argument("--binary", required=True)
    step.add_argument("--cmake", default="cmake")
    step.set_defaults(run=relocated)
    step = steps.add_parser("wheels")
    step.add_argument("--binary", required=True)
    step.add_argument("--cmake", default="cmake")
    step.set_defaults(run=wheels)
    step = steps.add_parser("run")
    step.add_argument("--binary", required=True)
    step.add_argument("--sim", default="")
    step.add_argument("--arch", choices=sorted(ARCHES), default="x86_64")
    step.add_argument("--version", required=True, help="the project's version")
    step.set_defaults(run=run)
    args = parser.parse_args()
    # A test run that is stopped still cleans up after itself.
    signal.signal(signal.SIGTERM, lambda *_: fail("stopped"))
    args.run(args)


if __name__ == "__main__":
    main()
