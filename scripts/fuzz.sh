#!/bin/sh
# Runs each libFuzzer target of a fuzz build (cmake -DHALVANE_FUZZ=ON, clang) over its seed
# corpus in fuzz/corpus/ with its dictionary, for a bounded number of runs each:
#   scripts/fuzz.sh BUILD_DIR RUNS [SECONDS_PER_TARGET] [TARGET...]
# New inputs the fuzzer finds go to BUILD_DIR/corpus/TARGET, never into the repository;
# a finding stops its target and leaves its input as BUILD_DIR/artifacts/TARGET-crash-...
# The status is 1 when any target found something.
set -eu
build=$1
runs=$2
seconds=${3:-0}
shift 2
[ $# -gt 0 ] && shift
here=$(pwd)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

dictionary() {
  case $1 in
    server_stream | dcc_send | dcc_resume) echo fuzz/irc.dict ;;
    key_decoder) echo fuzz/keys.dict ;;
    append_line | formatting) echo fuzz/colour.dict ;;
    commands) echo fuzz/commands.dict ;;
    servers_ini) echo fuzz/servers.dict ;;
    login_lines) echo fuzz/login.dict ;;
    networks) echo fuzz/networks.dict ;;
    message) echo fuzz/message.dict ;;
    *_ini) echo fuzz/ini.dict ;;
  esac
}

# The receive framing cuts lines at 64 KiB: its inputs must be able to grow past that. A
# message may carry a tag section of 8191 bytes in front of its 512.
longest() {
  case $1 in
    server_stream) echo 140000 ;;
    message) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)
fi
mkdir -p "$build/artifacts"
failed=""
for target in $targets; do
  mkdir -p "$build/corpus/$target"
  dict=$(dictionary "$target")
  set -- -runs="$runs" -max_len="$(longest "$target")" -print_final_stats=1 \
    -artifact_prefix="$here/$build/artifacts/$target-"
  [ -n "$dict" ] && set -- "$@" -dict="$here/$dict"
  [ "$seconds" -gt 0 ] && set -- "$@" -max_total_time="$seconds"
  echo "== $target"
  if ! "$build/${target}_fuzz" "$@" "$here/$build/corpus/$target" "$here/fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    failed="$failed $target"
    tail -n 40 "$build/$target.log"
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$build/$target.log" || true
done
if [ -n "$failed" ]; then
  echo "fuzz targets with findings:$failed (inputs in $build/artifacts/)" >&2
  exit 1
fi
