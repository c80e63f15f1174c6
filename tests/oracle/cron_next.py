#!/usr/bin/python3
# Reads "expression<TAB>zone<TAB>unix seconds" lines and prints, per line, the
# next activations croniter finds strictly after that instant, in that zone,
# as unix seconds separated by spaces.
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

from croniter import croniter

count = int(sys.argv[1]) if len(sys.argv) > 1 else 5
for line in sys.stdin:
    expr, zone, start = line.rstrip("\n").split("\t")
    it = croniter(expr, datetime.fromtimestamp(int(start), ZoneInfo(zone)))
    print(" ".join(str(int(it.get_next(float))) for _ in range(count)), flush=True)
