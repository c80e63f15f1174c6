#!/usr/bin/env python3
"""Time Python's configparser reading the file that bench_ini_bench generated."""
import configparser
import os
import sys
import time

path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/bv_ini_bench.ini"
size_mb = os.path.getsize(path) / (1 << 20)
best = float("inf")
for _ in range(3):
    t0 = time.perf_counter()
    cp = configparser.ConfigParser(strict=False, interpolation=None, allow_no_value=True)
    with open(path, encoding="utf-8") as f:
        cp.read_file(f)
    best = min(best, time.perf_counter() - t0)
print(f"configparser read {best * 1e3:8.2f} ms  {size_mb / best:8.1f} MB/s  ({len(cp.sections())} sections)")
