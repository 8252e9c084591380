#!/usr/bin/env python3
"""Checks a udev rules file: `udevadm verify` where udevadm has it, and always our own parse: every line
a comma-separated list of KEY op "value" in udev's syntax, match keys with == or !=, assignments with
=, += or :=, GOTO targets that have a LABEL. With --kit it also checks that the rules cover the kit's
USB cameras (the maker's vendor ids, the bare FX2 controller, the generic bootloader, the USB3 Vision
class) and that every rule that grants access gives it to the seat's user and the group plugdev.

Usage: verify_rules.py [--kit] FILE"""
import re
import shutil
import subprocess
import sys

MATCH_KEYS = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "DEVPATH", "DRIVER", "ENV", "ATTR", "ATTRS", "TAG"}
ASSIGN_KEYS = {"MODE", "GROUP", "OWNER", "TAG", "ENV", "ATTR", "IMPORT", "GOTO", "LABEL", "RUN", "SYMLINK"}
TOKEN = re.compile(r'\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$)')


def parse(text):
    rules, errors = [], []
    for number, line in enumerate(text.splitlines(), 1):
        body = line.strip()
        if not body or body.startswith("#"):
            continue
        rule, pos = [], 0
        while pos < len(line):
            m = TOKEN.match(line, pos)
            if not m:
                errors.append(f"line {number}: cannot parse from column {pos + 1}: {line[pos:]!r}")
                break
            key, attr, op, value, sep = m.groups()
            if op in ("==", "!="):
                if key not in MATCH_KEYS:
                    errors.append(f"line {number}: {key} is no match key")
            elif key not in ASSIGN_KEYS:
                errors.append(f"line {number}: {key} cannot be assigned")
            if key in ("ENV", "ATTR", "ATTRS", "IMPORT") and not attr:
                errors.append(f"line {number}: {key} needs {{name}}")
            rule.append((key, attr, op, value))
            pos = m.end()
            if not sep:
                break
        if pos < len(line.rstrip()) and not errors:
            errors.append(f"line {number}: text after the last key: {line[pos:]!r}")
        rules.append((number, rule))
    labels = {v for _, r in rules for k, _, _, v in r if k == "LABEL"}
    for number, rule in rules:
        for k, _, _, v in rule:
            if k == "GOTO" and v not in labels:
                errors.append(f"line {number}: GOTO {v} has no LABEL")
    return rules, errors


def check_kit(rules):
    errors, covered = [], set()
    for number, rule in rules:
        matches = {(k, a): v for k, a, op, v in rule if op == "=="}
        grants = [(k, op, v) for k, _, op, v in rule if k in ("MODE", "GROUP", "TAG")]
        if not any(k == "MODE" for k, _, _ in grants):
            continue
        for needed in (("MODE", "=", "0660"), ("GROUP", "=", "plugdev"), ("TAG", "+=", "uaccess")):
            if needed not in grants:
                errors.append(f"line {number}: grants access without {needed[0]}{needed[1]}\"{needed[2]}\"")
        vendor = matches.get(("ATTR", "idVendor"))
        product = matches.get(("ATTR", "idProduct"), "*")
        if vendor:
            covered.add((vendor, product))
        interfaces = matches.get(("ENV", "ID_USB_INTERFACES"))
        if interfaces:
            covered.add(("class", interfaces))
    for needed in (("7b3d", "*"), ("6c1e", "*"), ("04b4", "8613"), ("04b4", "00f3"), ("class", "*:ef0500:*")):
        if needed not in covered:
            errors.append(f"no rule grants access to {needed[0]}:{needed[1]}")
    return errors


def main(argv):
    kit = "--kit" in argv
    files = [a for a in argv if a != "--kit"]
    if len(files) != 1:
        print(__doc__)
        return 2
    with open(files[0], encoding="utf-8") as f:
        rules, errors = parse(f.read())
    if kit:
        errors += check_kit(rules)
    udevadm = shutil.which("udevadm")
    if udevadm and subprocess.run([udevadm, "verify", "--help"], capture_output=True).returncode == 0:
        result = subprocess.run([udevadm, "verify", files[0]], capture_output=True, text=True)
        if result.returncode != 0:
            errors.append("udevadm verify: " + (result.stdout + result.stderr).strip())
    for e in errors:
        print(f"{files[0]}: {e}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
