#!/usr/bin/env python3
"""Independent reference of the query's date ranges, for tests.

  date_ranges.py CASES.json   CASES: [{"tz": ..., "now": ..., "start": ..., "end": ...}]

Prints one line per case and time code: "<case> <code> <from> <to>" (-1: no bound),
with local calendar days of the case's time zone (weeks start on Monday).
"""
import datetime
import json
import sys
import zoneinfo


def midnight(t, tz):
    d = datetime.datetime.fromtimestamp(t, tz).date()
    return int(datetime.datetime(d.year, d.month, d.day, tzinfo=tz).timestamp())


def week(t, tz):
    m = midnight(t, tz)
    wd = datetime.datetime.fromtimestamp(m, tz).weekday()
    return midnight(m - wd * 86400 + 43200, tz)


def month(t, tz):
    d = datetime.datetime.fromtimestamp(midnight(t, tz), tz).date()
    return int(datetime.datetime(d.year, d.month, 1, tzinfo=tz).timestamp())


def ranges(now, start, end, tz):
    h = 3600
    m = midnight(now, tz)
    w = week(now, tz)
    s = month(now, tz)
    f = midnight(start, tz)
    return {
        1: (now - h, -1),
        2: (m, -1),
        3: (midnight(m - 12 * h, tz), m),
        4: (w, -1),
        5: (midnight(w - (6 * 24 + 12) * h, tz), w),
        6: (s, -1),
        7: (month(s - 15 * 24 * h, tz), s),
        8: (month(s - 45 * 24 * h, tz), -1),
        10: (f, midnight(end, tz)),
        11: (f, -1),
        12: (-1, midnight(end, tz)),
        13: (f, midnight(f + 36 * h, tz)),
    }


def main(argv):
    cases = json.load(open(argv[1]))
    for i, c in enumerate(cases):
        tz = zoneinfo.ZoneInfo(c["tz"])
        for code, (lo, hi) in sorted(ranges(c["now"], c["start"], c["end"], tz).items()):
            print(i, code, lo, hi)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
