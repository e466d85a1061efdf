#!/usr/bin/env python3
"""scripts/rehearse --fleet --json against its schema (docs/fleet.schema.json)
on a fleet laid for it: every line validates, every name is its folder's
byte for byte, one outcome forms one group whatever its devices' names and
spellings, refusals group by their kind, and the exit status follows
docs/rehearsal-json.md. Usage: fleet_schema_test.py REHEARSE SCHEMA"""
import json
import os
import pty
import select
import subprocess
import sys
import tempfile

import jsonschema

REHEARSE, SCHEMA = sys.argv[1], sys.argv[2]
RECORD = ('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps\\MERIX QX7418 ServicePack 1.12]\n'
          '"CabFile"="{}"\n')
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def lay(fleet, name, files, cab=None, registry=True):
    root = os.path.join(fleet, name)
    os.makedirs(root)
    for f in files:
        path = os.path.join(root, *f.split(b"/"))
        if f.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(b"x" * 10)
    if registry:
        with open(os.path.join(fleet, name + b".reg"), "w") as out:
            out.write(RECORD.format((cab or "\\Windows\\sp.cab").replace("\\", "\\\\")))


def rehearse(*arguments):
    run = subprocess.run([REHEARSE, *arguments], capture_output=True)
    return run.returncode, run.stdout, run.stderr


def name_of(value):
    return bytes.fromhex(value["bytes"]) if isinstance(value, dict) else value.encode()


with open(SCHEMA) as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
validator.check_schema(schema)

