# Shared by the scripts: ccache settings and the CMake build of one tree.

# The cache is keyed on paths relative to the checkout, so every clone and
# every build tree shares it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

# TARNWICK_JOBS caps parallel compiles and tests (default: all cores).
jobs() { echo "${TARNWICK_JOBS:-$(nproc)}"; }

# configure_tree SOURCE DIR [cmake options...]: configures quietly; what CMake
# said is shown only when it fails.
configure_tree() {
  local source=$1 dir=$2 output
  shift 2
  if ! output=$(cmake -S "$source" -B "$dir" -G "Unix Makefiles" "$@" 2>&1); then
    printf '%s\n' "$output" >&2
    echo "configuring $dir failed" >&2
    return 1
  fi
}

# build_with_progress DIR LABEL: builds a configured tree, showing its
# progress instead of every compiler line (errors still come through whole).
build_with_progress() {
  local dir=$1 label=$2 start=$SECONDS status=0
  local -
  set -o pipefail
  cmake --build "$dir" -j "$(jobs)" -- --output-sync=target 2>&1 |
    scripts/build-progress "$label" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$label: the build failed" >&2
    return "$status"
  fi
  echo "$label: built ($((SECONDS - start)) s)"
}

# The native libraries (llama.cpp, whisper.cpp, ggml) are built once, in
# build/native, and every other tree imports them: they take minutes to
# compile and nothing of a tree's own build type or sanitizers reaches them.
# A lock keeps two scripts that start together from building them at once.
NATIVE_BUILD="$PWD/build/native"
build_native() {
  mkdir -p build
  (
    flock 9 &&
      configure_tree deps/native "$NATIVE_BUILD" -DCMAKE_BUILD_TYPE=Release &&
      build_with_progress "$NATIVE_BUILD" "native libraries"
  ) 9>build/native.lock
}

# build_tree DIR [cmake options...]: configure (once) and build, on the shared
# native libraries.
build_tree() {
  local dir=$1
  shift
  build_native || return
  configure_tree . "$dir" -DTARNWICK_NATIVE_BUILD="$NATIVE_BUILD" "$@" || return
  build_with_progress "$dir" "$dir"
}
