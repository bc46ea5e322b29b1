#!/bin/sh
# Builds the reader fuzzer (libFuzzer + AddressSanitizer + UBSan) and runs it for a bounded
# time. Usage: fuzz/pdf_parser/run.sh [seconds] [build dir]
#
# The installed clang (14) cannot compile libstdc++ 12's <expected>/<variant>, so the code
# is compiled with g++ with comparison tracing (libFuzzer refuses gcc's PC tracing, so it
# steers by comparison values: -use_value_profile=1) and linked with clang's libFuzzer
# runtime, which consumes the same __sanitizer_cov_trace_* hooks.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-300}
out=${2:-$root/build/pdfp-fuzz}
mkdir -p "$out/corpus" "$out/crashes"
src="$root/src/zoVOZ/pdf_parser"
fuzzer_rt=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | head -1)
g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined \
  -fsanitize-coverage=trace-cmp -I"$root/src" \
  "$here/reader_fuzzer.cpp" "$src"/object.cpp "$src"/parser.cpp "$src"/decode.cpp "$src"/file.cpp \
  "$src"/page_tree.cpp "$src"/merge.cpp "$src"/reader.cpp \
  "$root/src/common/debug_flags.cpp" "$root/src/common/log.cpp" \
  "$fuzzer_rt" -lfmt -lz -lpthread -o "$out/reader_fuzzer"
# Seeds: any PDFs under the fixtures directory plus the ones named in $SEEDS.
for f in "$root"/tests/fixtures/pdf/*.pdf ${SEEDS:-}; do [ -f "$f" ] && cp "$f" "$out/corpus/"; done
"$out/reader_fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -use_value_profile=1 \
  -artifact_prefix="$out/crashes/" "$out/corpus"
