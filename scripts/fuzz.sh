#!/usr/bin/env bash
# Runs one fuzz target for a campaign: scripts/fuzz.sh TARGET [SECONDS] (default 60).
# Builds only that target, with clang and libFuzzer, in build-fuzz (TESSEL_FUZZ_BUILD_DIR).
# New inputs go to build-fuzz/campaign/TARGET; a crashing input is written to
# build-fuzz/artifacts/TARGET/ and the script exits non-zero. Extra libFuzzer flags may follow
# after '--', e.g. scripts/fuzz.sh oso 300 -- -jobs=2.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

TARGETS="compiler oso hlsl shade scene scene-binary config preset expression"
if [ $# -lt 1 ]; then
    echo "usage: $0 TARGET [SECONDS] [-- libFuzzer flags]; targets: $TARGETS" >&2
    exit 2
fi
TARGET=$1
SECONDS_TO_RUN=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))
[ "${1:-}" = "--" ] && shift

case "$TARGET" in
    compiler | oso | hlsl | shade | scene | scene-binary | config | preset | expression) ;;
    *)
        echo "unknown target '$TARGET'; targets: $TARGETS" >&2
        exit 2 ;;
esac

BUILD_DIR=${TESSEL_FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g -DNDEBUG" -DTESSEL_FUZZ=ON \
        -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCH=OFF -DTESSEL_BUILD_UI=OFF \
        ${TESSEL_CMAKE_ARGS:-} > /dev/null
fi
BIN=fuzz_${TARGET//-/_}
cmake --build "$BUILD_DIR" --target "$BIN" -j "${TESSEL_JOBS:-2}"

CAMPAIGN="$ROOT/$BUILD_DIR/campaign/$TARGET"
ARTIFACTS="$ROOT/$BUILD_DIR/artifacts/$TARGET"
# Inputs may name files relative to the working folder (shader output, includes): a scratch one.
SCRATCH="$ROOT/$BUILD_DIR/scratch/$TARGET"
mkdir -p "$CAMPAIGN" "$ARTIFACTS" "$SCRATCH"

DICT=()
case "$TARGET" in
    compiler) DICT=(-dict="$ROOT/fuzz/dict/osl.dict") ;;
    oso | hlsl | shade) DICT=(-dict="$ROOT/fuzz/dict/oso.dict") ;;
esac
# The shading system interns every new name for the life of the process, so nearly every shade
# input allocates more than it frees and libFuzzer would scan the heap for leaks after each one
# (a fifth of the speed). Leaks are still reported when the campaign ends.
LEAKS=()
[ "$TARGET" = shade ] && LEAKS=(-detect_leaks=0)

cd "$SCRATCH"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The first folder receives new inputs; the seeds in fuzz/corpus are only read.
exec "$ROOT/$BUILD_DIR/bin/$BIN" "$CAMPAIGN" "$ROOT/fuzz/corpus/$TARGET" "${DICT[@]}" "${LEAKS[@]}" \
    -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$ARTIFACTS/" -print_final_stats=1 "$@"
