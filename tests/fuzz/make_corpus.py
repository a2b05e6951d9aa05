#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/<target>/.

   python3 tests/fuzz/make_corpus.py [--samples DIR] [--ucdgen EXE]

Seeds come from the bundled examples, the small public sample files
(../shared/samples, when present; files over 20 KB are left out), small
hand-made inputs, and the hostile inputs of tests/regressions/, each
converted into its target's input format as regression-<name>.  The other
regression-* files, minimized findings of the fuzzers, are kept as they are.  Multi-file
inputs are packed as tests/fuzz/fuzz_support.h describes: parts separated by
"\\n--part--\\n", later parts of the field and PLOT3D targets beginning with
their file name line.  Standard library only; the output is deterministic.
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.path.join(ROOT, "tests", "fuzz", "corpus")
EXAMPLES = os.path.join(ROOT, "examples")
REGRESSIONS = os.path.join(ROOT, "tests", "regressions")
SEP = b"\n--part--\n"
MAX_SAMPLE = 20 * 1024


def read(path):
    with open(path, "rb") as f:
        return f.read()


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def named(parts):
    """Part 0 as it is, later parts as (name, bytes)."""
    out = parts[0]
    for name, data in parts[1:]:
        out += SEP + name.encode() + b"\n" + data
    return out


def small_samples(samples, sub, suffix):
    d = os.path.join(samples, sub)
    if not os.path.isdir(d):
        return []
    return [os.path.join(d, n) for n in sorted(os.listdir(d))
            if n.endswith(suffix) and os.path.getsize(os.path.join(d, n)) <= MAX_SAMPLE]


# ---------------------------------------------------------------- UCD ascii
UCD_STEPLIST_GEOM = b"""# steps 1 2
2
data_geom
step1
8 1
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
5 0 0 1
6 1 0 1
7 1 1 1
8 0 1 1
1 1 hex 1 2 3 4 5 6 7 8
1 1
1 1
t, K
1 1
2 2
3 3
4 4
5 5
6 6
7 7
8 8
1 1
te, K
1 1.5
step2 time=2
8 1
1 0 0 0
2 1 0 0
3 1 1 0
4 0 1 0
5 0 0 1
6 1 0 1
7 1 1 2
8 0 1 1
1 1 hex 1 2 3 4 5 6 7 8
1 1
1 1
t, K
1 2
2 3
3 4
4 5
5 6
6 7
7 8
8 9
1 1
te, K
1 2.5
"""

UCD_QUADRATIC = b"""# a quadratic tetrahedron and a line, ids not in file order
11 2 3 0 0
10 0 0 0
20 1 0 0
30 0 1 0
40 0 0 1
50 0.5 0 0
60 0.5 0.5 0
70 0 0.5 0
80 0 0 0.5
90 0.5 0 0.5
100 0 0.5 0.5
110 2 2 2
1 1 tet2 10 20 30 40 50 60 70 80 90 100
2 1 line 40 110
1 3
vel, m/s
10 1 0 0
20 0 1 0
30 0 0 1
40 1 1 0
50 1 0 1
60 0 1 1
70 1 1 1
80 2 0 0
90 0 2 0
100 0 0 2
110 3 3 3
"""


def ucd_ascii(samples):
    # The target converts step 1 unless the first line says "# steps A B".
    put("ucd_ascii", "example-hex_3x3x3.inp",
        b"# steps 1 3\n" + read(os.path.join(EXAMPLES, "ucd_ascii", "hex_3x3x3.inp")))
    put("ucd_ascii", "example-mixed.inp", b"# steps 1 2\n" + read(os.path.join(EXAMPLES, "ucd_mixed", "mixed.inp")))
    put("ucd_ascii", "steplist-data-geom-2steps.inp", UCD_STEPLIST_GEOM)
    put("ucd_ascii", "classic-quadratic-ids.inp", UCD_QUADRATIC)
    for p in small_samples(samples, "ucd", ".inp"):
        if "avsbinary" not in p:
            put("ucd_ascii", "sample-" + os.path.basename(p), read(p))


