#!/usr/bin/python3
"""Reads a contact CSV export and the vCard exports the way other programs do.

The CSV goes through Python's csv module (the dialect spreadsheets write and read); the vCard
files through vobject, Debian's python3-vobject. `expected` is a JSON list of contacts with the
members display_name, phone and email (absent or null where the contact has none). VCF3, when
given, is the vCard 3.0 export of the same contacts; its line ends and folding are checked
octet by octet before vobject reads it.

Usage: check_contact_exports.py CSV VCF EXPECTED_JSON [VCF3]
Prints what differs and exits 1, or exits 0.
"""
import csv
import json
import re
import sys

import vobject

COLUMNS = ["id", "display_name", "phone", "email", "source", "offers_opt_in", "origin_key"]
PLAIN_NUMBER = re.compile(r"[+-][0-9 .()\-]*[0-9][0-9 .()\-]*")
problems = []


def runs_as_formula(cell):
    if not cell:
        return False
    if cell[0] in "=@\t\r":
        return True
    return cell[0] in "+-" and not PLAIN_NUMBER.fullmatch(cell)


def shown_value(cell):
    # A spreadsheet shows a cell with a leading apostrophe as the text after it.
    return cell[1:] if cell.startswith("'") else cell


def check_csv(path, contacts):
    with open(path, newline="", encoding="utf-8") as handle:
        rows = list(csv.reader(handle))
    if not rows or rows[0] != COLUMNS:
        problems.append(f"CSV header is {rows[0] if rows else None}")
        return
    if len(rows) - 1 != len(contacts):
        problems.append(f"CSV has {len(rows) - 1} data rows, expected {len(contacts)}")
        return
    for number, (row, contact) in enumerate(zip(rows[1:], contacts), start=1):
        if len(row) != len(COLUMNS):
            problems.append(f"CSV row {number} has {len(row)} columns: {row!r}")
            continue
        for column in ("display_name", "phone", "email"):
            cell = row[COLUMNS.index(column)]
            if runs_as_formula(cell):
                problems.append(f"CSV row {number} {column} would run as a formula: {cell!r}")
            value = contact.get(column)
            expected = "null" if value is None else value
            if cell != expected and shown_value(cell) != expected:
                problems.append(f"CSV row {number} {column} reads {cell!r}, expected {expected!r}")


def one_line_breaks(value):
    # vCard has one escape for every line break: CRLF and CR read back as LF.
    return value.replace("\r\n", "\n").replace("\r", "\n")


def check_vcard3_lines(data):
    """RFC 2426: CRLF line ends, physical lines of at most 75 octets, each valid UTF-8."""
    if data and not data.endswith(b"\r\n"):
        problems.append("vCard 3.0 does not end with CRLF")
    for number, line in enumerate(data.split(b"\r\n")[:-1], start=1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"vCard 3.0 line {number} holds a bare line break: {line!r}")
        if len(line) > 75:
            problems.append(f"vCard 3.0 line {number} is {len(line)} octets long")
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            problems.append(f"vCard 3.0 line {number} splits a UTF-8 sequence: {line!r}")


def check_vcard(path, contacts, version="4.0"):
    with open(path, "rb") as handle:
        data = handle.read()
    if version == "3.0":
        check_vcard3_lines(data)
    text = data.decode("utf-8")
    try:
        cards = list(vobject.readComponents(text, validate=True))
    except Exception as error:  # the parser's own complaint is the finding
        problems.append(f"vCard does not parse: {error}")
        return
    if len(cards) != len(contacts):
        problems.append(f"vCard holds {len(cards)} cards, expected {len(contacts)}")
        return
    for number, (card, contact) in enumerate(zip(cards, contacts), start=1):
        if card.version.value != version:
            problems.append(f"card {number} has version {card.version.value!r}")
        expected_name = one_line_breaks(contact.get("display_name") or "")
        if card.fn.value != expected_name:
            problems.append(f"card {number} FN reads {card.fn.value!r}, expected {expected_name!r}")
        if version == "3.0":
            if "n" not in card.contents:
                problems.append(f"card {number} has no N")
            elif str(card.n.value.family) != expected_name:
                problems.append(f"card {number} N reads {card.n.value!r}, expected {expected_name!r}")
        for prop, column, kind in (("email", "email", "INTERNET"), ("tel", "phone", "VOICE")):
            value = contact.get(column)
            present = prop in card.contents
            if value is None:
                if present:
                    problems.append(f"card {number} has {prop.upper()} but the contact has no {column}")
                continue
            expected = one_line_breaks(value)
            if not present or card.contents[prop][0].value != expected:
                got = card.contents[prop][0].value if present else None
                problems.append(f"card {number} {prop.upper()} reads {got!r}, expected {expected!r}")
            elif version == "3.0" and card.contents[prop][0].params.get("TYPE") != [kind]:
                params = card.contents[prop][0].params
                problems.append(f"card {number} {prop.upper()} has parameters {params!r}, expected TYPE={kind}")


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__)
        return 2
    with open(sys.argv[3], encoding="utf-8") as handle:
        contacts = json.load(handle)
    check_csv(sys.argv[1], contacts)
    check_vcard(sys.argv[2], contacts)
    if len(sys.argv) == 5:
        check_vcard(sys.argv[4], contacts, "3.0")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
