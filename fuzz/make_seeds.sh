#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from small sample areas.
#   make_seeds.sh KELMAR_SAMPLE SEED_TOOL OUTDIR [TARGET ...]
# TARGETs are the area targets built (jam_area_fuzz, hudson_area_fuzz,
# ezycom_area_fuzz, squish_area_fuzz, msg_area_fuzz); the seed tool's own
# seeds (read_line_fuzz, report_scan_fuzz) are always made.
set -euo pipefail
sample=$1 seed_tool=$2 out=$3
shift 3
want() { [[ "$targets" == *" $1 "* ]]; }
targets=" $* "
sep=$'\n@@KELMAR-FILE@@\n'
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
mkdir -p "$out"

# pack FILE... : the files joined by the separator, on stdout.
pack() {
  local first=1 f
  for f in "$@"; do
    [ $first -eq 1 ] || printf '%s' "$sep"
    first=0
    [ -n "$f" ] && cat "$f"
  done
}
# One file of a JAM area by extension, any case.
jam_file() { find "$1" -maxdepth 1 -iname "area.$2" | head -1; }

areas=()
if want jam_area_fuzz; then
  mkdir -p "$out/jam_area_fuzz"
  for pair in "1 1" "3 2" "12 3"; do
    set -- $pair
    dir=$tmp/jam$1
    mkdir -p "$dir"
    "$sample" "J$dir/area" "$1" "$2" >/dev/null
    pack "$(jam_file "$dir" jhr)" "$(jam_file "$dir" jdt)" \
      "$(jam_file "$dir" jdx)" "$(jam_file "$dir" jlr)" \
      >"$out/jam_area_fuzz/area$1"
  done
  areas+=("J$tmp/jam12/area")
fi
if want hudson_area_fuzz; then
  mkdir -p "$out/hudson_area_fuzz"
  for pair in "1 1" "3 2" "12 3"; do
    set -- $pair
    dir=$tmp/hudson$1
    mkdir -p "$dir"
    "$sample" "H001$dir" "$1" "$2" >/dev/null
    pack "$dir/msginfo.bbs" "$dir/msghdr.bbs" "$dir/msgidx.bbs" \
      "$dir/msgtoidx.bbs" "$dir/msgtxt.bbs" >"$out/hudson_area_fuzz/base$1"
  done
  areas+=("H001$tmp/hudson12")
fi
if want ezycom_area_fuzz; then
  mkdir -p "$out/ezycom_area_fuzz"
  for pair in "1 1" "3 2" "12 3"; do
    set -- $pair
    dir=$tmp/ezycom$1
    "$sample" "E0001$dir" "$1" "$2" >/dev/null
    pack "$dir/AREA1/MSGH001.BBS" "$dir/AREA1/MSGT001.BBS" \
      >"$out/ezycom_area_fuzz/board$1"
  done
  areas+=("E0001$tmp/ezycom12")
fi
if want squish_area_fuzz; then
  mkdir -p "$out/squish_area_fuzz"
  for pair in "1 1" "3 2" "12 3"; do
    set -- $pair
    dir=$tmp/squish$1
    mkdir -p "$dir"
    "$sample" "S$dir/area" "$1" "$2" >/dev/null
    pack "$dir/area.sqd" "$dir/area.sqi" "$dir/area.sql" \
      >"$out/squish_area_fuzz/area$1"
  done
  areas+=("S$tmp/squish12/area")
fi
if want msg_area_fuzz; then
  mkdir -p "$out/msg_area_fuzz"
  dir=$tmp/msg
  mkdir -p "$dir"
  "$sample" "F$dir" 12 4 >/dev/null
  mapfile -t files < <(find "$dir" -maxdepth 1 -iname '*.msg' | sort -V)
  for i in 0 1 2 3; do
    [ $i -lt ${#files[@]} ] && cp "${files[$i]}" "$out/msg_area_fuzz/one$i"
  done
  pack "${files[@]:0:6}" >"$out/msg_area_fuzz/six"
  areas+=("F$dir")
fi
for a in "${areas[@]}"; do
  kind=${a:0:1}
  "$seed_tool" "$a" "$tmp/from-$kind"
  for t in read_line_fuzz report_scan_fuzz; do
    mkdir -p "$out/$t"
    for f in "$tmp/from-$kind/$t"/*; do
      cp "$f" "$out/$t/$kind-$(basename "$f")"
    done
  done
done
