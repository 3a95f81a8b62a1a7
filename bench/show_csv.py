#!/usr/bin/python3
"""What marmot-show --format=csv --layout=old writes, from a short script with the csv module:
the yardstick of marmot-show's speed. Usage: show_csv.py FILE"""
import csv
import sys

WIDTHS = [30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40]
NAMES = ["last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "field8", "phone",
         "field10", "notes"]

data = open(sys.argv[1], "rb").read()
whole, rest = divmod(len(data), 176)
count = whole + (1 if rest > 88 or (rest == 88 and whole % 2 == 1) else 0)
out = csv.writer(sys.stdout, lineterminator="\r\n")
out.writerow(NAMES)
for n in range(count):
    record = data[n * 176:(n + 1) * 176].ljust(176, b"\0")
    row, offset = [], 0
    for width in WIDTHS:
        row.append(record[offset:offset + width].rstrip(b" \0").decode("cp437"))
        offset += width
    out.writerow(row)
