# SPDX-License-Identifier: Apache-2.0
"""Finding and loading the shared library, and the prototypes of its exports."""

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from pathlib import Path
from typing import List, Optional, Type

ENVIRONMENT_VARIABLE = "VUROVOD_LIBRARY"

# The names the library goes by beside the package, first match wins.
if sys.platform == "win32":
    LOCAL_NAMES = ("vurovod.dll",)
elif sys.platform == "darwin":
    LOCAL_NAMES = ("libvurovod.dylib", "libvurovod.0.dylib")
else:
    LOCAL_NAMES = ("libvurovod.so", "libvurovod.so.0")

POINTER_SIZE = struct.calcsize("P")

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def loader_class() -> Type[ctypes.CDLL]:
    """The exports are stdcall on 32-bit Windows and need WinDLL there."""
    if sys.platform == "win32" and POINTER_SIZE == 4:
        return ctypes.WinDLL
    return ctypes.CDLL


def _system_candidates() -> List[str]:
    if sys.platform == "win32":
        # Since Python 3.8 a bare DLL name no longer searches PATH.
        found = ctypes.util.find_library("vurovod")
        return [found] if found else []
    if sys.platform == "darwin":
        return ["libvurovod.0.dylib", "libvurovod.dylib"]
    return ["libvurovod.so.0", "libvurovod.so"]


_BYTES_P = ctypes.POINTER(ctypes.c_ubyte)
_INT, _TEXT = ctypes.c_int, ctypes.c_char_p

# Each export's argument types and result type.
PROTOTYPES = {
    "vuroVodPowerUp": ([_INT, _BYTES_P, ctypes.POINTER(ctypes.c_uint32), _TEXT], _INT),
    "vuroVodPowerDown": ([_INT, _TEXT], _INT),
    # slot, cla, ins, p1, p2, lc, data (read only: bytes), le, resp, respLen
    # (one byte), status, port
    "vuroVodCommunication": ([_INT, _INT, _INT, _INT, _INT, _INT, _TEXT, _INT,
                              _BYTES_P, _BYTES_P, _BYTES_P, _TEXT], _INT),
    "zelkGetErrorInfo": ([_INT, _TEXT], _INT),
}


def _declare(library: ctypes.CDLL) -> None:
    for name, (argtypes, restype) in PROTOTYPES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = restype


def _open(path: str) -> ctypes.CDLL:
    library = loader_class()(path)
    _declare(library)
    return library


def load() -> ctypes.CDLL:
    """Loads the library once per process: the file VUROVOD_LIBRARY names,
    else the one beside this package, else the one the system's loader finds.

    Raises OSError when none of them loads.
    """
    global _library
    with _lock:
        if _library is None:
            _library = _find()
        return _library


def _find() -> ctypes.CDLL:
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        # A library asked for by name is never swapped for another one.
        try:
            return _open(named)
        except OSError as error:
            raise OSError(f"{ENVIRONMENT_VARIABLE}={named} cannot be loaded: {error}") from error

    here = Path(__file__).resolve().parent
    tried = []
    for name in LOCAL_NAMES:
        path = here / name
        if path.is_file():
            return _open(str(path))
        tried.append(str(path))
    for name in _system_candidates():
        try:
            return _open(name)
        except OSError:
            tried.append(name)
    raise OSError(
        "the vurovod library was not found (tried "
        + ", ".join(tried)
        + f"); install it, put it beside the package or set {ENVIRONMENT_VARIABLE}"
    )