# ---------------------------------------------------------------- UCD binary
def ucd_binary(samples, ucdgen):
    ex = os.path.join(EXAMPLES, "ucd_binary")
    put("ucd_binary", "example-flow-2steps",
        read(os.path.join(ex, "flow_00001.dat")) + SEP + read(os.path.join(ex, "flow_00002.dat")))
    for p in small_samples(samples, "ucd", ".inp"):
        if "avsbinary" in p:
            put("ucd_binary", "sample-" + os.path.basename(p), read(p))
    if ucdgen and os.path.exists(ucdgen):
        for variant, extra in (("unframed", ["--unframed"]), ("layout2", ["--value-layout", "2", "--geom-every-step"]),
                               ("framed", [])):
            with tempfile.TemporaryDirectory() as d:
                subprocess.run([ucdgen, d, "2", "1", "1", "2", "--prefix", "g"] + extra, check=True,
                               stdout=subprocess.DEVNULL)
                files = sorted(os.listdir(d))
                put("ucd_binary", "generated-" + variant, SEP.join(read(os.path.join(d, f)) for f in files))
    for name in sorted(os.listdir(REGRESSIONS)):
        if name.startswith("ucdbin-"):
            d = os.path.join(REGRESSIONS, name, "in")
            put("ucd_binary", "regression-" + name, SEP.join(read(os.path.join(d, f)) for f in sorted(os.listdir(d))))


# ---------------------------------------------------------------- AVS field
RECTILINEAR = b"""# rectilinear 3 x 2 x 2, ascii coordinate and value files
ndim=3
dim1=3
dim2=2
dim3=2
nspace=3
veclen=2
data=float
field=rectilinear
coord 1 file=x.txt filetype=ascii
coord 2 file=y.txt filetype=ascii
coord 3 file=z.txt filetype=ascii
variable 1 file=v.txt filetype=ascii skip=0 offset=0 stride=2
variable 2 file=v.txt filetype=ascii skip=0 offset=1 stride=2
"""

IRREGULAR_2D = b"""# irregular 2-d grid, binary interleaved coordinates
ndim=2
dim1=3
dim2=2
nspace=3
veclen=1
data=float
field=irregular
coord 1 file=xyz.bin filetype=binary skip=0 stride=3
coord 2 file=xyz.bin filetype=binary skip=0 offset=1 stride=3
coord 3 file=xyz.bin filetype=binary skip=0 offset=2 stride=3
variable 1 file=p.bin filetype=binary
"""

GEOMFILE_HEADER = b"""nstep=2
ndim=3
dim1=2
dim2=2
dim3=2
nspace=3
veclen=1
data=float
field=irregular
"""


def geom_file(i, j, k, coords):
    h = b"".join(t.ljust(80, b" ") for t in (b"C Binary", b"description", b"title", b"node id off",
                                              b"element id off", b"part"))
    h += struct.pack("<i", 1) + b"part 1".ljust(80, b" ") + b"block".ljust(80, b" ")
    return h + struct.pack("<3i", i, j, k) + struct.pack("<%df" % len(coords), *coords)


def variable_file(values):
    h = b"description".ljust(80, b" ") + b"part".ljust(80, b" ") + struct.pack("<i", 1) + b"block".ljust(80, b" ")
    return h + struct.pack("<%df" % len(values), *values)


