#!/usr/bin/python3
"""Reads what marmot-show wrote with a real reader of its format and compares it with the bytes
of the data file: check_show.py FORMAT LAYOUT DATA OUTPUT [raw] [skip-blank], the words after
OUTPUT as the options given to marmot-show (--raw, --skip-blank). Prints the first difference and
exits 1 when there is one. Each card's UID is computed here from the contact's names, the count of
earlier contacts of the file with the same names and the contact namespace."""
import csv
import hashlib
import io
import json
import sys
import uuid

OLD = ([30, 30, 1, 30, 15, 2, 5, 4, 18, 1, 40],
       ["last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "field8", "phone",
        "field10", "notes"])
NEW = ([30, 30, 1, 30, 15, 2, 5, 4, 24, 24, 24, 1, 40, 46, 46],
       ["last_name", "first_name", "middle_initial", "street", "town", "state", "zip", "field8", "phone",
        "field10", "field11", "field12", "notes", "field14", "field15"])


def records(data, layout):
    """The records as a conversion counts them: old ones rounded, a part record padded with zero
    bytes; new ones whole."""
    length = 176 if layout == "old" else 322
    whole, rest = divmod(len(data), length)
    count = whole
    if layout == "old" and (rest > 88 or (rest == 88 and whole % 2 == 1)):
        count += 1
    for n in range(count):
        yield data[n * length:(n + 1) * length].ljust(length, b"\0")


# The namespace of the contacts' name-based UUIDs, and the fields whose bytes make a UID.
CONTACT_NAMESPACE = uuid.UUID("6b1f3c52-9e04-4d8a-a177-2c5e90d346b8")
NAME_FIELDS = ["last_name", "first_name", "middle_initial"]
# The fields that have a vCard property of their own; each other one that is not blank is
# X-MARMOT-NAME.
CARD_FIELDS = NAME_FIELDS + ["street", "town", "state", "zip", "phone", "notes"]


def blank(record):
    return not record.strip(b" \0")


def contact_names(record, layout):
    """For each name field LENGTH ":" its bytes without their padding ";"."""
    widths, names = OLD if layout == "old" else NEW
    offsets = [sum(widths[:i]) for i in range(len(widths))]
    text = b""
    for field in NAME_FIELDS:
        i = names.index(field)
        value = record[offsets[i]:offsets[i] + widths[i]].rstrip(b" \0")
        text += b"%d:" % len(value) + value + b";"
    return text


def contact_uids(data, layout):
    """The UID of each contact of the file by its record number. Version 5: SHA-1 of the
    namespace, the names and, in decimal, how many earlier contacts (records that are not
    blank) have the same names."""
    seen, uids = {}, {}
    for number, record in enumerate(records(data, layout), 1):
        if blank(record):
            continue
        names = contact_names(record, layout)
        earlier = seen.get(names, 0)
        seen[names] = earlier + 1
        digest = hashlib.sha1(CONTACT_NAMESPACE.bytes + names + str(earlier).encode()).digest()
        uids[number] = "urn:uuid:" + str(uuid.UUID(bytes=digest[:16], version=5))
    return uids


def fields(record, layout, raw):
    widths, names = OLD if layout == "old" else NEW
    values, offset = {}, 0
    for width, name in zip(widths, names):
        value = record[offset:offset + width]
        offset += width
        if not raw:
            value = value.rstrip(b" \0")
        values[name] = value.decode("cp437")
    return names, values


def vcard_text(value):
    """A line break of any kind (CR LF, LF, a lone CR) is one line break; other controls are
    U+FFFD."""
    value = value.replace("\r\n", "\n").replace("\r", "\n")
    return "".join("\ufffd" if (ord(c) < 0x20 and c not in "\t\n") or c == "\x7f" else c for c in value)


