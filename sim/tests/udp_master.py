#!/usr/bin/env python3
"""An independent XCP-on-UDP master, written from the XCP standard with the
Python standard library only, run against the real q7-sim program."""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SIM = os.path.join(os.environ.get("Q7_BIN_DIR", "build/bin"), "q7-sim")

CONNECT, DISCONNECT, GET_STATUS, SYNCH = 0xFF, 0xFE, 0xFD, 0xFC
SET_MTA, UPLOAD, SHORT_UPLOAD, DOWNLOAD = 0xF6, 0xF5, 0xF4, 0xF0
SET_DAQ_PTR, WRITE_DAQ, SET_DAQ_LIST_MODE = 0xE2, 0xE1, 0xE0
START_STOP_DAQ_LIST, START_STOP_SYNCH, GET_DAQ_CLOCK = 0xDE, 0xDD, 0xDC
GET_DAQ_EVENT_INFO, FREE_DAQ, ALLOC_DAQ, ALLOC_ODT, ALLOC_ODT_ENTRY = 0xD7, 0xD6, 0xD5, 0xD4, 0xD3

ADDR_AMPLITUDE = 0x10004
ADDR_OFFSET = 0x1000C
ADDR_COUNTER_U32 = 0x10018

failures = []


def check(condition, what):
    if condition:
        print("ok   " + what)
    else:
        print("FAIL " + what)
        failures.append(what)


