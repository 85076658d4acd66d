#!/usr/bin/python3
"""Compares q7-dbc with an independent DBC reader (Debian's python3-canmatrix)
on every published DBC file of testdata/: summary counts, the listing
(identifiers, sizes, cycle times, transmitters, signal layouts) and physical
values decoded from random payloads (relative 1e-9).

Known differences of canmatrix that the comparison allows for:
- canmatrix refuses identifiers above 0x7FF without bit 31; we read them as
  extended identifiers, so canmatrix is given a copy with bit 31 set on them.
- canmatrix drops one-character node names from BU_ and adds nodes named as
  transmitters or receivers; the node count is compared with its BU_ list.
- canmatrix drops an SG_ line whose multiplexer indicator is a bare "m"; we
  read it as a plain signal, so such lines are added to its signal count.

Besides the published files, the copies of lines from published files that
the reader once refused whole (dbc/tests/data/) are compared by their counts.
"""

import glob
import logging
import os
import random
import re
import subprocess
import sys
import tempfile

import canmatrix
import canmatrix.formats

logging.disable(logging.CRITICAL)

BIN_DIR = os.environ.get("Q7_BIN_DIR", "build/bin")
TESTDATA = os.path.join(os.environ.get("Q7_SOURCE_DIR", "."), "testdata")
Q7_DBC = os.path.join(BIN_DIR, "q7-dbc")
PAYLOADS_PER_MESSAGE = 20
FD_LENGTHS = {12, 16, 20, 24, 32, 48, 64}

MESSAGE_LINE = re.compile(r"^(STD|EXT) 0x([0-9A-F]+) (\S+): (\d+) bytes(?:, (\d+) ms)?(?:, from (\S+))?$")
SIGNAL_LINE = re.compile(
    r"^  (\S+)\s+(\d+)\|(\d+)\s+(Motorola|Intel)\s+(unsigned|signed|float|double)\s+x (\S+) \+ (\S+) "
    r"(.*?)( \[multiplexor\]| \[mux \d+\])?( \(value table\))?$")
SUMMARY_LINE = re.compile(r": (\d+) messages, (\d+) signals, (\d+) nodes")

failures = []


def fail(text):
    failures.append(text)
    print("FAIL " + text)


