#!/usr/bin/python3
"""The vector-field road of tarvex done with numpy, as a yardstick.

Maps the two map dump files with np.memmap and reads only the m_Index field
(byte offset 1956 of each 2000-byte record), builds both position tables,
and writes the vector-field and distance-field files that tarvex writes,
byte for byte, into the working directory.

  vector_field_numpy.py --m1 MAP1 --m2 MAP2 --out NAME.txt
"""
import argparse
import sys

import numpy as np

RECORD = 2000
INDEX_OFFSET = 1956
UPPER_TO_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                               "abcdefghijklmnopqrstuvwxyz")


def read_indices(path):
    raw = np.memmap(path, dtype=np.uint8, mode="r").reshape(-1, RECORD)
    return raw[:, INDEX_OFFSET:INDEX_OFFSET + 4].view("<i4")[:, 0]


def positions(indices, side):
    """(n, 2) table of (x, y) per source index, -1 where no cell holds it;
    of several cells holding one index the last decides."""
    n = len(indices)
    table = np.full((n, 2), -1, dtype=np.int32)
    cells = np.flatnonzero(indices != -1)
    keys = indices[cells]
    if ((keys < 0) | (keys >= n)).any():
        return None
    # The last occurrence of each key is the first in reversed order.
    _, first = np.unique(keys[::-1], return_index=True)
    last = cells[::-1][first]
    table[indices[last], 0] = last % side
    table[indices[last], 1] = last // side
    return table


def text_of(values):
    """%g of each float32 value, formatted once per distinct value."""
    unique, inverse = np.unique(values, return_inverse=True)
    words = np.array(["%g" % v for v in unique.tolist()], dtype=object)
    return words[inverse]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--m1", required=True)
    parser.add_argument("--m2", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    idx1, idx2 = read_indices(args.m1), read_indices(args.m2)
    n = len(idx1)
    if n == 0 or n != len(idx2):
        sys.exit("maps differ in size")
    side = int(np.sqrt(np.float32(n)))
    if side * side != n:
        sys.exit("map is not square")
    p1, p2 = positions(idx1, side), positions(idx2, side)
    if p1 is None or p2 is None:
        sys.exit("index out of range")
    placed2 = p2[:, 0] != -1
    if (placed2 & (p1[:, 0] == -1)).any():
        sys.exit("map 2 places a spectrum that map 1 does not")

    delta = np.where(placed2[:, None], p2 - p1, 0)
    dx = delta[:, 0].astype(np.float32)
    dy = delta[:, 1].astype(np.float32)
    length = np.sqrt(dx * dx + dy * dy).astype(np.float32)

    # As tarvex names them: the extension runs from the path's last '.',
    # the base is the file name up to its own last '.'.
    path = args.out
    dot = path.rfind(".")
    ext = path[dot:].translate(UPPER_TO_LOWER) if dot >= 0 else ""
    name = path[max(path.rfind("/"), path.rfind("\\")) + 1:]
    base = name[:name.rfind(".")] if "." in name else name
    dist = text_of(length)
    vec_x, vec_y = text_of(dx), text_of(dy)
    with open(base + "_distancefield" + ext, "w") as f:
        f.write("\n".join(dist.tolist()) + "\n")
    with open(base + "_vectorfield" + ext, "w") as f:
        f.write("\n".join((vec_x + "," + vec_y).tolist()) + "\n")


if __name__ == "__main__":
    main()
