#!/usr/bin/env bash
# ./build.sh        set up, build the VST3 in Release and install it to ~/.vst3
# ./build.sh test   set up, build everything and run every test under ctest, fuzz each
#                   fuzz target for a bounded time, then run the tests
#                   again in the sanitizer build folders (build-asan, build-tsan, build-rtsan)
# ./build.sh fuzz   set up, build the fuzz targets and fuzz each for a bounded time
# ./build.sh bench  set up, build the benchmark program (build-bench, Release) and run it
#
# Run as root or as a user with sudo: only apt-get runs as root, and only when a
# package is missing. QUORVANE_JUCE_DIR=<unpacked JUCE 8 tree> uses that tree instead
# of fetching one; QUORVANE_FUZZ_SECONDS (default 60) is how long each target fuzzes.
set -euo pipefail

cd "$(dirname "$0")"
root=$PWD
mode=${1:-build}
build_dir=$root/build
fuzz_dir=$root/build-fuzz
jobs=$(nproc)
# A sanitized compile of one of JUCE's modules takes up to 1.6 GB: no more compilers
# at once than the free memory holds (ninja's default is one per core plus two).
build_jobs=$(awk -v cores="$jobs" '/^MemAvailable:/ { n = int($2 / 1600000); print (n < 1 ? 1 : (n < cores ? n : cores)) }' /proc/meminfo)
export CMAKE_BUILD_PARALLEL_LEVEL=${build_jobs:-$jobs}

packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev patch xz-utils lz4
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev zlib1g-dev
    fonts-manrope
)
# Test-only: the session tests drive Node's ws and Debian's headless Chromium;
# the hosted editor is shown on Xvfb and grabbed with xwd and netpbm.
# The fuzz targets and the real-time sanitizer need clang 22 with its sanitizer runtimes.
test_packages=(libgtest-dev chromium xvfb x11-apps netpbm clang-22 libclang-rt-22-dev llvm-22)
# Node 18 or later with npm: Debian's, unless a Node is already installed. A Node from
# elsewhere often brings its own npm and conflicts with Debian's npm package.
command -v node > /dev/null || test_packages+=(nodejs)
command -v npm > /dev/null || test_packages+=(npm)
# The benchmarks: Google Benchmark; the live bench links the tests' helpers, GoogleTest's too.
bench_packages=(libbenchmark-dev libgtest-dev)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local apt=(apt-get)
    if [ "$(id -u)" != 0 ]; then
        command -v sudo > /dev/null || { echo "build.sh: missing packages and no sudo to install them: ${missing[*]}" >&2; exit 1; }
        apt=(sudo DEBIAN_FRONTEND=noninteractive apt-get)
    fi
    "${apt[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
}

# A JUCE tree given in the environment is used as it is; otherwise Debian's is fetched.
juce_args=()
if [ -n "${QUORVANE_JUCE_DIR:-}" ]; then
    QUORVANE_JUCE_DIR=$(cd "$QUORVANE_JUCE_DIR" && pwd)
    [ -f "$QUORVANE_JUCE_DIR/CMakeLists.txt" ] || { echo "build.sh: no JUCE tree in $QUORVANE_JUCE_DIR" >&2; exit 1; }
    juce_args=(-DQUORVANE_JUCE_DIR="$QUORVANE_JUCE_DIR")
fi

fetch_juce() {
    [ -n "${QUORVANE_JUCE_DIR:-}" ] || "$root/scripts/fetch-juce.sh"
}

# Said on every build from a JUCE tree that takes no guard for the state chunk's tail
# (cmake/GuardedVst3Wrapper.cmake), not only when the folder is configured.
warn_unguarded() {
    if grep -qx 'QUORVANE_VST3_STATE_GUARD:INTERNAL=none' "$1/CMakeCache.txt" 2> /dev/null; then
        echo "build.sh: WARNING: scripts/juce-vst3-state.patch does not apply to the JUCE tree in" \
            "$QUORVANE_JUCE_DIR; this plug-in does not guard the host against a broken or hostile" \
            "state chunk in a project file" >&2
    fi
}