def run_q7(*args):
    done = subprocess.run([Q7_DBC, *args], capture_output=True, encoding="latin-1")  # bytes as they are, like canmatrix reads them
    if done.returncode != 0:
        raise RuntimeError(f"q7-dbc {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.stdout


def split_id(raw):
    return raw & 0x1FFFFFFF, bool(raw & 0x80000000) or raw > 0x7FF


def copy_for_canmatrix(path, folder):
    """The file with bit 31 set on identifiers that only their size marks as extended."""
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")

    def mark(match):
        raw = int(match.group(2))
        if raw > 0x7FF and not raw & 0x80000000:
            raw = (raw & 0x1FFFFFFF) | 0x80000000
        return match.group(1) + str(raw)

    marked = re.sub(r"(\b(?:BO_|SG_|VAL_|SIG_VALTYPE_|BO_TX_BU_)\s+)(\d+)", mark, text)
    if marked == text:
        return path
    copy = os.path.join(folder, os.path.basename(path))
    with open(copy, "wb") as f:
        f.write(marked.encode("latin-1"))
    return copy


def load_canmatrix(path):
    # Keep the node list as BU_ gives it.
    canmatrix.CanMatrix.update_ecu_list = lambda self: None
    canmatrix.CanMatrix.del_ecu = lambda self, ecu: None
    return list(canmatrix.formats.loadp(path, import_type="dbc").values())[0]


def one_character_nodes(path):
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            if line.startswith("BU_:"):
                return sum(1 for name in line[4:].split() if len(name) == 1)
    return 0


def bare_m_signals(path):
    with open(path, "rb") as f:
        return sum(1 for line in f.read().decode("latin-1").splitlines() if re.match(r"^\s*SG_ +\S+ +m *:", line))


def compare_counts(path, folder):
    name = os.path.basename(path)
    db = load_canmatrix(copy_for_canmatrix(path, folder))
    summary = SUMMARY_LINE.search(run_q7(path))
    counts = tuple(int(x) for x in summary.groups()[:2])
    expected = (len(db.frames), sum(len(f.signals) for f in db.frames) + bare_m_signals(path))
    if counts != expected:
        fail(f"{name}: counts {counts} != canmatrix {expected}")
    print(f"{name}: {counts[0]} messages, {counts[1]} signals")


def dbc_start_bit(signal):
    return signal.get_startbit(bit_numbering=1)


def bytes_needed(signal):
    # canmatrix keeps an Intel signal's least significant bit, and a Motorola
    # signal's most significant bit counted from the top bit of byte 0.
    return (signal.start_bit + signal.size - 1) // 8 + 1


def put_bits(payload, signal, value):
    """Writes a raw value into the payload with the DBC bit rules (for choosing mux pages)."""
    start = dbc_start_bit(signal)
    bits = []
    if signal.is_little_endian:
        bits = list(range(start + signal.size - 1, start - 1, -1))
    else:
        bit = start
        for _ in range(signal.size):
            bits.append(bit)
            bit = bit - 1 if bit % 8 else bit + 15
    for i, bit in enumerate(bits):
        if (value >> (signal.size - 1 - i)) & 1:
            payload[bit // 8] |= 1 << (bit % 8)
        else:
            payload[bit // 8] &= ~(1 << (bit % 8)) & 0xFF


def close(ours, theirs, scale):
    if ours != ours or theirs != theirs:  # NaN
        return ours != ours and theirs != theirs
    if abs(ours) == float("inf") or abs(theirs) == float("inf"):
        return ours == theirs
    return abs(ours - theirs) <= 1e-9 * max(abs(ours), abs(theirs), scale)


def compare_file(path, folder, rng):
    name = os.path.basename(path)
    db = load_canmatrix(copy_for_canmatrix(path, folder))
    frames = {(f.arbitration_id.id, f.arbitration_id.extended): f for f in db.frames}

    summary = SUMMARY_LINE.search(run_q7(path))
    counts = tuple(int(x) for x in summary.groups())
    expected = (len(db.frames), sum(len(f.signals) for f in db.frames), len(db.ecus) + one_character_nodes(path))
    if counts != expected:
        fail(f"{name}: summary {counts} != canmatrix {expected}")

    # Listing.
    listed = {}
    current = None
    for line in run_q7(path, "--list").splitlines():
        m = MESSAGE_LINE.match(line)
        if m:
            key = (int(m.group(2), 16), m.group(1) == "EXT")
            current = {"name": m.group(3), "size": int(m.group(4)),
                       "cycle": int(m.group(5)) if m.group(5) else 0, "from": m.group(6) or "", "signals": []}
            listed[key] = current
            continue
        s = SIGNAL_LINE.match(line)
        if not s or current is None:
            fail(f"{name}: unexpected listing line {line!r}")
            continue
        current["signals"].append(s.groups())
    if set(listed) != set(frames):
        fail(f"{name}: messages differ: {sorted(set(listed) ^ set(frames))[:5]}")

    for key, frame in frames.items():
        ours = listed.get(key)
        if ours is None:
            continue
        label = f"{name} {frame.name}"
        theirs = (frame.name, frame.size, frame.cycle_time, frame.transmitters[0] if frame.transmitters else "")
        if (ours["name"], ours["size"], ours["cycle"], ours["from"]) != theirs:
            fail(f"{label}: message {(ours['name'], ours['size'], ours['cycle'], ours['from'])} != {theirs}")
        if len(ours["signals"]) != len(frame.signals):
            fail(f"{label}: {len(ours['signals'])} signals != {len(frame.signals)}")
            continue
        for fields, signal in zip(ours["signals"], frame.signals):
            sname, start, length, order, vtype, factor, offset, unit, mux, table = fields
            if signal.is_float:
                their_type = "float" if signal.size == 32 else "double"
            else:
                their_type = "signed" if signal.is_signed else "unsigned"
            if signal.is_multiplexer:
                their_mux = " [multiplexor]"
            elif signal.multiplex is not None:
                their_mux = f" [mux {signal.multiplex}]"
            else:
                their_mux = None
            mine = (sname, int(start), int(length), order, vtype, mux, bool(table))
            other = (signal.name, dbc_start_bit(signal), signal.size,
                     "Intel" if signal.is_little_endian else "Motorola", their_type, their_mux, bool(signal.values))
            if mine != other:
                fail(f"{label}: signal {mine} != {other}")
            # The listing prints factor and offset with %g: six digits.
            for text, value in ((factor, signal.factor), (offset, signal.offset)):
                if not close(float(text), float(value), 0) and abs(float(text) - float(value)) > 1e-5 * abs(float(value)):
                    fail(f"{label}.{sname}: scaling {text} != {value}")
            if unit != signal.unit.rstrip(" "):
                fail(f"{label}.{sname}: unit {unit!r} != {signal.unit!r}")

    # Decoding random payloads.
    lines, expected_values = [], []
    for (ident, extended), frame in frames.items():
        size = frame.size
        if size > 8 and size not in FD_LENGTHS:
            continue
        muxer = next((s for s in frame.signals if s.is_multiplexer), None)
        pages = sorted({s.multiplex for s in frame.signals if not s.is_multiplexer and s.multiplex is not None})
        for _ in range(PAYLOADS_PER_MESSAGE):
            payload = bytearray(rng.getrandbits(8) for _ in range(size))
            if muxer is not None and pages and bytes_needed(muxer) <= size:
                put_bits(payload, muxer, rng.choice(pages))
            decoded = frame.decode(bytes(payload))
            values = {n: (float(d.phys_value), abs(float(d.signal.offset)))
                      for n, d in decoded.items() if bytes_needed(d.signal) <= size}
            ident_text = f"{ident:08X}" if extended else f"{ident:03X}"
            separator = "##0" if size > 8 else "#"
            lines.append(f"(1700000000.000000) can0 {ident_text}{separator}{payload.hex().upper()}")
            expected_values.append((frame.name, values))

    with open(os.path.join(folder, name + ".log"), "w") as log:
        log.write("\n".join(lines) + "\n")
    output = run_q7(path, "--decode", os.path.join(folder, name + ".log")).splitlines()
    if len(output) != len(lines):
        fail(f"{name}: {len(output)} decoded lines for {len(lines)} frames")
        return
    compared = 0
    for line, frame_line, (frame_name, values) in zip(output, lines, expected_values):
        parts = line.split(" ")
        ours = {}
        for item in parts[2:]:
            signal_name, _, text = item.partition("=")
            ours[signal_name] = float(text)
        if parts[1] != frame_name or set(ours) != set(values):
            fail(f"{name}: {frame_line}: signals {sorted(ours)} != canmatrix {sorted(values)}")
            continue
        for signal_name, (theirs, scale) in values.items():
            compared += 1
            if not close(ours[signal_name], theirs, scale):
                fail(f"{name}: {frame_line}: {signal_name}={ours[signal_name]!r} != canmatrix {theirs!r}")
    print(f"{name}: {counts[0]} messages, {counts[1]} signals, {counts[2]} nodes; "
          f"{len(lines)} frames, {compared} values compared")


def main():
    files = sorted(glob.glob(os.path.join(TESTDATA, "dbc", "*.dbc")))
    if not files:
        print("no DBC test files under " + TESTDATA)
        return 1
    source = os.environ.get("Q7_SOURCE_DIR", ".")
    fixtures = sorted(glob.glob(os.path.join(source, "dbc", "tests", "data", "*.dbc")))
    if not fixtures:
        print("no DBC fixtures under " + source)
        return 1
    rng = random.Random(20240601)
    with tempfile.TemporaryDirectory(prefix="q7dbc-") as folder:
        for path in files:
            compare_file(path, folder, rng)
        for path in fixtures:
            compare_counts(path, folder)
    total = len(files) + len(fixtures)
    passed = total - len({f.split(":")[0].split(" ")[0] for f in failures})
    print(f"{passed} passed, {total - passed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
