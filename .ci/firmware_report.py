#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
"""Flash and stack of the codec library from one cross build.

usage: firmware_report.py SIZE_TOOL OBJECT_DIR

OBJECT_DIR holds the library's objects, each with the .su and .ci files that
gcc writes for -fstack-usage -fcallgraph-info=su.  Prints one line of
key=value pairs:

  flash      text + rodata + data of the engines and codec_init (the bytes a
             firmware image holds for the three entry points)
  flash_api  the same for the buffer API (buffer_api.cpp, one_call_api.cpp,
             container.cpp), linked only when its helpers are called
  ram        data + bss of all of them (the work area is the caller's)
  stack_*    the deepest call chain from each entry point: the frames of the
             functions on it, summed, as gcc reports them.  Calls out of the
             library (memcpy, memset, libgcc) are listed in `calls`, and
             their frames are not included.  An indirect call counts as the
             deepest function of the same file that is not an entry point.

Exits with 2 when a frame is dynamic and unbounded, or the call graph has a
cycle: the stack then has no bound that this report could give.
"""
import glob
import os
import re
import subprocess
import sys

ENTRY_POINTS = ["codec_init", "codec_compress", "codec_decompress",
                "qrv_compress_buffer", "qrv_decompress_buffer"]
ENGINE_OBJECTS = ["codec_init", "compressor", "compressor_small", "decompressor"]
API_OBJECTS = ["buffer_api", "one_call_api", "container"]


def object_name(path):
    return os.path.basename(path).split(".")[0]


def section_sizes(size_tool, obj):
    out = subprocess.run([size_tool, "-A", obj], check=True, capture_output=True, text=True).stdout
    sizes = {"text": 0, "rodata": 0, "data": 0, "bss": 0}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or not parts[1].isdigit():
            continue
        name, size = parts[0], int(parts[1])
        for kind in sizes:
            if name == "." + kind or name.startswith("." + kind + "."):
                sizes[kind] += size
    return sizes


def read_graph(obj_dir):
    """Nodes: title -> (frame bytes or None for external, file); edges."""
    frames, files, edges = {}, {}, {}
    node_re = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
    edge_re = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
    for ci in sorted(glob.glob(os.path.join(obj_dir, "*.ci"))):
        name = object_name(ci)
        for line in open(ci, encoding="utf-8", errors="replace"):
            m = node_re.search(line)
            if m:
                title, label = m.groups()
                size = re.search(r"\\n(\d+) bytes \(([a-z,]+)\)", label)
                if size:
                    if "dynamic" in size.group(2) and "bounded" not in size.group(2):
                        sys.exit(f"{title}: dynamic stack frame without a bound")
                    frames[title] = int(size.group(1))
                    files[title] = name
                elif title not in frames:
                    frames[title] = None
                continue
            m = edge_re.search(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))
    return frames, files, edges


def deepest(frames, files, edges):
    memo, external = {}, set()

    def callees(fn):
        for target in edges.get(fn, ()):
            if target == "__indirect_call":
                yield from (t for t in frames
                            if frames[t] is not None and files.get(t) == files.get(fn)
                            and t != fn and t not in ENTRY_POINTS)
            else:
                yield target

    def visit(fn, path):
        if fn in path:
            sys.exit("call graph cycle: " + " -> ".join(path + [fn]))
        if fn in memo:
            return memo[fn]
        own = frames.get(fn)
        if own is None:
            external.add(fn)
            memo[fn] = 0
            return 0
        best = 0
        for target in callees(fn):
            best = max(best, visit(target, path + [fn]))
        memo[fn] = own + best
        return memo[fn]

    result = {fn: visit(fn, []) for fn in ENTRY_POINTS if fn in frames}
    return result, sorted(external)


def main():
    size_tool, obj_dir = sys.argv[1], sys.argv[2]
    totals = {}
    for group, names in (("engines", ENGINE_OBJECTS), ("api", API_OBJECTS)):
        sums = {"text": 0, "rodata": 0, "data": 0, "bss": 0}
        for name in names:
            objs = glob.glob(os.path.join(obj_dir, name + ".cpp.o*"))
            if len(objs) != 1:
                sys.exit(f"{obj_dir}: no single object for {name}.cpp")
            for kind, size in section_sizes(size_tool, objs[0]).items():
                sums[kind] += size
        totals[group] = sums
    frames, files, edges = read_graph(obj_dir)
    stacks, external = deepest(frames, files, edges)
    e, a = totals["engines"], totals["api"]
    fields = {
        "flash": e["text"] + e["rodata"] + e["data"],
        "text": e["text"],
        "rodata": e["rodata"],
        "flash_api": a["text"] + a["rodata"] + a["data"],
        "ram": e["data"] + e["bss"] + a["data"] + a["bss"],
        "stack_init": stacks.get("codec_init", -1),
        "stack_compress": stacks.get("codec_compress", -1),
        "stack_decompress": stacks.get("codec_decompress", -1),
        "stack_compress_buffer": stacks.get("qrv_compress_buffer", -1),
        "stack_decompress_buffer": stacks.get("qrv_decompress_buffer", -1),
        "calls": ",".join(t for t in external if t not in ENTRY_POINTS),
    }
    print(" ".join(f"{k}={v}" for k, v in fields.items()))


if __name__ == "__main__":
    main()
