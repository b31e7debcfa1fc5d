#!/usr/bin/env python3
"""Checks the Secret Service that scripts/ctest-session.sh gives the tests.

The default collection must be unlocked, and a call that needs a password prompt must end
with an error at once instead of waiting for an answer: a throw-away collection is created
and locked, and libsecret's secret-tool (the library QtKeychain uses) is asked to store into
it. Exits 77 (skipped) without a session bus or a Secret Service.
"""

import ctypes
import os
import re
import secrets
import subprocess
import sys
import time

SECRETS = b"org.freedesktop.secrets"
SERVICE_PATH = b"/org/freedesktop/secrets"
SERVICE = b"org.freedesktop.Secret.Service"
PROMPT_LIMIT_S = 30

gio = ctypes.CDLL("libgio-2.0.so.0")
glib = ctypes.CDLL("libglib-2.0.so.0")
gio.g_bus_get_sync.restype = ctypes.c_void_p
gio.g_bus_get_sync.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
glib.g_variant_new_parsed.restype = ctypes.c_void_p
glib.g_variant_new_parsed.argtypes = [ctypes.c_char_p]
glib.g_variant_print.restype = ctypes.c_void_p
glib.g_variant_print.argtypes = [ctypes.c_void_p, ctypes.c_int]
glib.g_variant_unref.argtypes = [ctypes.c_void_p]
glib.g_free.argtypes = [ctypes.c_void_p]
gio.g_dbus_connection_call_sync.restype = ctypes.c_void_p
gio.g_dbus_connection_call_sync.argtypes = [
    ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
    ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p,
    ctypes.POINTER(ctypes.c_void_p)]


class GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int), ("message", ctypes.c_char_p)]


class Bus:
    """One connection to the session bus (the Secret Service ties sessions to it)."""

    def __init__(self):
        self.connection = gio.g_bus_get_sync(2, None, None)  # G_BUS_TYPE_SESSION

    def call(self, path, interface, method, arguments="()"):
        """Returns the reply printed in GVariant text form; raises RuntimeError on an error reply."""
        error = ctypes.c_void_p()
        reply = gio.g_dbus_connection_call_sync(
            self.connection, SECRETS, path, interface, method,
            glib.g_variant_new_parsed(arguments.encode()), None, 0, 10000, None, ctypes.byref(error))
        if not reply:
            raise RuntimeError(ctypes.cast(error, ctypes.POINTER(GError)).contents.message.decode())
        text = glib.g_variant_print(reply, 1)
        printed = ctypes.string_at(text).decode()
        glib.g_free(text)
        glib.g_variant_unref(reply)
        return printed


def object_paths(printed):
    return re.findall(r"objectpath '([^']*)'", printed)


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("SKIP: no D-Bus session bus (run the tests through scripts/ctest-session.sh)")
        return 77
    bus = Bus()
    if not bus.connection:
        print("SKIP: the session bus cannot be reached")
        return 77
    try:
        locked = bus.call(b"/org/freedesktop/secrets/aliases/default", b"org.freedesktop.DBus.Properties",
                          b"Get", "('org.freedesktop.Secret.Collection', 'Locked')")
    except RuntimeError as error:
        print(f"FAIL: no default Secret Service collection: {error}")
        return 1
    if locked != "(<false>,)":
        print(f"FAIL: the default collection is locked: {locked}")
        return 1

    # A locked collection of this check's own, with a random password that nobody can type
    # (the keyring opens a collection with an empty password without asking).
    session = object_paths(bus.call(SERVICE_PATH, SERVICE, b"OpenSession", "('plain', <''>)"))[-1]
    label = f"parlora-prompt-check-{os.getpid()}"
    created = bus.call(
        SERVICE_PATH, b"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        b"CreateWithMasterPassword",
        f"({{'org.freedesktop.Secret.Collection.Label': <'{label}'>}},"
        f" (objectpath '{session}', @ay [], b'{secrets.token_hex(16)}', 'text/plain'))")
    collection = object_paths(created)[0]
    try:
        bus.call(SERVICE_PATH, SERVICE, b"Lock", f"([objectpath '{collection}'],)")
        started = time.monotonic()
        try:
            store = subprocess.run(
                ["secret-tool", "store", f"--collection={collection}", "--label=prompt check",
                 "parlora-check", label],
                input=b"not a secret", capture_output=True, timeout=PROMPT_LIMIT_S)
        except subprocess.TimeoutExpired:
            print(f"FAIL: storing into a locked collection still waits for a prompt after {PROMPT_LIMIT_S} s")
            return 1
        elapsed = time.monotonic() - started
        if store.returncode == 0:
            print("FAIL: the locked collection took the item without a prompt")
            return 1
        print(f"PASS: the unlock prompt was refused after {elapsed:.2f} s: "
              f"{store.stderr.decode().strip()}")
        return 0
    finally:
        bus.call(collection.encode(), b"org.freedesktop.Secret.Collection", b"Delete")


if __name__ == "__main__":
    sys.exit(main())
