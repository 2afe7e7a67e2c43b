# Shared by the scripts: ccache settings and the CMake build of one tree.

# The cache is keyed on paths relative to the checkout, so every clone and
# every build tree shares it.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

# TARNWICK_JOBS caps parallel compiles and tests (default: all cores).
jobs() { echo "${TARNWICK_JOBS:-$(nproc)}"; }

# build_tree DIR [cmake options...]: configure (once) and build.
build_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G "Unix Makefiles" "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}
