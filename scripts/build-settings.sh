# Sourced by scripts/run-sample.sh and scripts/test.sh, after they set root: the one
# configuration of build/ and the one compiler cache that the README's two commands share,
# so that the second builds nothing that the first built, whichever comes first.
# CCACHE_DIR may be set beforehand (CI keeps its cache between runs).
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zyr-ccache}"
# Hits across clones in other folders (CI clones afresh each run).
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# A file the cache lacks (every file of a run from scratch, in both stages) costs its compile
# alone: ccache keys it on the files the compiler's -MD list names instead of running the
# preprocessor first, which is a twelfth of a build's compile time.
export CCACHE_DEPEND=1
# The plain build compiles the libraries and programs users get file by file, as users build
# (ZYR_UNITY_BUILD is off by default): a file that does not compile on its own fails the run.
# It compiles the test programs' files in batches (ZYR_UNITY_TEST_PROGRAMS), where the headers
# they share (GoogleTest, Qt, the support code) are parsed once per batch. Line tables only
# (-g1): backtraces keep their files and lines, and a build from scratch takes a quarter less
# time than with full debug information.
# shellcheck disable=SC2034  # used by the scripts that source this file
PLAIN_BUILD_SETTINGS=(-DZYR_UNITY_BUILD=OFF -DZYR_UNITY_TEST_PROGRAMS=ON
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
