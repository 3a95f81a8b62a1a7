#!/usr/bin/python3
"""What marmot-import --layout=old writes from marmot-show's CSV or vCard of a file of the old
layout, from a short script with the csv and vobject modules: the yardstick of marmot-import's
speed. It writes only the records and reports no loss.
Usage: import_csv.py csv|vcard INPUT DATA"""
import csv
import sys

import vobject

WIDTHS = [30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40]
NAMES = ["last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "field8", "phone",
         "field10", "notes"]
INDEX = {name: n for n, name in enumerate(NAMES)}


def text(value):
    return " ".join(value) if isinstance(value, list) else value


def record(values):
    out = bytearray()
    for value, width in zip(values, WIDTHS):
        out += value.encode("cp437", "replace")[:width].ljust(width, b" ")
    return out


def from_csv(source, data):
    rows = csv.reader(source)
    columns = [INDEX[name] for name in next(rows)]
    for row in rows:
        if not row:
            continue
        values = [""] * len(NAMES)
        for column, value in zip(columns, row):
            values[column] = value
        data.write(record(values))


def from_vcard(source, data):
    for card in vobject.readComponents(source):
        values = [""] * len(NAMES)
        for line in card.lines():
            name = line.name.upper()
            if name == "N":
                n = line.value
                values[0], values[1], values[2] = text(n.family), text(n.given), text(n.additional)[:1]
            elif name == "ADR":
                adr = line.value
                street = text(adr.street)
                values[3] = text(adr.extended) + ", " + street if adr.extended else street
                values[4], values[5], values[6] = text(adr.city), text(adr.region), text(adr.code)
            elif name == "TEL":
                values[8] = line.value
            elif name == "NOTE":
                values[10] = line.value
            elif name.startswith("X-MARMOT-") and name[9:].lower() in INDEX:
                values[INDEX[name[9:].lower()]] = line.value
        data.write(record([value.replace("\n", "\r\n") for value in values]))


with open(sys.argv[2], newline="", encoding="utf-8") as source, open(sys.argv[3], "xb") as data:
    (from_csv if sys.argv[1] == "csv" else from_vcard)(source, data)