with tempfile.TemporaryDirectory() as scratch:
    fleet = os.fsencode(os.path.join(scratch, "fleet"))
    os.makedirs(fleet)
    old = [b"Temp/ServicePackOld/a.txt"]
    # The same package in three spellings: one outcome, since the device
    # compares paths without case.
    lay(fleet, b"one", old + [b"Windows/sp.cab"], "\\Windows\\sp.cab")
    lay(fleet, b"two", old + [b"WINDOWS/SP.CAB"], "\\WINDOWS\\SP.CAB")
    lay(fleet, b"three", old + [b"windows/Sp.Cab"], "\\windows\\Sp.Cab")
    # Names that text escapes, and bytes that are not UTF-8.
    lay(fleet, b"name with spaces", old + [b"Windows/sp.cab"])
    lay(fleet, b"new\nline", old + [b"Windows/sp.cab"])
    lay(fleet, b"not\xffutf8", old + [b"Windows/sp.cab"])
    # No registry: the package is kept for want of the record.
    lay(fleet, b"bare", old, registry=False)
    # Refused for one reason whatever the name: NAME.reg is a folder.
    for name in (b"r1", b"r2", b"r3"):
        lay(fleet, name, old, registry=False)
        os.makedirs(os.path.join(fleet, name + b".reg"))
    # Refused by the program, for two different faults of the .reg file.
    for name, text in ((b"s1", "garbage\n"), (b"s2", "REGEDIT4\n\n[HKEY_NOWHERE\\x]\n")):
        lay(fleet, name, old, registry=False)
        with open(os.path.join(fleet, name + b".reg"), "w") as out:
            out.write(text)
    # Twin devices, one with its registry: the other's is not taken for it.
    lay(fleet, b"Twin", old + [b"Windows/sp.cab"])
    lay(fleet, b"twin", old, registry=False)
    # A registry in another case, and entries that are no device.
    lay(fleet, b"cased", old, registry=False)
    with open(os.path.join(fleet, b"cased.REG"), "w") as out:
        out.write(RECORD.format("\\\\Windows\\\\sp.cab"))
    with open(os.path.join(fleet, b"orphan.reg"), "w") as out:
        out.write(RECORD.format("x"))
    with open(os.path.join(fleet, b"notes.txt"), "w") as out:
        out.write("stray")
    os.makedirs(os.path.join(fleet, b"lone.reg"))

    devices = {b"one", b"two", b"three", b"name with spaces", b"new\nline", b"not\xffutf8", b"bare", b"r1",
               b"r2", b"r3", b"s1", b"s2", b"cased", b"Twin", b"twin"}
    status, out, err = rehearse("--fleet", fleet, "--json", "--jobs", "4")
    check(status == 1, f"a fleet with refused devices exits 1, not {status}: {err!r}")
    lines = [json.loads(line) for line in out.decode().splitlines()]
    for line in lines:
        errors = list(validator.iter_errors(line))
        check(not errors, f"{line} validates: {[e.message for e in errors]}")
    device_lines = [l for l in lines if l["type"] == "device"]
    check({name_of(l["name"]) for l in device_lines} == devices, "the device names are the folders'")
    check(len(device_lines) == len(devices), "each device has one line")
    warnings = {name_of(l["name"]): l["code"] for l in lines if l["type"] == "warning"}
    check(warnings == {b"orphan.reg": "orphan-registry", b"notes.txt": "stray", b"lone.reg": "registry-folder"},
          f"each entry that is no device is a warning of its kind: {warnings}")
    check(lines[-1]["type"] == "totals" and lines[-1]["devices"] == len(devices), "the totals come last")
    by = {name_of(l["name"]): l for l in device_lines}
    check(by[b"cased"]["refusal"]["code"] == "registry-case", "a .reg in another case refuses its device")
    check(by[b"Twin"]["registry"] == "Twin.reg" and by[b"twin"]["registry"] is None and by[b"twin"]["refusal"] is None,
          "a twin's own registry is not taken for the other twin")
    check(by[b"one"]["class"] == "clean" and by[b"bare"]["class"] == "package-kept", "classes")
    check(by[b"one"]["summary"]["files_deleted"] == 2 and by[b"one"]["summary"]["bytes_freed"] == 20,
          f"counts: {by[b'one']['summary']}")
    groups = [sorted(name_of(n) for n in g["devices"]) for g in lines[-1]["groups"]]
    for together in ([b"Twin", b"name with spaces", b"new\nline", b"not\xffutf8", b"one", b"three", b"two"],
                     [b"bare", b"twin"], [b"r1", b"r2", b"r3"], [b"s1", b"s2"]):
        check(together in groups, f"{together} form one group: {groups}")
    classes = lines[-1]["classes"]
    check(classes == {"clean": 7, "package-kept": 2, "incomplete": 0, "failed": 0, "refused": 6}, f"{classes}")

    # The text form: a group line counts devices, and lists names one a line.
    status, out, _ = rehearse("--fleet", fleet)
    text = out.decode(errors="replace")
    check(status == 1, "the text form exits as the JSON form")
    check("  3 devices: refused (registry-not-a-file)" in text and "\n    r1\n    r2\n    r3\n" in text, text)
    check("    new{U+000A}line\n" in text, "a name in text is escaped")

    # --expect: every device in the class named, or exit 1.
    clean = os.path.join(scratch.encode(), b"clean")
    os.makedirs(clean)
    lay(clean, b"a", old + [b"Windows/sp.cab"])
    lay(clean, b"b", old + [b"Windows/sp.cab"])
    check(rehearse("--fleet", clean)[0] == 0, "a fleet of rehearsed devices exits 0")
    check(rehearse("--fleet=" + clean.decode(), "--expect=clean")[0] == 0, "--expect met exits 0")
    check(rehearse("--fleet", clean, "--expect", "package-kept")[0] == 1, "--expect not met exits 1")

    # Progress goes to standard error where it is a terminal, and the line is
    # cleared at the end; elsewhere standard error stays empty.
    check(rehearse("--fleet", clean)[2] == b"", "no progress where standard error is no terminal")
    master, slave = pty.openpty()
    run = subprocess.run([REHEARSE, "--fleet", clean], stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    shown = b""
    while select.select([master], [], [], 1)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    check(run.returncode == 0 and b"rehearsing: 1 of 2 devices ended" in shown and shown.endswith(b"\r\x1b[K"),
          f"progress on a terminal: {shown!r}")

    # A fleet with no device is an error of its own.
    empty = os.path.join(scratch.encode(), b"empty")
    os.makedirs(os.path.join(empty, b"x.reg"))
    status, out, err = rehearse("--fleet", empty, "--json")
    check(status == 2 and out == b"" and err.count(b"\n") == 1 and b"holds no device" in err,
          f"an empty fleet: {status} {err!r}")

print(f"{0 if failures else 1} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
