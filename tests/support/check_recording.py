#!/usr/bin/python3
"""Checks a finished recording directory on its own, from the file layout alone.

    check_recording.py DIR [--after-write-error]

Verifies meta.json (content and exact text form), the header of every record,
time-index and pyramid file, every index entry against the records, and every
pyramid level recomputed from the records (physical values, NaN left out,
float32 bounds rounded outward), and the block sums of each group: every 4096
bytes of its files, and their last partial block, summed once with CRC-32C. With --after-write-error the record files may
hold fewer records than the writer counted (a write failed): the index and
pyramid levels may then describe more records than there are, and only the
entries that the records cover are checked.

Prints "recording ok: ..." and exits 0, or prints every problem and exits 1.
"""

import decimal
import json
import math
import os
import re
import struct
import sys

TYPES = {
    "UBYTE": (1, "int", False), "SBYTE": (1, "int", True),
    "UWORD": (2, "int", False), "SWORD": (2, "int", True),
    "ULONG": (4, "int", False), "SLONG": (4, "int", True),
    "A_UINT64": (8, "int", False), "A_INT64": (8, "int", True),
    "FLOAT16_IEEE": (2, "float", None), "FLOAT32_IEEE": (4, "float", None),
    "FLOAT64_IEEE": (8, "float", None),
}
GROUP_FILE = re.compile(r"^g(\d{4,5})(\.rec|\.tix|\.sum|\.tsum|_L(\d+)\.pyr)$")
QUIET_NAN = 0x7FC00000
FLOAT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]

problems = []


def problem(text):
    problems.append(text)


# ----- block sums ----------------------------------------------------------

def crc32c(data):
    table = crc32c.table
    if table is None:
        table = []
        for i in range(256):
            c = i
            for _ in range(8):
                c = (c >> 1) ^ (0x82F63B78 if c & 1 else 0)
            table.append(c)
        crc32c.table = table
    c = 0xFFFFFFFF
    for b in data:
        c = (c >> 8) ^ table[(c ^ b) & 0xFF]
    return c ^ 0xFFFFFFFF


crc32c.table = None


