#!/usr/bin/env python3
"""Reads the disassembly of the 32-bit module's own object files and checks that none of them
does floating-point arithmetic on the x87 unit.

x87 arithmetic rounds to the precision the thread's control word asks for, which is the host's
choice: the module's results would depend on it. Moving values through the x87 registers is fine
(the 32-bit calling convention returns doubles there, and loads, stores and integer conversions
are exact), so only the instructions that round a result count. The check also requires scalar
SSE2 double arithmetic to be present, so that a disassembly it cannot read does not pass as clean.

Exit status: 0 passed, 1 failed, 77 skipped (as the rest of the Windows tier, it runs only when
VORPIN_WINDOWS_TIER is set in the environment).
"""

import argparse
import os
import re
import subprocess
import sys

SKIPPED = 77
OBJDUMP = "i686-w64-mingw32-objdump"

# The x87 instructions whose result is rounded by the precision control.
X87_ARITHMETIC = re.compile(r"\tf(add|sub|subr|mul|div|divr|sqrt)p?[lst]?(\s|$)"
                            r"|\tfi(add|sub|subr|mul|div|divr)[ls]?(\s|$)")
SSE2_ARITHMETIC = re.compile(r"\t(add|sub|mul|div|sqrt)sd\s")


def object_files(folder):
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if name.endswith(".obj"):
                yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("objects", help="folder holding the module's object files")
    args = parser.parse_args()

    if not os.environ.get("VORPIN_WINDOWS_TIER"):
        print("SKIP: the Windows tier runs with `ctest --preset windows` after the win32 and "
              "win64 builds")
        return SKIPPED
    files = list(object_files(args.objects))
    if not files:
        print(f"FAIL: no object files under {args.objects}: build the win32 preset first")
        return 1

    faults, sse2 = [], 0
    for path in files:
        disassembly = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", path], check=True,
                                     capture_output=True, text=True).stdout
        function = "?"
        for line in disassembly.splitlines():
            if line.endswith(">:"):
                function = line.split("<", 1)[1][:-2]
            elif X87_ARITHMETIC.search(line):
                faults.append(f"{os.path.basename(path)}: {function}: {line.strip()}")
            elif SSE2_ARITHMETIC.search(line):
                sse2 += 1
    for fault in faults:
        print(f"FAIL: x87 arithmetic in {fault}")
    if sse2 == 0:
        print("FAIL: no SSE2 double arithmetic found: not built for SSE2, or not read")
        faults.append("no SSE2")
    if faults:
        return 1
    print(f"ok: {len(files)} object files, {sse2} SSE2 double operations, no x87 arithmetic")
    return 0


if __name__ == "__main__":
    sys.exit(main())