# Configures a build folder once with the given options; later runs only change the
# cache where a value given here (or the JUCE tree) differs from it.
# Arguments: folder, then -DNAME=VALUE options that must hold, then "--", then the
# options of a first configure only.
configure_dir() {
    local dir=$1 sticky=() first=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do sticky+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    first=("$@")
    sticky+=("${juce_args[@]}")
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$root" -B "$dir" -G Ninja "${sticky[@]}" "${first[@]}"
        return
    fi
    local option name value changed=()
    for option in "${sticky[@]}"; do
        name=${option#-D}; name=${name%%=*}; value=${option#*=}
        grep -qxF -- "$value" <(sed -n "s/^$name:[A-Z]*=//p" "$dir/CMakeCache.txt") || changed+=("$option")
    done
    [ ${#changed[@]} -eq 0 ] || cmake -S "$root" -B "$dir" "${changed[@]}"
}

# The Node clients of the session tests, installed from the committed lockfile
# only when they are missing or older than it.
install_test_clients() {
    local client=$root/tests/client
    if [ ! -d "$client/node_modules" ] || [ "$client/package-lock.json" -nt "$client/node_modules" ]; then
        echo "== npm ci in tests/client"
        (cd "$client" && npm ci --no-audit --no-fund --loglevel=error)
        touch "$client/node_modules"
    fi
}

# The Release folder. The plain build configures it without the tests (they need
# test-only packages); the test run turns them on, and they stay on.
configure() {
    fetch_juce
    if [ "$1" = tests ]; then
        configure_dir "$build_dir" -DQUORVANE_TESTS=ON -- -DCMAKE_BUILD_TYPE=Release
    else
        configure_dir "$build_dir" -- -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF
    fi
}

# The fuzz targets: their own folder, clang, the sanitizers on the shared code too.
configure_fuzz() {
    fetch_juce
    configure_dir "$fuzz_dir" -DQUORVANE_FUZZ_SECONDS="${QUORVANE_FUZZ_SECONDS:-60}" -- \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-22 -DCMAKE_CXX_COMPILER=clang++-22 \
        -DQUORVANE_FUZZ=ON -DQUORVANE_TESTS=OFF -DQUORVANE_LTO=OFF
}

# One sanitizer build folder: configured once, then built and tested.
# Arguments: folder, C compiler, C++ compiler, sanitizers, ctest label ("" for every
# test), then the targets to build (none for all).
sanitizer_run() {
    local name=$1 cc=$2 cxx=$3 sanitize=$4 label=$5
    local dir=$root/$name
    shift 5
    configure_dir "$dir" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
        -DQUORVANE_SANITIZE="$sanitize"
    echo "== $name: $sanitize"
    cmake --build "$dir" ${1:+$(printf -- '--target %s ' "$@")}
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${label:+-L "$label"}
}

sanitizer_tests() {
    local supp=$root/tests/sanitizers
    export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
    export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
    export UBSAN_OPTIONS=print_stacktrace=1:suppressions=$supp/ubsan.supp
    export TSAN_OPTIONS=suppressions=$supp/tsan.supp:second_deadlock_stack=1
    sanitizer_run build-asan gcc g++ "address;undefined" ""
    # The programs whose threads meet register themselves with the target below.
    sanitizer_run build-tsan gcc g++ thread threaded quorvane_threaded
    sanitizer_run build-rtsan clang-22 clang++-22 realtime realtime quorvane_rtsan_tests
}

case "$mode" in
    build)
        install_packages "${packages[@]}"
        configure plain
        cmake --build "$build_dir" --target QuorvaneSession_VST3
        warn_unguarded "$build_dir"
        bundle="$build_dir/QuorvaneSession_artefacts/Release/VST3/Quorvane Session.vst3"
        mkdir -p "$HOME/.vst3"
        rm -rf "$HOME/.vst3/Quorvane Session.vst3"
        cp -a "$bundle" "$HOME/.vst3/"
        echo "== installed $HOME/.vst3/Quorvane Session.vst3"
        ;;
    test)
        install_packages "${packages[@]}" "${test_packages[@]}"
        install_test_clients
        configure tests
        cmake --build "$build_dir"
        warn_unguarded "$build_dir"
        configure_fuzz
        cmake --build "$fuzz_dir" --target quorvane_fuzz
        ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
        # The committed seeds, then each target fuzzed for QUORVANE_FUZZ_SECONDS side by side.
        ctest --test-dir "$fuzz_dir" --output-on-failure -j "$jobs" -L seeds
        ctest --test-dir "$fuzz_dir" --output-on-failure -j "$jobs" -L fuzz
        sanitizer_tests
        ;;
    fuzz)
        install_packages "${packages[@]}" "${test_packages[@]}"
        configure_fuzz
        cmake --build "$fuzz_dir" --target quorvane_fuzz
        ctest --test-dir "$fuzz_dir" --output-on-failure -j "$jobs" -L fuzz
        ;;
    bench)
        install_packages "${packages[@]}" "${bench_packages[@]}"
        fetch_juce
        bench_dir=$root/build-bench
        configure_dir "$bench_dir" -- -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=ON
        cmake --build "$bench_dir" --target quorvane_bench quorvane_live_bench quorvane_state_bench
        "$bench_dir/bench/quorvane_bench"
        "$bench_dir/bench/quorvane_live_bench"
        "$bench_dir/bench/quorvane_state_bench"
        ;;
    *)
        echo "usage: $0 [test|fuzz|bench]" >&2
        exit 2
        ;;
esac