class Sim:
    def __init__(self, *args):
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([SIM, "udp", *args], stdout=subprocess.DEVNULL, stderr=self.err)

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def wait_port(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.search(r"q7-sim running on UDP port (\d+), Ctrl-C to stop", self.stderr())
            if found:
                return int(found.group(1))
            if self.proc.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError("q7-sim did not start: " + self.stderr())

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        started = time.monotonic()
        try:
            code = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        return code, time.monotonic() - started


class Master:
    """Frames: LEN (u16 LE), CTR (u16 LE), packet. Each command waits for the
    next non-DTO packet; DTOs seen in between are kept."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.connect(("127.0.0.1", port))
        self.ctr = 0
        self.dtos = []       # (arrival, packet)
        self.slave_ctrs = []

    def send_raw(self, data):
        self.sock.send(data)

    def send(self, packet):
        self.sock.send(struct.pack("<HH", len(packet), self.ctr) + bytes(packet))
        self.ctr = (self.ctr + 1) & 0xFFFF

    def frames(self, datagram):
        out, offset = [], 0
        while offset + 4 <= len(datagram):
            length, ctr = struct.unpack_from("<HH", datagram, offset)
            out.append((ctr, datagram[offset + 4:offset + 4 + length]))
            offset += 4 + length
        return out

    def receive(self, timeout):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(65536)
        except socket.timeout:
            return None

    def command(self, packet, timeout=2.0):
        self.send(packet)
        deadline = time.monotonic() + timeout
        while True:
            datagram = self.receive(max(0.001, deadline - time.monotonic()))
            if datagram is None:
                return None
            for ctr, pkt in self.frames(datagram):
                self.slave_ctrs.append(ctr)
                if pkt and pkt[0] in (0xFF, 0xFE):
                    return pkt
                self.dtos.append((time.monotonic(), pkt))


def daq_setup(m, address, size, timestamp=True, prescaler=1):
    ok = b"\xff"
    steps = [
        ("FREE_DAQ", [FREE_DAQ]),
        ("ALLOC_DAQ", [ALLOC_DAQ, 0, 1, 0]),
        ("ALLOC_ODT", [ALLOC_ODT, 0, 0, 0, 1]),
        ("ALLOC_ODT_ENTRY", [ALLOC_ODT_ENTRY, 0, 0, 0, 0, 1]),
        ("SET_DAQ_PTR", [SET_DAQ_PTR, 0, 0, 0, 0, 0]),
        ("WRITE_DAQ", [WRITE_DAQ, 0xFF, size, 0] + list(struct.pack("<I", address))),
        ("SET_DAQ_LIST_MODE", [SET_DAQ_LIST_MODE, 0x10 if timestamp else 0, 0, 0, 0, 0, prescaler, 0]),
    ]
    for name, packet in steps:
        check(m.command(packet) == ok, name + " accepted")
    check(m.command([START_STOP_DAQ_LIST, 2, 0, 0]) == b"\xff\x00", "START_STOP_DAQ_LIST select gives FIRST_PID 0")


def test_commands(sim_args, a2l_path):
    sim = Sim(*sim_args)
    try:
        port = sim.wait_port()
        with open(a2l_path) as f:
            a2l = f.read()
        check(re.search(r"/begin XCP_ON_UDP_IP\n        0x0100\n        %d\n" % port, a2l) is not None,
              "the A2L file written with --udp 0 names the bound port %d" % port)

        m = Master(port)
        m.send([CONNECT, 0])
        raw = m.receive(2.0)
        check(raw == bytes.fromhex("080000 00FF0580FF00040101".replace(" ", "")),
              "CONNECT answer datagram is 08 00 00 00 FF 05 80 FF 00 04 01 01 (got %s)" % (raw.hex() if raw else None))

        r = m.command([SHORT_UPLOAD, 4, 0, 0] + list(struct.pack("<I", ADDR_AMPLITUDE)))
        check(r is not None and len(r) == 5 and struct.unpack("<f", r[1:5])[0] == 10.0,
              "SHORT_UPLOAD of sim_amplitude reads 10.0 as float32")

        check(m.command([SET_MTA, 0, 0, 0] + list(struct.pack("<I", ADDR_OFFSET))) == b"\xff", "SET_MTA")
        check(m.command([DOWNLOAD, 4] + list(struct.pack("<f", 3.5))) == b"\xff", "DOWNLOAD of 3.5 to sim_offset")
        check(m.command([SET_MTA, 0, 0, 0] + list(struct.pack("<I", ADDR_OFFSET))) == b"\xff", "SET_MTA again")
        r = m.command([UPLOAD, 4])
        check(r is not None and struct.unpack("<f", r[1:5])[0] == 3.5, "UPLOAD reads the downloaded 3.5 back")

        r = m.command([GET_DAQ_EVENT_INFO, 0, 1, 0])
        check(r == bytes([0xFF, 0x04, 1, 4, 10, 6, 0]), "GET_DAQ_EVENT_INFO of event 1, usable for DAQ (bit 0x04)")
        r = m.command([UPLOAD, 4])
        check(r == b"\xff10ms", "UPLOAD after GET_DAQ_EVENT_INFO returns the event name")
        check(m.command([SYNCH]) == b"\xfe\x00", "SYNCH answers ERR_CMD_SYNCH")
        check(m.command([SHORT_UPLOAD, 4, 0, 0] + list(struct.pack("<I", 0xFFFC))) == b"\xfe\x24",
              "SHORT_UPLOAD below the ECU memory is ERR_ACCESS_DENIED")

        # A stranger's broken datagram must not take the answers away.
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.connect(("127.0.0.1", port))
        stranger.send(b"\x05\x00\x00")
        stranger.send(b"\x10\x00\x00\x00\xfd")
        r = m.command([GET_STATUS])
        check(r is not None and r[0] == 0xFF, "after broken datagrams from another socket the master still gets answers")

        daq_setup(m, ADDR_COUNTER_U32, 4)
        started = time.monotonic()
        check(m.command([START_STOP_SYNCH, 1]) == b"\xff", "START_STOP_SYNCH start selected")
        r = m.command([GET_STATUS])
        check(r is not None and r[1] == 0x40, "GET_STATUS reports DAQ running")

        # 2000 ticks of the slave's own 1 ms time stamps, counted by the
        # stamps rather than by the host's clock, so a busy host that reads
        # late still sees every DTO.
        def stamp(packet):
            return struct.unpack_from("<I", packet, 1)[0] if len(packet) == 9 else None

        samples = []
        took = None
        deadline = time.monotonic() + 30.0
        while took is None and time.monotonic() < deadline:
            datagram = m.receive(1.0)
            if datagram is None:
                continue
            for ctr, pkt in m.frames(datagram):
                m.slave_ctrs.append(ctr)
                samples.append(pkt)
            if not samples:
                continue
            first, last = stamp(samples[0]), stamp(samples[-1])
            if first is not None and last is not None and last - first >= 1999:
                took = time.monotonic() - started
        window = [p for p in samples if stamp(p) is not None and stamp(p) - stamp(samples[0]) < 2000]
        stranger.settimeout(0.05)
        try:
            stolen = stranger.recv(65536)
        except socket.timeout:
            stolen = None
        check(stolen is None, "the stranger receives nothing")
        check(len(window) == 2000, "2000 DTOs over 2000 ticks of the slave's 1 ms time stamps (got %d)" % len(window))
        # The slave cannot run ahead of the clock: tick n is due n ms after
        # the first, less the at most 100 ms of late ticks it catches up.
        check(took is not None and took >= 1.85,
              "the 2000 ticks took at least 1.85 s of the host's time (%s s)" % (took and "%.3f" % took))
        check(all(len(p) == 9 and p[0] == 0 for p in samples), "every DTO is PID 0 + 4-byte timestamp + 4-byte counter")
        stamps = [stamp(p) for p in window]
        counters = [struct.unpack_from("<I", p, 5)[0] for p in window]
        check(all(b - a == 1 for a, b in zip(stamps, stamps[1:])), "timestamps rise by 1 per DTO")
        check(all(b - a == 1 for a, b in zip(counters, counters[1:])), "sim_counter_u32 rises by 1 per DTO")

        check(m.command([START_STOP_SYNCH, 0]) == b"\xff", "START_STOP_SYNCH stop all")
        r = m.command([GET_STATUS])
        check(r is not None and r[1] == 0x00, "GET_STATUS reports DAQ stopped")
        check(m.command([DISCONNECT]) == b"\xff", "DISCONNECT")
        m.send([GET_STATUS])
        check(m.receive(0.2) is None, "a disconnected slave does not answer GET_STATUS")

        check(m.slave_ctrs[:3] == [1, 2, 3], "the slave's CTR starts at 0 and rises by one per packet")
        check(all((b - a) & 0xFFFF == 1 for a, b in zip(m.slave_ctrs, m.slave_ctrs[1:])),
              "the slave's CTR has no gaps (%d packets)" % len(m.slave_ctrs))
    finally:
        code, took = sim.stop(signal.SIGTERM)
    check(code == 0, "SIGTERM ends q7-sim with exit code 0 (got %s)" % code)
    check(took < 5.0, "q7-sim stops promptly, not at the 10 s kill (%.2f s)" % took)


def test_drop_and_delay():
    sim = Sim("--udp", "0", "--drop", "1", "-v")
    try:
        port = sim.wait_port()
        m = Master(port)
        check(m.command([CONNECT, 0], timeout=0.3) is None, "--drop 1 drops the CONNECT answer")
        deadline = time.monotonic() + 5
        while "connected=1 commands=1 responses=0" not in sim.stderr() and time.monotonic() < deadline:
            time.sleep(0.05)
        check("connected=1 commands=1 responses=0 dtos=0" in sim.stderr(),
              "-v status line shows the dropped CONNECT took effect")
    finally:
        code, _ = sim.stop(signal.SIGINT)
    check(code == 0, "SIGINT ends q7-sim with exit code 0")

    sim = Sim("--udp", "0", "--delay-us", "30000", "--local")
    try:
        port = sim.wait_port()
        m = Master(port)
        started = time.monotonic()
        r = m.command([CONNECT, 0])
        took = time.monotonic() - started
        check(r is not None and r[0] == 0xFF and took >= 0.03, "--delay-us 30000 delays the answer (%.3f s)" % took)
    finally:
        sim.stop()


def test_port_taken():
    holder = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    holder.bind(("::", 0))
    port = holder.getsockname()[1]
    result = subprocess.run([SIM, "udp", "--udp", str(port)], capture_output=True, timeout=30)
    expected = "error: cannot bind UDP port %d: Address already in use\n" % port
    check(result.returncode == 1 and result.stderr.decode() == expected,
          "a taken port fails with %r (got %d %r)" % (expected, result.returncode, result.stderr.decode()))
    holder.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        a2l = os.path.join(folder, "sim.a2l")
        test_commands(["--udp", "0", "--a2l", a2l], a2l)
    test_drop_and_delay()
    test_port_taken()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
