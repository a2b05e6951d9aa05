#!/usr/bin/python3
"""Whether two output trees of the converter hold the same files, byte for
byte, when the steps of the second are numbered SHIFT less than those of
the first (an Exodus II data set's time steps count from 0, the per-step
files of the same data from 1).

  same_output.py TREE_A TREE_B [SHIFT]

With SHIFT 0 (the default) the trees must be identical.  Otherwise every
per-step name <prefix>_<step>_... of A is looked for as step - SHIFT in B,
the KVSML files are compared with that step changed in the value file's
name they hold, and the summaries with their first and last step (the
seventh and eighth numbers) changed.  Prints "identical" and exits 0, or
names the first difference and exits 1.
"""
import os
import re
import struct
import sys

STEP_FILE = re.compile(r"^(.*?_)(\d{5})(_\d{7}_\d{7}(?:\.kvsml|_value\.dat))$")


def files(tree):
    out = set()
    for root, _, names in os.walk(tree):
        for name in names:
            out.add(os.path.relpath(os.path.join(root, name), tree))
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    a, b = argv[0], argv[1]
    shift = int(argv[2]) if len(argv) == 3 else 0
    in_a, in_b = files(a), files(b)
    expected = {}
    for name in in_a:
        m = STEP_FILE.match(os.path.basename(name))
        if m and shift:
            step = int(m.group(2))
            renamed = "%s%05d%s" % (m.group(1), step - shift, m.group(3))
            expected[name] = (os.path.join(os.path.dirname(name), renamed), m.group(2), "%05d" % (step - shift))
        else:
            expected[name] = (name, None, None)
    missing = sorted(n for n, (other, _, _) in expected.items() if other not in in_b)
    extra = sorted(in_b - {other for other, _, _ in expected.values()})
    if missing or extra:
        print("differ: %s" % (("%s has no %s" % (b, expected[missing[0]][0])) if missing else
                              ("%s has %s in addition" % (b, extra[0]))))
        return 1
    for name in sorted(in_a):
        other, step_a, step_b = expected[name]
        data_a, data_b = read(os.path.join(a, name)), read(os.path.join(b, other))
        if step_a and name.endswith(".kvsml"):
            data_a = data_a.replace(("_%s_" % step_a).encode(), ("_%s_" % step_b).encode())
        if shift and name.endswith(".svi") and len(data_a) >= 32:
            first, last = struct.unpack_from("<2i", data_a, 24)
            data_a = data_a[:24] + struct.pack("<2i", first - shift, last - shift) + data_a[32:]
        if data_a != data_b:
            print("differ: %s and %s" % (os.path.join(a, name), os.path.join(b, other)))
            return 1
    print("identical")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
