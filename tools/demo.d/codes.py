#!/usr/bin/python3
"""Says what each result code of a runner's output means, beside the code.

usage: codes.py vanimo|fotrel < RUNNER-OUTPUT

Copies the lines of tools/vanimo-run or tools/fotrel-run, adding the meaning
of the code on each line that carries one:
`auto 0x8001 (moving objects found and removed)`,
`tap 205 177 0x7001 (object removed)`, `result 0 (done)`; the libraries'
log lines (`5 tarvex_vanimo TEXT`) are said in words."""
import re
import sys

COMMON = {"0": "done", "2": "bad argument", "4": "out of memory", "0x1006": "a JPEG ends early"}
VANIMO = dict(COMMON, **{
    "-1": "no bitmap", "3": "frames too large", "5": "call out of order", "12": "cancelled",
    "0x8000": "no moving object found", "0x8001": "moving objects found and removed",
    "0x8003": "too little to remove: the result is a frame as it was"})
TAP = {"0x7000": "no object there", "0x7001": "object removed", "0x7002": "object restored",
       "2": "off the picture"}
FOTREL = dict(COMMON, **{
    "3": "odd frame width", "5": "no processed burst", "21": "no face in the first frame",
    "22": "warning: the camera moved", "23": "warning: the people moved",
    "24": "warning: the light changed", "31": "cancelled"})

# Per runner: a line's pattern, the group holding the code, and its table.
LINES = {
    "vanimo": [(r"^(init \d+x\d+ )(\S+)(.*)$", VANIMO), (r"^(auto )(\S+)(.*)$", VANIMO),
               (r"^(manual )(\S+)( bitmap.*)$", VANIMO), (r"^(tap -?\d+ -?\d+ )(\S+)(.*)$", TAP)],
    "fotrel": [(r"^(init )(\S+)(.*)$", FOTREL), (r"^(result )(\S+)(.*)$", FOTREL),
               (r"^(pick \d+:\d+ result )(\S+)(.*)$", FOTREL)],
}


def meaning(code, table):
    if code in table:
        return table[code]
    if re.match(r"^0x1[0-9A-Fa-f]{3}$", code):
        return "the JPEG decoder's code: a frame does not decode"
    return "unknown code"


# The log stand-in writes "PRIORITY TAG TEXT" lines (Android's priorities:
# 3 debug, 4 info, 5 warning, 6 error).
PRIORITIES = {"2": "verbose", "3": "debug", "4": "info", "5": "warning", "6": "error", "7": "fatal"}


def annotate(line, runner):
    m = re.match(r"^([2-7]) (tarvex_\w+) (.*)$", line)
    if m:
        return "library log, %s (%s): %s" % (PRIORITIES[m.group(1)], m.group(2), m.group(3))
    m = re.match(r"^face \d+ rect .* candidates \d+$", line)
    if runner == "fotrel" and m:
        return line + " (rect in bitmap pixels; candidates counted from 0, as the library does)"
    for pattern, table in LINES[runner]:
        m = re.match(pattern, line)
        if m:
            return "%s%s (%s)%s" % (m.group(1), m.group(2), meaning(m.group(2), table), m.group(3))
    return line


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in LINES:
        sys.stderr.write(__doc__)
        return 2
    for line in sys.stdin:
        print(annotate(line.rstrip("\n"), sys.argv[1]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
