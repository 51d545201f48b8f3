#!/usr/bin/python3
"""The comparison road of tarvex done with numpy, as a yardstick.

Maps the two dump files with np.memmap, gathers every measured cell's source
record with one fancy-indexing pass, sums the three band errors in single
precision in ascending bin order (np.cumsum accumulates strictly in order),
and writes the same colour text as tarvex, byte for byte.

  compare_numpy.py --som MAP --sources SOURCES --input SPECTRUM.csv
                   --out COLOURS.txt [--normalize 0|1|2]

With --normalize 1 or 2 a source record held by several cells is normalised
again at each visit, as tarvex does in its store's memory: the cells are
taken in rounds by how many earlier cells hold the same record.
Only clean ".csv" input (a header line, then one number per word) is read.
"""
import argparse
import sys

import numpy as np

RECORD = 2000
BINS = 487
BAND = 162
MAX_SAMPLES = 3900
CHUNK = 1 << 16
NO_RESULT = "-1.0,-1.0,-1.0\n"


def load_csv(path):
    with open(path, "r") as f:
        f.readline()  # header: identifiers only
        words = f.read().split()[:MAX_SAMPLES]
    samples = np.array([float(w) for w in words], dtype=np.float32)
    count = len(samples)
    values = np.zeros(BINS, dtype=np.float32)
    if count < BINS or count // 8 > BINS:
        return values
    half = np.float32(0.5)
    for _ in range(3):
        pairs = count // 2
        samples = (samples[0:2 * pairs:2] + samples[1:2 * pairs:2]) * half
        count = pairs
    values[:count] = samples[:count]
    return values


def min_max(rows):
    """CalculateMinMax per row: NaN bins ignored, start at +-FLT_MAX."""
    big = np.float32(np.finfo(np.float32).max)
    with np.errstate(invalid="ignore"):
        lo = np.where(np.isnan(rows), big, rows).min(axis=1)
        hi = np.where(np.isnan(rows), -big, rows).max(axis=1)
    return lo, hi


def normalize(rows, mode):
    """One normalisation of every row (float32, 487 bins), as tarvex's."""
    if mode == 1:
        lo, hi = min_max(rows)
        rng = (hi - lo).astype(np.float32)
        ok = rng > 0
        out = rows.copy()
        out[ok] = rows[ok] / rng[ok, None]
        return out
    if mode == 2:
        flux = np.cumsum(rows.astype(np.float64), axis=1)[:, -1]
        flux = flux.astype(np.float32)
        with np.errstate(invalid="ignore"):
            ok = ~(flux <= 0)
        out = rows.copy()
        divisor = flux[ok].astype(np.float64) * 0.001
        out[ok] = (rows[ok].astype(np.float64) / divisor[:, None]).astype(
            np.float32)
        return out
    return rows


def band_errors(rows, inp):
    """(n, 3) errors (e1, e2, e3), each an in-order float32 sum."""
    d = rows[:, :3 * BAND] - inp[:3 * BAND]
    d *= d
    sums = np.cumsum(d.reshape(-1, 3, BAND), axis=2, dtype=np.float32)
    return sums[:, :, BAND - 1]


def running_max(errors):
    """tarvex's band maximum: the largest error, starting from 0; a NaN
    error leaves the maximum as it was."""
    with np.errstate(invalid="ignore"):
        finite = errors[~np.isnan(errors)]
    return np.float32(max(np.float32(0), finite.max())) if len(finite) else \
        np.float32(0)


def format_value(x):
    """%.6g as the C library prints it, "-nan" included."""
    if x != x:
        return "-nan" if np.signbit(x) else "nan"
    return "%.6g" % x


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--som", required=True)
    parser.add_argument("--sources", required=True)
    parser.add_argument("--input", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--normalize", type=int, default=0)
    args = parser.parse_args()

    inp = load_csv(args.input)
    inp = normalize(inp[None, :], args.normalize)[0]

    som = np.memmap(args.som, dtype=np.uint8, mode="r").reshape(-1, RECORD)
    src = np.memmap(args.sources, dtype=np.float32, mode="r").reshape(
        -1, RECORD // 4)
    n, s = len(som), len(src)
    if s >= n:
        sys.exit("source spectra greater than SOM map")
    ids = som[:, 1968:1976].view("<u8")[:, 0]
    idx = som[:, 1956:1960].view("<i4")[:, 0]
    measured = np.flatnonzero((ids != 0) & (idx >= 0) & (idx < s))
    keys = idx[measured]

    errors = np.empty((len(measured), 3), dtype=np.float32)
    if args.normalize not in (1, 2):
        for start in range(0, len(measured), CHUNK):
            rows = src[keys[start:start + CHUNK], :BINS]
            errors[start:start + CHUNK] = band_errors(rows, inp)
    else:
        # Round r holds each cell that is the r-th visit of its record;
        # within a round every record appears once.
        order = np.argsort(keys, kind="stable")
        sorted_keys = keys[order]
        first = np.r_[True, sorted_keys[1:] != sorted_keys[:-1]]
        group_start = np.maximum.accumulate(
            np.where(first, np.arange(len(keys)), 0))
        rank = np.empty(len(keys), dtype=np.int64)
        rank[order] = np.arange(len(keys)) - group_start
        records, slot = np.unique(keys, return_inverse=True)
        current = np.array(src[records, :BINS])
        visits = np.bincount(slot)
        for r in range(int(rank.max()) + 1 if len(keys) else 0):
            live = np.flatnonzero(visits > r)
            current[live] = normalize(current[live], args.normalize)
            cells = np.flatnonzero(rank == r)
            errors[cells] = band_errors(current[slot[cells]], inp)

    max1 = running_max(errors[:, 0])
    max2 = running_max(errors[:, 1])
    max3 = running_max(errors[:, 2])
    max12 = max1 if max1 > max2 else max2
    top = max12 if max12 > max3 else max3

    table = np.full((n, 3), -1.0, dtype=np.float32)
    table[measured] = errors[:, ::-1]
    lines = [NO_RESULT] * n
    if top > 0:
        with np.errstate(invalid="ignore"):
            good = np.flatnonzero(table[:, 0] >= 0)
        scaled = (table[good] / top).astype(np.float32)
        if np.isnan(scaled).any():
            fmt = format_value
            for i, (a, b, c) in zip(good.tolist(), scaled.tolist()):
                lines[i] = fmt(a) + "," + fmt(b) + "," + fmt(c) + "\n"
        else:
            for i, (a, b, c) in zip(good.tolist(), scaled.tolist()):
                lines[i] = "%.6g,%.6g,%.6g\n" % (a, b, c)
    with open(args.out, "w") as f:
        f.write("".join(lines))


if __name__ == "__main__":
    main()
