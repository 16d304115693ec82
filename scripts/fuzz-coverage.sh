#!/usr/bin/env bash
# Line coverage of every reader of outside data, from the seed corpora (not part of CI): the
# fuzz targets are built a second time with clang's source-based coverage (build-fuzz-cov),
# each runs every input of its corpus once, and llvm-cov reports, for each target, its reader's
# file and the reader's own functions (what the fuzzer aims at; a file also holds writers and
# panels no reader reaches).
#
#   scripts/fuzz-coverage.sh [--corpus DIR] [--out DIR] [target...]
#
# --corpus: where the corpora are, one folder a target (default fuzz/corpus; a campaign's
#           build-fuzz/campaign/corpus works too).
# --out:    where the profiles and the reports go (default build-fuzz-cov/report).
# The summary is <out>/summary.txt; <out>/<target>.txt has the functions' rows, and
# `llvm-cov show` on the same profile gives the lines themselves.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
here=$(pwd)
corpus="$here/fuzz/corpus"
out="$here/build-fuzz-cov/report"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) corpus=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h|--help) sed -n 2,13p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

# clang's own tools, of the compiler's version.
llvm_bin=$(dirname "$(readlink -f "$(command -v clang++)")")
profdata=$llvm_bin/llvm-profdata
cov=$llvm_bin/llvm-cov
[ -x "$profdata" ] || profdata=$(command -v llvm-profdata)
[ -x "$cov" ] || cov=$(command -v llvm-cov)

build="$here/build-fuzz-cov"
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVELTRA_FUZZ=ON -DVELTRA_BUILD_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target veltra_fuzzers >/dev/null
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$build/fuzz/targets.txt"

# Each target's reader: its file, then a pattern of the functions that read
reader_file() {
  case "$1" in
    vlp) echo playback/particle_file.cpp ;;
    emitter_block) echo emitter/emitter_persistence.cpp ;;
    collision_block) echo collision/collision_object.cpp ;;
    vortex_block) echo vortex/vortex_controller.cpp ;;
    player_block) echo playback/player.cpp ;;
    texture_block) echo texture/opacity_texture.cpp ;;
    scene) echo host/scene/scene_file.cpp ;;
    lwo) echo host/scene/lwo_reader.cpp ;;
    *) echo "fuzz-coverage: no reader known for target $1" >&2; return 1 ;;
  esac
}
# (mangled names, as llvm-cov reports them: a pattern matches a part of one).
reader_functions() {
  case "$1" in
    vlp) echo 'readGradient|readBody|readParticleMovements|FieldReader|isStoredAge|nextFrameNumber|alphaByte|reportDamage' ;;
    emitter_block) echo 'loadEmitter|readGradient' ;;
    collision_block) echo 'N_14loadEPv' ;;
    vortex_block) echo 'loadBlock|readEnvelope|N_14loadEPv' ;;
    player_block) echo 'loadPlayerScene|21loadParticleMovementsERNS' ;;
    texture_block) echo 'loadOpacityTexture' ;;
    scene) echo '.' ;;
    lwo) echo '.' ;;
  esac
}
# The wrappers that open a file and hand its bytes to the reader: a target gives the bytes.
reader_skips() {
  case "$1" in
    scene) echo '13loadSceneFile|16tryLoadSceneFile' ;;
    lwo) echo '11readLwoFile' ;;
    *) echo '^$' ;;
  esac
}

mkdir -p "$out"
summary="$out/summary.txt"
printf '%-16s %7s  %-34s %9s  %s\n' target inputs file 'file line' "reader functions' lines" > "$summary"
for target in "${targets[@]}"; do
  program="$build/fuzz/veltra_fuzz_$target"
  file=$(reader_file "$target")
  rm -f "$out/$target".*.profraw
  # -runs=0: every input of the corpus once, nothing mutated.
  LLVM_PROFILE_FILE="$out/$target.%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$program" -runs=0 -rss_limit_mb=2048 -timeout=10 "$corpus/$target" > "$out/$target.log" 2>&1
  "$profdata" merge -sparse "$out/$target".*.profraw -o "$out/$target.profdata"
  inputs=$(ls "$corpus/$target" | wc -l)
  # The file's row: lines total, missed, cover are columns 8-10 of llvm-cov's report.
  file_line=$("$cov" report "$program" -instr-profile="$out/$target.profdata" "$here/$file" \
    | awk '$1 == "TOTAL" { print $10 }')
  "$cov" report -show-functions "$program" -instr-profile="$out/$target.profdata" "$here/$file" \
    > "$out/$target.txt"
  # Functions' rows: name, regions, missed, cover, lines, missed, cover, ...
  functions=$({ grep -E "$(reader_functions "$target")" "$out/$target.txt" | grep -Ev "$(reader_skips "$target")" || true; } \
    | awk '$1 != "TOTAL" && $5 ~ /^[0-9]+$/ && $6 ~ /^[0-9]+$/ && $5 > 0 { lines += $5; missed += $6 }
           END { if (lines) printf "%.1f%% of %d", 100 * (lines - missed) / lines, lines; else print "-" }')
  printf '%-16s %7s  %-34s %9s  %s\n' "$target" "$inputs" "$file" "$file_line" "$functions" >> "$summary"
done
cat "$summary"
