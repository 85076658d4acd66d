#!/usr/bin/python3
"""Checks the raw value codec against Python's struct module.

Writes random integer cases for every integer type in both byte orders and
all 65536 binary16 patterns, then runs the codec test program on them.
Usage: raw_codec_crosscheck.py TEST_PROGRAM
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

INTEGER_TYPES = [
    ("UBYTE", "B", 8, False), ("SBYTE", "b", 8, True),
    ("UWORD", "H", 16, False), ("SWORD", "h", 16, True),
    ("ULONG", "I", 32, False), ("SLONG", "i", 32, True),
    ("A_UINT64", "Q", 64, False), ("A_INT64", "q", 64, True),
]
CASES_PER_TYPE_AND_ORDER = 2000


def values(bits, signed, rng):
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    edges = [low, high, 0, 1, low + 1, high - 1]
    if signed:
        edges.append(-1)
    for v in edges:
        yield v
    for _ in range(CASES_PER_TYPE_AND_ORDER):
        # Mix full-width values with small ones, so short and long patterns occur.
        width = rng.randint(1, bits)
        v = rng.getrandbits(width)
        if signed:
            v -= 1 << (width - 1)
        yield max(low, min(high, v))


def main():
    program = sys.argv[1]
    rng = random.Random(0x51A7)
    lines = []
    for name, code, bits, signed in INTEGER_TYPES:
        low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        for order, prefix in (("msb_first", ">"), ("msb_last", "<")):
            for v in values(bits, signed, rng):
                packed = struct.pack(prefix + code, v).hex()
                lines.append(f"int {name} {order} {v} {packed} 0")
                # The codec encodes doubles: check it on the value the double holds.
                exact = int(float(v))
                if low <= exact <= high:
                    lines.append(f"int {name} {order} {exact} {struct.pack(prefix + code, exact).hex()} 1")
    for bits in range(0x10000):
        value = struct.unpack("<e", struct.pack("<H", bits))[0]
        lines.append(f"half {bits} {value!r}")

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "cases.txt")
        with open(path, "w") as out:
            out.write("\n".join(lines) + "\n")
        env = dict(os.environ, Q7_RAW_CODEC_CASES=path)
        result = subprocess.run([program, "--gtest_filter=RawCodecCrossCheck.*", "--gtest_also_run_disabled_tests"], env=env,
                                capture_output=True, text=True)
    sys.stdout.write(result.stdout[-4000:])
    sys.stderr.write(result.stderr[-4000:])
    if result.returncode != 0 or "cross-checked" not in result.stdout:
        print("raw codec cross-check failed")
        return 1
    print(f"{len(lines)} cases agree with struct")
    return 0


if __name__ == "__main__":
    sys.exit(main())
