#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026-2027 the QRV developers
# Builds the benchmark corpus, for qrvbench, parallel_bench and the corpus
# tests, from files that a Debian or Ubuntu machine with g++ installed has,
# plus generated data.
#
# Usage: scripts/make-corpus.sh OUTDIR   (OUTDIR is created; the six files
#        are rebuilt and nothing else in it is touched)
#
#   text.txt    English prose: the licence texts of /usr/share/common-licenses,
#               then the section-1 manual pages (troff source) of a fixed list
#               of packages that a build machine has (coreutils, bash, ...,
#               cmake, git-man), so that installing other packages does not
#               change the file; where manual pages are missing (minimised
#               images), the packages' copyright files after them, up to
#               4 MiB in all
#   source.tar  C++ source: the newest GCC standard-library headers, as a tar
#               with fixed names, owners, times and order
#   binary.so   machine code: the libstdc++ shared object
#   xml.xml     structured text: the freedesktop MIME database; without
#               shared-mime-info, the XML files under /usr/share, up to
#               2.5 MiB
#   random.bin  incompressible: 1 MiB of xorshift64* output from a fixed seed
#   zeros.bin   degenerate: 1 MiB of zero bytes
#
# The same machine gives the same bytes on every run (the script prints the
# files' sizes and SHA-256 sums, to compare two machines or two runs); the
# sizes of the first four depend on what the machine has installed (on the
# project's Debian 12 image: 4.2, 12.3, 2.2 and 2.4 MB).  Every file has at
# least 1 MiB, as the tests that take whole files expect; a source that falls
# short stops the script with a message that names it.  Each file is written
# under a temporary name and renamed when complete, zeros.bin last, so an
# interrupted run leaves no partial file under a corpus name.
# Needs bash, coreutils, findutils, gzip, tar, dpkg-query and python3.
set -euo pipefail
out=${1:?usage: make-corpus.sh OUTDIR}
mkdir -p "$out"
export LC_ALL=C
mib=1048576

fail() {
  echo "make-corpus.sh: $*" >&2
  exit 1
}
size_of() { wc -c < "$1" | tr -d ' '; }
# finish NAME: the temporary file becomes NAME once it holds at least 1 MiB.
finish() {
  local size
  size=$(size_of "$out/.$1.tmp")
  [ "$size" -ge $mib ] || { rm -f "$out/.$1.tmp"; fail "$1 would have only $size bytes ($2)"; }
  mv -f "$out/.$1.tmp" "$out/$1"
}

# text.txt
{
  cat /usr/share/common-licenses/*-* 2>/dev/null || true
  for package in coreutils bash tar findutils grep sed gzip dpkg apt make cmake git-man; do
    { dpkg-query -L "$package" 2>/dev/null || true; } | grep -E '^/usr/share/man/man1/[^/]+\.1\.gz$' | sort |
      while IFS= read -r page; do [ -f "$page" ] && zcat "$page"; done || true
  done
} > "$out/.text.txt.tmp"
text_size=$(size_of "$out/.text.txt.tmp")
if [ "$text_size" -lt $((2 * mib)) ]; then
  # Too few manual pages for a corpus file: prose of another kind after them.
  find /usr/share/doc -path '*/copyright' -type f 2>/dev/null | sort | xargs -r cat 2>/dev/null |
    head -c $((4 * mib - text_size)) >> "$out/.text.txt.tmp" || true
fi
finish text.txt "licence texts, manual pages, copyright files"

# source.tar
[ -d /usr/include/c++ ] || fail "no /usr/include/c++ for source.tar (install g++)"
gcc_headers=$(find /usr/include/c++ -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -V | tail -n 1)
[ -n "$gcc_headers" ] || fail "no folder in /usr/include/c++ for source.tar (install g++)"
tar --format=gnu --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    -C /usr/include -cf "$out/.source.tar.tmp" "c++/$gcc_headers"
finish source.tar "/usr/include/c++/$gcc_headers"

# binary.so
libstdcxx=""
for candidate in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 \
                 "$(g++ -print-file-name=libstdc++.so.6 2>/dev/null || true)" \
                 /usr/lib/*/libstdc++.so.6 /usr/lib*/libstdc++.so.6; do
  if [ -n "$candidate" ] && [ -e "$candidate" ]; then
    libstdcxx=$(readlink -f "$candidate")
    break
  fi
done
[ -n "$libstdcxx" ] || fail "no libstdc++.so.6 for binary.so (install g++)"
cp "$libstdcxx" "$out/.binary.so.tmp"
finish binary.so "$libstdcxx"

# xml.xml
if [ -f /usr/share/mime/packages/freedesktop.org.xml ]; then
  cp /usr/share/mime/packages/freedesktop.org.xml "$out/.xml.xml.tmp"
else
  find /usr/share -name '*.xml' -type f 2>/dev/null | sort | xargs -r cat 2>/dev/null |
    head -c $((5 * mib / 2)) > "$out/.xml.xml.tmp" || true
fi
finish xml.xml "the MIME database (shared-mime-info) or XML files under /usr/share"

# random.bin: xorshift64* with a fixed seed, the same bytes on every machine.
python3 - "$out/.random.bin.tmp" <<'PY'
import struct
import sys

x = 0x9E3779B97F4A7C15
mask = 0xFFFFFFFFFFFFFFFF
words = []
for _ in range(1 << 17):
    x ^= x >> 12
    x ^= (x << 25) & mask
    x ^= x >> 27
    words.append((x * 0x2545F4914F6CDD1D) & mask)
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<%dQ" % len(words), *words))
PY
finish random.bin "python3"

head -c $mib /dev/zero > "$out/.zeros.bin.tmp"
finish zeros.bin "/dev/zero"

cd "$out"
for name in text.txt source.tar binary.so xml.xml random.bin zeros.bin; do
  printf '%9s  %s\n' "$(size_of "$name")" "$(sha256sum "$name")"
done