def field(samples):
    ex = os.path.join(EXAMPLES, "field_uniform")
    parts = [read(os.path.join(ex, "uniform.fld"))]
    for f in ("pressure.dat", "temperature_0.dat", "temperature_1.dat", "temperature_2.dat"):
        parts.append((f, read(os.path.join(ex, f))))
    parts.append(("steps", b"0 2"))
    put("field", "example-uniform-3steps", named(parts))
    put("field", "rectilinear-ascii", named([RECTILINEAR, ("x.txt", b"0 1 3\n"), ("y.txt", b"0 2\n"),
                                             ("z.txt", b"-1 1\n"),
                                             ("v.txt", b" ".join(str(i).encode() for i in range(24)) + b"\n")]))
    xyz = []
    for j in range(2):
        for i in range(3):
            xyz += [float(i), float(j), 0.1 * i * j]
    put("field", "irregular-2d-binary", named([IRREGULAR_2D, ("xyz.bin", struct.pack("<18f", *xyz)),
                                               ("p.bin", struct.pack("<6f", *range(6)))]))
    coords = [float(n & 1) for n in range(8)] + [float((n >> 1) & 1) for n in range(8)] + \
             [float((n >> 2) & 1) for n in range(8)]
    put("field", "geomfile-2steps", named([GEOMFILE_HEADER, ("g.bin", geom_file(2, 2, 2, coords)),
                                           ("v00000", variable_file([float(n) for n in range(8)])),
                                           ("v00001", variable_file([float(-n) for n in range(8)])),
                                           ("steps", b"0 1")]))
    auto = os.path.join(samples, "field", "autodock_protein_tz")
    if os.path.isdir(auto):
        # The header and its coordinate file; the maps are too large for a
        # seed, so one map is cut to its first lines.
        hdr = read(os.path.join(auto, "protein_tz.maps.fld"))
        parts = [hdr, ("protein_tz.maps.xyz", read(os.path.join(auto, "protein_tz.maps.xyz"))),
                 ("protein_tz.C.map", read(os.path.join(auto, "protein_tz.C.map"))[:2048])]
        put("field", "sample-autodock-cut", named(parts))
    for name in sorted(os.listdir(REGRESSIONS)):
        if name.startswith("field-"):
            d = os.path.join(REGRESSIONS, name, "in")
            files = sorted(os.listdir(d))
            parts = [read(os.path.join(d, "f.fld"))]
            parts += [(f, read(os.path.join(d, f))) for f in files if f != "f.fld"]
            put("field", "regression-" + name, named(parts))


# ---------------------------------------------------------------- STL
def stl_binary_bytes(header, facets, count=None):
    out = header.ljust(80, b"\0")[:80] + struct.pack("<I", len(facets) if count is None else count)
    for n, a, b, c in facets:
        out += struct.pack("<12f", *(n + a + b + c)) + b"\0\0"
    return out


def stl(samples):
    ex = os.path.join(EXAMPLES, "stl")
    put("stl_ascii", "example-tetra_ascii.stl", read(os.path.join(ex, "tetra_ascii.stl")))
    put("stl_ascii", "two-solids.stl", b"solid a\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
        b"   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid a\nsolid b\n facet normal 1 0 0\n"
        b"  outer loop\n   vertex 0 0 0\n   vertex 0 1 0\n   vertex 0 0 1\n  endloop\n endfacet\nendsolid b\n")
    put("stl_ascii", "bom-crlf-exponents.stl", b"\xef\xbb\xbfSOLID x\r\nFACET NORMAL 0 0 1\r\nOUTER LOOP\r\n"
        b"VERTEX 1e-3 -2.5E+2 0\r\nVERTEX 1 0 0\r\nVERTEX 0 1 0\r\nENDLOOP\r\nENDFACET\r\nENDSOLID x\r\n")
    put("stl_binary", "example-cube_binary.stl", read(os.path.join(ex, "cube_binary.stl")))
    tri = ((0.0, 0.0, 1.0), (0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0))
    put("stl_binary", "solid-header-one-facet.stl", stl_binary_bytes(b"solid looks like ascii", [tri]))
    put("stl_binary", "count-beyond-file.stl", stl_binary_bytes(b"binary", [tri], count=3))
    for p in small_samples(samples, "stl", ".stl"):
        target = "stl_ascii" if os.path.basename(p).startswith("ascii_") else "stl_binary"
        put(target, "sample-" + os.path.basename(p), read(p))


# ---------------------------------------------------------------- PLOT3D
def fortran(payload, endian="<"):
    return struct.pack(endian + "i", len(payload)) + payload + struct.pack(endian + "i", len(payload))


def plot3d_grid(blocks, endian="<", real="f", markers=True, block_count=True, iblanks=False):
    """A multi-block grid: per block its (ni, nj, nk) and coordinates."""
    def rec(b):
        return fortran(b, endian) if markers else b
    out = b""
    if block_count:
        out += rec(struct.pack(endian + "i", len(blocks)))
    out += rec(b"".join(struct.pack(endian + "3i", *dims) for dims, _ in blocks))
    for dims, xyz in blocks:
        body = struct.pack(endian + "%d%s" % (len(xyz), real), *xyz)
        if iblanks:
            body += struct.pack(endian + "%di" % (dims[0] * dims[1] * dims[2]), *([1] * (dims[0] * dims[1] * dims[2])))
        out += rec(body)
    return out


