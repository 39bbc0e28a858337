#!/usr/bin/python3
"""Reads an Excel export the way a spreadsheet program does, through openpyxl (Debian's
python3-openpyxl), and compares it with the table it should hold.

`expected` is a JSON object: "sheet" (the sheet's name), "header" (a list of texts) and "rows"
(a list of rows, each a list of texts or null for an empty cell).

The file must have one sheet of that name; the header row bold, text and frozen; every other
cell a text cell in the text number format (so that what is typed in later stays text too)
holding exactly the expected characters (an empty cell where null) and nothing
beyond the table; each column at least as wide as its longest line (up to the widest column
allowed, 60) and no wider than that.

Usage: check_xlsx_export.py XLSX EXPECTED_JSON
Prints what differs and exits 1, or exits 0.
"""
import json
import sys

import openpyxl
import openpyxl.reader.excel
from openpyxl.cell.text import Text
from openpyxl.utils import get_column_letter
from openpyxl.utils.escape import unescape
from openpyxl.xml.constants import SHEET_MAIN_NS
from openpyxl.xml.functions import iterparse

MAX_WIDTH = 60
problems = []


def read_strings_as_a_spreadsheet_does(xml_source):
    """The file's text cells as a spreadsheet shows them: every "_xHHHH_" sequence is the
    character HHHH (so "_x005F_" is an underscore). openpyxl itself only drops "x005F_" and
    leaves the other sequences as stored, which would hide a value shown differently."""
    strings = []
    tag = "{%s}si" % SHEET_MAIN_NS
    for _, node in iterparse(xml_source):
        if node.tag == tag:
            strings.append(unescape(Text.from_tree(node).content))
            node.clear()
    return strings


openpyxl.reader.excel.read_string_table = read_strings_as_a_spreadsheet_does


def longest_line(text):
    return max((len(line) for line in text.replace("\r", "\n").split("\n")), default=0)


def check(path, expected):
    workbook = openpyxl.load_workbook(path)
    if workbook.sheetnames != [expected["sheet"]]:
        problems.append(f"sheets are {workbook.sheetnames}, expected [{expected['sheet']!r}]")
        return
    sheet = workbook[expected["sheet"]]
    header = expected["header"]
    table = [header] + expected["rows"]

    if sheet.freeze_panes != "A2":
        problems.append(f"frozen panes at {sheet.freeze_panes!r}, expected the header row (A2)")
    if sheet.max_row > len(table) or sheet.max_column > len(header):
        problems.append(f"the sheet spans {sheet.max_row} rows and {sheet.max_column} columns, "
                        f"expected {len(table)} and {len(header)}")

    for row_number, values in enumerate(table, start=1):
        for column_number, value in enumerate(values, start=1):
            cell = sheet.cell(row=row_number, column=column_number)
            where = f"{cell.coordinate}"
            if value is None:
                if cell.value is not None:
                    problems.append(f"{where} holds {cell.value!r}, expected an empty cell")
                continue
            if cell.data_type != "s":
                problems.append(f"{where} is of type {cell.data_type!r}, expected text: {cell.value!r}")
            if cell.number_format != "@":
                problems.append(f"{where} has the number format {cell.number_format!r}, expected text (@)")
            if cell.value != value:
                problems.append(f"{where} reads {cell.value!r}, expected {value!r}")
            if row_number == 1 and not cell.font.b:
                problems.append(f"header cell {where} is not bold")

    for column_number in range(1, len(header) + 1):
        letter = get_column_letter(column_number)
        width = sheet.column_dimensions[letter].width
        longest = max((longest_line(row[column_number - 1] or "") for row in table), default=0)
        # The file stores a little more than the width set: the room for the cell margins.
        if width is None or width < min(longest, MAX_WIDTH) or width > MAX_WIDTH + 1:
            problems.append(f"column {letter} is {width} wide for a longest line of {longest}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with open(sys.argv[2], encoding="utf-8") as handle:
        expected = json.load(handle)
    check(sys.argv[1], expected)
    for problem in problems[:40]:
        print(problem)
    if len(problems) > 40:
        print(f"... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