def check_sums(directory, name, identity, lenient, suffix, files):
    path = os.path.join(directory, name + suffix)
    label = name + suffix
    if not os.path.exists(path):
        problem("%s missing" % label)
        return
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32 or data[:8] != b"Q7SUM\0\0\0" or struct.unpack_from("<IIII", data, 8) != (2, 4096, 24, 0):
        problem("%s: invalid header" % label)
        return
    if struct.unpack_from("<Q", data, 24)[0] != identity:
        problem("%s: identity of another recording" % label)
    if (len(data) - 32) % 24:
        problem("%s: partial entry" % label)
    contents = {}
    for code, file_name in files.items():
        file_path = os.path.join(directory, file_name)
        if os.path.exists(file_path):
            with open(file_path, "rb") as f:
                contents[code] = f.read()
    seen = set()
    last_record = 0
    for at in range(32, len(data) - 23, 24):
        entry = data[at:at + 24]
        if struct.unpack_from("<I", entry, 20)[0] != crc32c(entry[:20]):
            problem("%s: entry at %d fails its own sum" % (label, at))
            continue
        record, block, code, length, crc = struct.unpack_from("<QIHHI", entry, 0)
        if record < last_record:
            problem("%s: entry at %d goes back to record %d" % (label, at, record))
        last_record = record
        if (code, block) in seen:
            problem("%s: block %d of file %d summed twice" % (label, block, code))
        seen.add((code, block))
        content = contents.get(code)
        if content is None or len(content) < block * 4096 + length:
            if not lenient:
                problem("%s: block %d of a file %d that does not hold it" % (label, block, code))
            continue
        if length != 4096 and len(content) != block * 4096 + length and not lenient:
            problem("%s: last block %d of file %d sums %d bytes" % (label, block, code, length))
        if crc32c(content[block * 4096:block * 4096 + length]) != crc:
            problem("%s: block %d of %s fails its sum" % (label, block, files[code]))
    if lenient:
        return
    for code, content in contents.items():
        for block in range((len(content) + 4095) // 4096):
            if (code, block) not in seen:
                problem("%s: block %d of %s has no sum" % (label, block, files[code]))


def recording_identity(meta):
    value = 0xcbf29ce484222325
    for text in (str(meta["startUtcNs"]), str(meta["startHostNs"]), meta.get("source", "")):
        for b in text.encode("utf-8") + b"\0":
            value = ((value ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value or 1


# ----- meta.json text form -------------------------------------------------

def format_double(value):
    """Shortest round-trip digits, laid out as the JSON library does: with
    value = 0.DIGITS x 10^n, fixed notation while -4 < n <= 15 (".0" after an
    integral value), else d.ddde+XX."""
    if not math.isfinite(value):
        return "null"
    if value == 0:
        return "-0.0" if math.copysign(1, value) < 0 else "0.0"
    sign = "-" if value < 0 else ""
    exact = decimal.Decimal(repr(abs(value))).normalize()
    _, digit_tuple, exponent = exact.as_tuple()
    digits = "".join(map(str, digit_tuple))
    k = len(digits)
    n = k + exponent
    if k <= n <= 15:
        return sign + digits + "0" * (n - k) + ".0"
    if 0 < n <= 15:
        return sign + digits[:n] + "." + digits[n:]
    if -4 < n <= 0:
        return sign + "0." + "0" * (-n) + digits
    e = n - 1
    body = digits[0] + ("." + digits[1:] if k > 1 else "")
    return sign + body + "e" + ("+" if e >= 0 else "-") + "%02d" % abs(e)


def serialise(value, level=0):
    pad = " " * (level + 1)
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [pad + json.dumps(key, ensure_ascii=False) + ": " + serialise(value[key], level + 1)
                 for key in sorted(value, key=lambda k: k.encode("utf-8"))]
        return "{\n" + ",\n".join(items) + "\n" + " " * level + "}"
    if isinstance(value, list):
        if not value:
            return "[]"
        return "[\n" + ",\n".join(pad + serialise(v, level + 1) for v in value) + "\n" + " " * level + "]"
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return "null"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return format_double(value)
    return json.dumps(value, ensure_ascii=False)


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        problem("meta.json: duplicate key in an object")
    return dict(pairs)


def check_keys(obj, where, required, optional):
    if not isinstance(obj, dict):
        problem("%s: not an object" % where)
        return False
    for key in required:
        if key not in obj:
            problem("%s: key %s missing" % (where, key))
    for key in obj:
        if key not in required and key not in optional:
            problem("%s: unexpected key %s" % (where, key))
    return all(key in obj for key in required)


def is_number(value):
    return value is None or (isinstance(value, (int, float)) and not isinstance(value, bool))


def check_conversion(conv, where):
    if not check_keys(conv, where, ["type", "unit", "format", "linear", "ratFunc"],
                      ["table", "defaultNumeric", "verbal", "defaultText", "formula", "formulaInv"]):
        return
    if not (isinstance(conv["linear"], list) and len(conv["linear"]) == 2 and all(map(is_number, conv["linear"]))):
        problem(where + ": linear is not two numbers")
    if not (isinstance(conv["ratFunc"], list) and len(conv["ratFunc"]) == 6 and all(map(is_number, conv["ratFunc"]))):
        problem(where + ": ratFunc is not six numbers")
    if "table" in conv and (not conv["table"] or any(not isinstance(p, list) or len(p) != 2 for p in conv["table"])):
        problem(where + ": table is not a non-empty list of pairs")
    if ("verbal" in conv) != ("defaultText" in conv):
        problem(where + ": verbal and defaultText must come together")
    if "verbal" in conv:
        if not conv["verbal"]:
            problem(where + ": empty verbal written")
        for r in conv["verbal"]:
            check_keys(r, where + " verbal range", ["min", "max", "text"], [])
    if ("formula" in conv) != ("formulaInv" in conv):
        problem(where + ": formula and formulaInv must come together")
    if "formula" in conv and conv["formula"] == "":
        problem(where + ": empty formula written")


def check_gaps(meta):
    """Stretches without data: optional, and written only when there are any."""
    if "recordsDropped" in meta and not (isinstance(meta["recordsDropped"], int) and meta["recordsDropped"] > 0):
        problem("meta.json: recordsDropped %r is not a count above 0" % meta["recordsDropped"])
    if "gaps" not in meta:
        return
    if not (isinstance(meta["gaps"], list) and meta["gaps"]):
        problem("meta.json: gaps is not a list of stretches")
        return
    for i, gap in enumerate(meta["gaps"]):
        where = "gap %d" % i
        if not check_keys(gap, where, ["endNs", "kind", "startNs"], ["groups", "reason", "records"]):
            continue
        if gap["kind"] not in ("outage", "dropped", "silent", "bus", "lost", "unplaced"):
            problem(where + ": kind %r" % gap["kind"])
        if not (isinstance(gap["startNs"], int) and isinstance(gap["endNs"], int) and gap["startNs"] <= gap["endNs"]):
            problem(where + ": startNs and endNs are not an interval")
        if gap.get("reason") == "":
            problem(where + ": empty reason written")
        groups = gap.get("groups", [])
        if not (isinstance(groups, list) and all(isinstance(g, int) and 0 <= g < len(meta["groups"]) for g in groups)):
            problem(where + ": groups name no group of the recording")


LINK_COUNTS = ["lostPackets", "malformedDatagrams", "badFrames"]


def check_link_losses(meta):
    """What each ECU's link lost: optional, an entry only for a link that lost any, only counts above 0."""
    if "linkLosses" not in meta:
        return
    if not (isinstance(meta["linkLosses"], list) and meta["linkLosses"]):
        problem("meta.json: linkLosses is not a list of links")
        return
    for i, losses in enumerate(meta["linkLosses"]):
        where = "link losses %d" % i
        if not check_keys(losses, where, [], ["ecu"] + LINK_COUNTS):
            continue
        if "ecu" in losses and not (isinstance(losses["ecu"], str) and losses["ecu"]):
            problem(where + ": empty ecu written")
        counts = [losses[key] for key in LINK_COUNTS if key in losses]
        if not counts or not all(isinstance(n, int) and not isinstance(n, bool) and n > 0 for n in counts):
            problem(where + ": not counts above 0")


def load_meta(directory):
    path = os.path.join(directory, "meta.json")
    try:
        raw = open(path, "rb").read()
    except OSError as error:
        problem("meta.json: %s" % error)
        return None
    try:
        text = raw.decode("utf-8")
        meta = json.loads(text, object_pairs_hook=no_duplicates)
    except (UnicodeDecodeError, ValueError) as error:
        problem("meta.json: not valid UTF-8 JSON: %s" % error)
        return None
    expected = serialise(meta)
    if text != expected:
        at = next((i for i, (a, b) in enumerate(zip(text, expected)) if a != b), min(len(text), len(expected)))
        problem("meta.json: text form differs at byte %d: %r, expected %r" % (at, text[at:at + 40], expected[at:at + 40]))
    if not check_keys(meta, "meta.json", ["formatVersion", "groups", "source", "startHostNs", "startUtcNs"],
                      ["gaps", "linkLosses", "recordsDropped"]):
        return None
    check_gaps(meta)
    check_link_losses(meta)
    if meta["formatVersion"] != 2:
        problem("meta.json: formatVersion %r" % meta["formatVersion"])
    for g, group in enumerate(meta["groups"]):
        where = "group %d" % g
        if not check_keys(group, where, ["cycleNs", "name", "recordSize", "signals"], ["ecu", "silenceNs"]):
            return None
        if group.get("ecu") == "":
            problem(where + ": empty ecu written")
        if "silenceNs" in group and not (isinstance(group["silenceNs"], int) and group["silenceNs"] > 0):
            problem(where + ": silenceNs %r is not a time above 0" % group["silenceNs"])
        for s, signal in enumerate(group["signals"]):
            swhere = "%s signal %d" % (where, s)
            if not check_keys(signal, swhere, ["byteOrder", "conversion", "description", "name", "recordOffset", "type"],
                              ["bitMask", "displayName"]):
                return None
            if signal["type"] not in TYPES:
                problem(swhere + ": unknown type %r" % signal["type"])
                return None
            if signal["byteOrder"] not in ("MSB_FIRST", "MSB_LAST"):
                problem(swhere + ": byteOrder %r" % signal["byteOrder"])
            if signal.get("displayName") == "":
                problem(swhere + ": empty displayName written")
            if signal["recordOffset"] + TYPES[signal["type"]][0] > group["recordSize"]:
                problem(swhere + ": lies outside the group record")
            check_conversion(signal["conversion"], swhere + " conversion")
    return meta


# ----- values ---------------------------------------------------------------

def decode_raw(signal, record):
    size, kind, signed = TYPES[signal["type"]]
    offset = signal["recordOffset"]
    chunk = record[offset:offset + size]
    big = signal["byteOrder"] == "MSB_FIRST"
    if kind == "float":
        if not big:
            chunk = chunk[::-1]
        return struct.unpack(">" + {2: "e", 4: "f", 8: "d"}[size], chunk)[0]
    value = int.from_bytes(chunk, "big" if big else "little")
    width = size * 8
    mask = signal.get("bitMask")
    if mask:
        mask &= (1 << width) - 1
        if mask:
            shift = (mask & -mask).bit_length() - 1
            value = (value & mask) >> shift
            width = (mask >> shift).bit_length()
    if signed and width > 0 and value & (1 << (width - 1)):
        value -= 1 << width
    return float(value)


def physical(conversion, raw):
    kind = conversion["type"]
    if kind in (0, 1, 6):
        return raw
    if kind == 2:
        a, b = [math.nan if v is None else v for v in conversion["linear"]]
        return a * raw + b
    return None  # not modelled here: the pyramid of such a signal is not recomputed


def float_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def next_float(value, upward):
    bits = float_bits(value)
    if value == 0:
        bits = 0x00000001 if upward else 0x80000001
    elif (value > 0) == upward:
        bits += 1
    else:
        bits -= 1
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def float_below(value):
    if value == math.inf:
        return math.inf
    if value > FLOAT_MAX:
        return FLOAT_MAX
    if value < -FLOAT_MAX:
        return -math.inf
    f = struct.unpack("<f", struct.pack("<f", value))[0]
    return next_float(f, False) if f > value else f


def float_above(value):
    return -float_below(-value)


# ----- group files ----------------------------------------------------------

def read_header(path, magic):
    try:
        data = open(path, "rb").read()
    except OSError as error:
        problem("%s: %s" % (os.path.basename(path), error))
        return None
    name = os.path.basename(path)
    if len(data) < 32:
        problem("%s: shorter than its header" % name)
        return None
    if data[:8] != magic + b"\0\0\0":
        problem("%s: magic %r" % (name, data[:8]))
    fields = struct.unpack_from("<IIIII", data, 8)
    if fields[0] != 2:
        problem("%s: version %d" % (name, fields[0]))
    return data, fields


def group_fingerprint(group):
    """FNV-1a over the texts that decide how the group's records are read,
    each followed by a NUL: the record file's header carries it."""
    texts = [group["name"], group.get("ecu", ""), str(group["recordSize"])]
    for signal in group["signals"]:
        mask = signal.get("bitMask")
        texts += [signal["name"], signal["type"],
                  "MSB_FIRST" if signal["byteOrder"] == "MSB_FIRST" else "MSB_LAST",
                  str(signal["recordOffset"]), "" if mask is None else str(mask)]
    value = 0xCBF29CE484222325
    for text in texts:
        for byte in text.encode("utf-8") + b"\0":
            value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value or 1


def check_group(directory, g, group, lenient):
    name = "g%04d" % g
    size = group["recordSize"]
    signals = group["signals"]
    got = read_header(os.path.join(directory, name + ".rec"), b"Q7REC")
    if got is None:
        return 0
    data, (_, record_size, entry_size, number, _) = got
    fingerprint = struct.unpack_from("<Q", data, 24)[0]
    if record_size != size or entry_size != size + 8 or number != g or fingerprint != group_fingerprint(group):
        problem("%s.rec: header fields %r" % (name, (record_size, entry_size, number, fingerprint)))
        return 0
    body = len(data) - 32
    if body % entry_size:
        problem("%s.rec: %d bytes after the header are no whole number of entries" % (name, body))
    count = body // entry_size
    times = []
    records = []
    for i in range(count):
        at = 32 + i * entry_size
        times.append(struct.unpack_from("<q", data, at)[0])
        records.append(data[at + 8:at + entry_size])
    for i in range(1, count):
        if times[i] < times[i - 1]:
            problem("%s.rec: timestamp of record %d decreases" % (name, i))
            break

    got = read_header(os.path.join(directory, name + ".tix"), b"Q7TIX")
    if got is not None:
        tix, (_, esize, per, z1, z2) = got
        if (esize, per, z1, z2) != (16, 16, 0, 0) or tix[28:32] != b"\0" * 4:
            problem("%s.tix: header fields %r" % (name, (esize, per, z1, z2)))
        if (len(tix) - 32) % 16:
            problem("%s.tix: partial entry" % name)
        entries = (len(tix) - 32) // 16
        blocks = count // 16
        if entries < blocks or (entries > blocks and not lenient):
            problem("%s.tix: %d entries for %d records" % (name, entries, count))
        for j in range(min(entries, blocks)):
            pair = struct.unpack_from("<qq", tix, 32 + 16 * j)
            if pair != (times[16 * j], times[16 * j + 15]):
                problem("%s.tix: entry %d is %r, records say %r" % (name, j, pair, (times[16 * j], times[16 * j + 15])))
                break

    values = None
    if signals:
        values = []
        for record in records:
            row = []
            for signal in signals:
                p = physical(signal["conversion"], decode_raw(signal, record))
                row.append(p)
            values.append(row)

    for level in range(1, 17):
        span = 16 ** level
        path = os.path.join(directory, "%s_L%d.pyr" % (name, level))
        if not os.path.exists(path):
            if signals and count >= span:
                problem("%s_L%d.pyr missing for %d records" % (name, level, count))
            continue
        if not signals:
            problem("%s_L%d.pyr exists for a group without signals" % (name, level))
            continue
        if count < span and not lenient:
            problem("%s_L%d.pyr exists for %d records" % (name, level, count))
        got = read_header(path, b"Q7PYR")
        if got is None:
            continue
        pyr, (_, lvl, esize, n, z) = got
        if (lvl, esize, n, z) != (level, 8 * len(signals), len(signals), 0) or pyr[28:32] != b"\0" * 4:
            problem("%s_L%d.pyr: header fields %r" % (name, level, (lvl, esize, n, z)))
            continue
        if (len(pyr) - 32) % esize:
            problem("%s_L%d.pyr: partial entry" % (name, level))
        entries = (len(pyr) - 32) // esize
        blocks = count // span
        if entries < blocks or (entries > blocks and not lenient):
            problem("%s_L%d.pyr: %d entries for %d records" % (name, level, entries, count))
        for j in range(min(entries, blocks)):
            for k, signal in enumerate(signals):
                column = [row[k] for row in values[j * span:(j + 1) * span]]
                if any(v is None for v in column):
                    continue
                valid = [v for v in column if not math.isnan(v)]
                low_bits, high_bits = struct.unpack_from("<II", pyr, 32 + j * esize + 8 * k)
                if valid:
                    want = (float_bits(float_below(min(valid))), float_bits(float_above(max(valid))))
                else:
                    want = (QUIET_NAN, QUIET_NAN)
                if (low_bits, high_bits) != want:
                    problem("%s_L%d.pyr: entry %d signal %s holds %08x %08x, records give %08x %08x"
                            % (name, level, j, signal["name"], low_bits, high_bits, want[0], want[1]))
                    return count
    return count


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    lenient = "--after-write-error" in sys.argv[1:]
    if len(args) != 1:
        print(__doc__)
        return 2
    directory = args[0]
    meta = load_meta(directory)
    total = 0
    if meta is not None:
        groups = meta["groups"]
        for name in sorted(os.listdir(directory)):
            match = GROUP_FILE.match(name)
            if name == "meta.json":
                continue
            if not match:
                problem("unexpected file %s" % name)
            elif int(match.group(1)) >= len(groups) or len(match.group(1)) != max(4, len(str(int(match.group(1))))):
                problem("file %s belongs to no group" % name)
        for g, group in enumerate(groups):
            total += check_group(directory, g, group, lenient)
            name = "g%04d" % g
            files = {0: name + ".rec"}
            for level in range(1, 17):
                files[level + 1] = "%s_L%d.pyr" % (name, level)
            check_sums(directory, name, recording_identity(meta), lenient, ".sum", files)
            # The time index's sums lie apart, in the same format.
            check_sums(directory, name, recording_identity(meta), lenient, ".tsum", {1: name + ".tix"})
    for text in problems:
        print("recording problem: " + text)
    if problems:
        return 1
    print("recording ok: %d groups, %d records" % (len(meta["groups"]), total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