def plot3d_solution(blocks, endian="<", real="f", markers=True, block_count=True):
    def rec(b):
        return fortran(b, endian) if markers else b
    out = b""
    if block_count:
        out += rec(struct.pack(endian + "i", len(blocks)))
    out += rec(b"".join(struct.pack(endian + "3i", *dims) for dims, _ in blocks))
    for dims, q in blocks:
        out += rec(struct.pack(endian + "4" + real, 0.5, 10.0, 1e5, 0.0))
        out += rec(struct.pack(endian + "%d%s" % (len(q), real), *q))
    return out


def box_block(ni, nj, nk, shift=0.0):
    xs, ys, zs = [], [], []
    for k in range(nk):
        for j in range(nj):
            for i in range(ni):
                xs.append(i + shift)
                ys.append(float(j))
                zs.append(float(k))
    return (ni, nj, nk), xs + ys + zs


def config(lines):
    return ("\n".join(lines) + "\n").encode()


def plot3d():
    ex = os.path.join(EXAMPLES, "plot3d")
    put("plot3d", "example-2blocks-2steps", named([read(os.path.join(ex, "p3d.cfg")),
                                                   ("grid.xyz", read(os.path.join(ex, "grid.xyz"))),
                                                   ("sol000001.q", read(os.path.join(ex, "sol000001.q"))),
                                                   ("sol000002.q", read(os.path.join(ex, "sol000002.q"))),
                                                   ("steps", b"1 2")]))
    a = box_block(2, 2, 2)
    b = box_block(3, 2, 2, 2.0)
    sol = [((2, 2, 2), [float(v) for v in range(40)]), ((3, 2, 2), [float(v) for v in range(60)])]
    # Big-endian doubles without markers or block count, with iblanks.
    cfg = config(["coordinate_file_prefix=g", "coordinate_file_suffix=xyz", "coordinate_read_mode=binary",
                  "coordinate_mode_endian=big", "coordinate_mode_usebytecount=0", "coordinate_mode_useblockcount=0",
                  "coordinate_mode_iblanks=1", "solution_file_prefix=s", "solution_file_suffix=q",
                  "solution_read_mode=binary", "solution_mode_endian=big", "solution_mode_usebytecount=0",
                  "solution_mode_useblockcount=0"])
    put("plot3d", "big-endian-double-raw-iblanks",
        named([cfg, ("g.xyz", plot3d_grid([a], ">", "d", False, False, True)),
               ("s.q", plot3d_solution([sol[0]], ">", "d", False, False))]))
    # Little-endian floats with markers, two blocks, solution and function files.
    cfg = config(["# two blocks", "coordinate_file_prefix=g", "coordinate_file_suffix=xyz",
                  "coordinate_read_mode=binary", "coordinate_mode_precision=float", "solution_file_prefix=s",
                  "solution_file_suffix=q", "solution_read_mode=binary", "solution_mode_precision=float",
                  "function_file_prefix=f", "function_file_suffix=f", "function_read_mode=binary",
                  "function_mode_precision=float", "function_num_vars=2"])
    func = fortran(struct.pack("<i", 2)) + fortran(struct.pack("<8i", 2, 2, 2, 2, 3, 2, 2, 2)) + \
        fortran(struct.pack("<16f", *range(16))) + fortran(struct.pack("<24f", *range(24)))
    put("plot3d", "two-blocks-function", named([cfg, ("g.xyz", plot3d_grid([a, b])),
                                               ("s.q", plot3d_solution(sol)), ("f.f", func)]))
    # Text files.
    grid_text = b"1\n2 2 2\n" + b" ".join(str(v).encode() for v in a[1]) + b"\n"
    sol_text = b"1\n2 2 2\n0.5 10 1e5 0\n" + b" ".join(str(v).encode() for v in range(40)) + b"\n"
    cfg = config(["coordinate_file_prefix=g", "coordinate_file_suffix=txt", "coordinate_mode_precision=float",
                  "solution_file_prefix=s", "solution_file_suffix=txt", "solution_mode_precision=float",
                  "field_type=irregular"])
    put("plot3d", "text-one-block", named([cfg, ("g.txt", grid_text), ("s.txt", sol_text)]))