def expected_card(number, values, uid):
    name = " ".join(v for v in (values["first_name"], values["middle_initial"], values["last_name"]) if v)
    card = {"uid": uid, "fn": vcard_text(name) if name else "Record %d" % number,
            "n": [vcard_text(values[k]) for k in ("last_name", "first_name", "middle_initial")]}
    address = [vcard_text(values[k]) for k in ("street", "town", "state", "zip")]
    if any(address):
        card["adr"] = address
    for key, field in (("tel", "phone"), ("note", "notes")):
        if values[field]:
            card[key] = vcard_text(values[field])
    for field, value in values.items():
        if field not in CARD_FIELDS and value.strip(" \0"):
            card["x-marmot-" + field] = vcard_text(value)
    return card


def read_cards(text):
    import vobject
    for component in vobject.readComponents(text, validate=True):
        card = {"uid": component.uid.value, "fn": component.fn.value,
                "n": [component.n.value.family, component.n.value.given, component.n.value.additional]}
        if hasattr(component, "adr"):
            a = component.adr.value
            card["adr"] = [a.street, a.city, a.region, a.code]
        if hasattr(component, "tel"):
            card["tel"] = component.tel.value
        if hasattr(component, "note"):
            card["note"] = component.note.value
        for line in component.getChildren():
            if line.name.startswith("X-MARMOT-"):
                card[line.name.lower()] = line.value
        yield card


def main():
    form, layout, data_path, output_path = sys.argv[1:5]
    options = sys.argv[5:]
    if any(o not in ("raw", "skip-blank") for o in options):
        return fail("unknown options %r" % options)
    raw = "raw" in options
    data = open(data_path, "rb").read()
    output = open(output_path, "rb").read()
    # Each record with its number in the file: leaving blank ones out does not renumber the rest.
    numbered = [(n + 1, record) for n, record in enumerate(records(data, layout))
                if not ("skip-blank" in options and blank(record))]
    expected = [fields(record, layout, raw) for _, record in numbered]
    names = expected[0][0] if expected else (OLD if layout == "old" else NEW)[1]

    if form == "csv":
        found = list(csv.reader(io.StringIO(output.decode("utf-8"), newline="")))
        want = [list(names)] + [[values[n] for n in names] for _, values in expected]
        if output.count(b"\n") != output.count(b"\r\n") + sum(
                v.count("\n") - v.count("\r\n") for _, values in expected for v in values.values()):
            return fail("a CSV line that does not end in CRLF")
    elif form == "json":
        found = [json.loads(line) for line in output.decode("utf-8").split("\n") if line]
        want = [values for _, values in expected]
        if any(list(f.keys()) != list(names) for f in found):
            return fail("keys out of order")
    elif form == "vcard":
        text = output.decode("utf-8")
        lines = output.split(b"\r\n")[:-1]
        for n, line in enumerate(lines):
            if len(line) > 75:
                return fail("a line of %d octets" % len(line))
            try:
                line.decode("utf-8")
            except UnicodeDecodeError:
                return fail("a character split where a line is folded: %r" % line)
            if line == b"VERSION:4.0" and not lines[n + 1].startswith(b"UID:"):
                return fail("no UID right after VERSION: %r" % lines[n + 1])
        if b"\n" in output.replace(b"\r\n", b""):
            return fail("a line end that is not CRLF")
        found = list(read_cards(text))
        # A record of padding alone is no contact and has no card.
        uids = contact_uids(data, layout)
        want = [expected_card(number, values, uids[number])
                for (_, values), (number, record) in zip(expected, numbered) if not blank(record)]
    else:
        return fail("unknown format " + form)

    if len(found) != len(want):
        return fail("%d records read back, %d expected" % (len(found), len(want)))
    for n, (f, w) in enumerate(zip(found, want)):
        if f != w:
            return fail("record %d differs:\n  read     %r\n  expected %r" % (n, f, w))
    print("%d records read back as the bytes say" % len(found))
    return 0


def fail(message):
    print(message)
    return 1


if __name__ == "__main__":
    sys.exit(main())
