#!/usr/bin/env bash
# Upload benchmark: one file to corvex-localservice on loopback, sent by corvex-upload and by curl with the
# same requests (probe, the 10 MiB chunks with the same form fields, three in flight, assemble). Prints wall
# time, CPU seconds and peak RSS of each and their ratios, then corvex-upload's peak RSS for an idle-sized
# (1 byte), a 1 GiB and a 4 GiB file, to show that memory does not grow with the file.
#
# Usage: bench/upload/run.sh [SIZE_MIB]   (default 2048; the RSS runs always use 1 GiB and 4 GiB)
# Needs about 6 x SIZE plus 10 GiB of free space under ${TMPDIR:-/var/tmp}.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mib=${1:-2048}
chunk_bytes=$((10 * 1024 * 1024))
build=build/release-uploader

echo "== building the release binaries in $build"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target corvex-upload corvex-localservice >/dev/null
upload_bin=$build/tools/upload/corvex-upload
service_bin=$build/tools/localservice/corvex-localservice

work=$(mktemp -d "${TMPDIR:-/var/tmp}/corvex-bench-upload.XXXXXX")
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/service"
"$service_bin" --dev --port 0 --data-dir "$work/service" >"$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 50); do
  grep -q '^listening on ' "$work/service.log" && break
  sleep 0.1
done
base_url=$(sed -n 's/^listening on //p' "$work/service.log" | head -n1)
[ -n "$base_url" ] || { echo "the local service did not start" >&2; exit 1; }
endpoint=$base_url/api/upload_chunk.php

reset_service() { curl -sS --fail -X POST "$base_url/__dev/reset" >/dev/null; }

# Runs a command under GNU time; figures then prints "wall cpu rss_kib" of it (CPU = user + system, children
# included; the RSS is that of the largest process).
measure() { /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@"; }
figures() { awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.txt"; }

# The same requests as corvex-upload, made by curl: probe, chunks three at a time over reused connections
# (one curl process), assemble. The chunk files and curl's list of requests are made beforehand, outside the
# measurement.
prepare_curl() {
  local name=$1 size=$2 chunks=$3 chunk_dir=$4
  local session=mac_BENCHCURL0000000 file_id=f0_BE4C0001 fingerprint
  fingerprint=$(printf 'curl|%s|%s' "$name" "$size" | sha256sum | cut -c1-32)
  local common=(-F "file_name=$name" -F "file_size=$size" -F "total_chunks=$chunks" -F "file_fingerprint=$fingerprint")
  {
    echo "set -e"
    printf 'curl -sS --fail -o /dev/null -H Expect: -F action=check'
    printf ' %q' "${common[@]}" "$endpoint"
    echo
    echo "curl --no-progress-meter --parallel --parallel-max 3 -K $work/curl.config"
    printf 'curl -sS --fail -o /dev/null -F action=assemble -F session_id=%s -F file_id=%s' "$session" "$file_id"
    printf ' %q' "${common[@]}" "$endpoint"
    echo
  } >"$work/curl-upload.sh"
  : >"$work/curl.config"
  for ((i = 0; i < chunks; i++)); do
    [ "$i" -gt 0 ] && echo next >>"$work/curl.config"
    cat >>"$work/curl.config" <<EOF
url = "$endpoint"
output = "/dev/null"
fail
header = "Expect:"
header = "User-Agent: Corvex-macOS/1.0"
form-string = "action=upload"
form-string = "session_id=$session"
form-string = "file_id=$file_id"
form-string = "file_name=$name"
form-string = "file_size=$size"
form-string = "file_fingerprint=$fingerprint"
form-string = "chunk_index=$i"
form-string = "total_chunks=$chunks"
form = "file=@$chunk_dir/$(printf 'chunk.%05d' "$i");filename=$name;type=application/octet-stream"
EOF
  done
}

corvex_upload() {
  measure "$upload_bin" --base-url "$base_url" "$1" >"$work/result.json" 2>"$work/progress.txt"
  grep -q '"stored_name"' "$work/result.json" || { echo "corvex-upload failed:" >&2; tail -n 3 "$work/progress.txt" >&2; exit 1; }
}

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

data=$work/data.bin
echo "== writing ${size_mib} MiB of random data"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$data"
size=$(stat -c %s "$data")
chunks=$(((size + chunk_bytes - 1) / chunk_bytes))
mkdir "$work/chunks"
split -b "$chunk_bytes" -d -a 5 "$data" "$work/chunks/chunk."

cat "$data" >/dev/null # both runs read from the page cache
reset_service
corvex_upload "$data"
read -r c_wall c_cpu c_rss < <(figures)
prepare_curl data.bin "$size" "$chunks" "$work/chunks"
reset_service
measure bash "$work/curl-upload.sh"
read -r u_wall u_cpu u_rss < <(figures)
rm -rf "$work/chunks"
reset_service

echo "== load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v size="$size" -v cw="$c_wall" -v cc="$c_cpu" -v cr="$c_rss" -v uw="$u_wall" -v uc="$u_cpu" -v ur="$u_rss" '
BEGIN {
  mib = size / 1048576
  printf "\n%d MiB, %d-byte chunks, 3 in flight, loopback\n", mib, 10485760
  printf "%-14s %8s %8s %12s %10s\n", "", "wall s", "CPU s", "peak RSS MiB", "MiB/s"
  printf "%-14s %8.2f %8.2f %12.1f %10.1f\n", "corvex-upload", cw, cc, cr / 1024, mib / cw
  printf "%-14s %8.2f %8.2f %12.1f %10.1f\n", "curl", uw, uc, ur / 1024, mib / uw
  printf "corvex-upload / curl: throughput %.2fx, CPU %.2fx, peak RSS %.2fx\n", uw / cw, cc / uc, cr / ur
}'

echo
echo "== corvex-upload peak RSS by file size"
printf 'x' >"$work/tiny.bin"
for label in tiny 1GiB 4GiB; do
  case $label in
  tiny) file=$work/tiny.bin ;;
  1GiB) file=$work/one.bin; head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file" ;;
  4GiB) file=$work/four.bin; rm -f "$work/one.bin" "$data"; head -c $((4096 * 1024 * 1024)) /dev/urandom >"$file" ;;
  esac
  cat "$file" >/dev/null
  reset_service
  corvex_upload "$file"
  read -r wall cpu rss < <(figures)
  printf '%-6s wall %7.2f s  CPU %7.2f s  peak RSS %7.1f MiB\n' "$label" "$wall" "$cpu" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
done