# ---------------------------------------------------------------- VTK
# The VTK target reads a recipe (tests/fuzz/fuzz_vtk.cpp), not a file: its
# seeds are recipes, random ones and ones that steer to each data set kind.
def vtk():
    rnd = random.Random(20261225)
    for n in range(24):
        size = rnd.choice([16, 48, 128, 400, 1200])
        put("vtk", "random-%02d" % n, bytes(rnd.randrange(256) for _ in range(size)))
    # byte 0: steps (< 96: two), byte 1: kind, byte 2: non-finite (< 24).
    for kind in range(5):
        for steps in (0, 200):
            put("vtk", "kind%d-%s" % (kind, "2steps" if steps == 0 else "1step"),
                bytes([steps, kind, 255]) + bytes(rnd.randrange(256) for _ in range(600)))
    # The hostile legacy files of tests/regressions/vtk-internal-* crash
    # VTK's own readers and so cannot be fed in-process; they are replayed
    # through the executable by the Regression test.  Their corpus entries
    # are recipes of the same data set kind and step layout.
    shapes = {
        "vtk-internal-appendlegacy-segv": (200, 3),
        "vtk-internal-double-free": (0, 4),
        "vtk-internal-polydata-getcelltype-segv": (200, 3),
        "vtk-internal-readcells-istream-segv": (0, 4),
        "vtk-internal-readstring-segv": (200, 0),
        "vtk-internal-sgrid-metadata-segv": (200, 1),
        "vtk-internal-sgrid-readmesh-segv": (200, 1),
        "vtk-internal-ugrid-readmesh-segv": (200, 4),
    }
    for name in sorted(os.listdir(REGRESSIONS)):
        if name.startswith("vtk-"):
            steps, kind = shapes.get(name, (200, 4))
            put("vtk", "regression-" + name, bytes([steps, kind, 255]) +
                bytes(rnd.randrange(256) for _ in range(300)))


# ---------------------------------------------------------------- parameter file
def param():
    # Names of the inputs fuzz_param.cpp writes into its scratch folder.
    put("param", "ucd-ascii.txt", b"ucd_inp=in.inp\nout_prefix=case\nstart_step=1\nend_step=1\nn_layer=1\n")
    put("param", "ucd-ascii-mixed-options.txt",
        b"# comment\nucd_inp = in.inp\nout_prefix=case.\nout_suffix=.x\nelement_average=1\ncomponent=0\n"
        b"nodesearch=1\nmulti_element_type=1\ntemp_delete=0\nmpi_div=2\nfile_type=258\n")
    put("param", "ucd-binary.txt", b"in_prefix=flow_\nin_suffix=.dat\nformat=%05d\nstart_step=1\nend_step=2\n"
        b"n_layer=2\nfile_type=1\nfile_number=3\nblocksize=7\n")
    put("param", "stl-ascii.txt", b"stl_ascii_file=a.stl\nlayer_number=0\r\n")
    put("param", "stl-binary.txt", b"stl_bin_file=b.stl\noutput_type=2\nave_element=1\n")
    put("param", "field.txt", b"field_file=f.fld\navsucd=1\nstart_step=0\nend_step=0\n")
    put("param", "refused.txt", b"format=%s%d\nstart_step=5\nend_step=4\nin_dir=/data/format1\n")
    for name in sorted(os.listdir(REGRESSIONS)):
        p = os.path.join(REGRESSIONS, name, "params.txt")
        if os.path.exists(p):
            put("param", "regression-" + name, read(p))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--samples", default=os.path.join(ROOT, "..", "shared", "samples"))
    ap.add_argument("--ucdgen", default=os.path.join(ROOT, "build", "zolk_bench_ucdgen"))
    args = ap.parse_args()
    # The fuzzers' findings (regression-* files that no regression folder
    # gives) are kept; everything else is written anew.
    if os.path.isdir(CORPUS):
        for target in os.listdir(CORPUS):
            d = os.path.join(CORPUS, target)
            for name in os.listdir(d):
                if not name.startswith("regression-"):
                    os.remove(os.path.join(d, name))
    ucd_ascii(args.samples)
    ucd_binary(args.samples, args.ucdgen)
    field(args.samples)
    stl(args.samples)
    plot3d()
    vtk()
    param()
    total = 0
    for dirpath, _, files in os.walk(CORPUS):
        total += sum(os.path.getsize(os.path.join(dirpath, f)) for f in files)
    print("corpus: %d bytes" % total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
