#!/usr/bin/env bash
# Builds the example hosts of examples/host and checks their output.
#   installed:    install the engine into a temporary prefix, build the C++
#                 host with find_package(orvex) and the C host with
#                 pkg-config;
#   subdirectory: build both hosts with the engine's source tree added by
#                 add_subdirectory.
# Exit status 77 (skipped) when the engine has no rules yet; the C host,
# which needs none, is checked first all the same.
set -u
mode=$1 cmake=$2 build=$3 source=$4 shell=$5 cc=$6 flags=${7:-}
example=$source/examples/host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check_output() {  # program expected-file [arguments...]
  local program=$1 expected=$2
  shift 2
  "$program" "$@" >"$work/actual.out" 2>"$work/actual.err" || fail "$program exited with $?: $(cat "$work/actual.err")"
  diff -u "$expected" "$work/actual.out" || fail "output of $program differs"
}

# Does the engine have rules and assert-string?
probe=$(printf '(defrule probe (p) => )\n(assert-string "(p)")\n(exit)\n' | "$shell" 2>&1)
have_rules=1
if grep -q "Missing function declaration" <<<"$probe"; then have_rules=0; fi

cmake_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
             "-DCMAKE_EXE_LINKER_FLAGS=$flags")
case $mode in
installed)
  "$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"
  for file in lib/liborvex.a include/orvex.h lib/cmake/orvex/orvexConfig.cmake lib/pkgconfig/orvex.pc bin/orvex; do
    [[ -f $work/prefix/$file ]] || fail "not installed: $file"
  done
  export PKG_CONFIG_PATH=$work/prefix/lib/pkgconfig
  command -v pkg-config >/dev/null || fail "pkg-config is needed to check orvex.pc"
  # shellcheck disable=SC2046,SC2086
  "$cc" -std=c11 -Wall -Wextra -Wshadow -Werror $flags "$example/c_host.c" $(pkg-config --cflags --libs orvex) \
    -o "$work/c_host" 2>"$work/cc.log" || fail "C host with pkg-config: $(cat "$work/cc.log")"
  check_output "$work/c_host" "$example/expected_c.out"
  configure=(-S "$example" -B "$work/host" "-DCMAKE_PREFIX_PATH=$work/prefix")
  ;;
subdirectory)
  configure=(-S "$example" -B "$work/host" "-DORVEX_SOURCE_DIR=$source")
  ;;
*) fail "unknown mode $mode" ;;
esac

"$cmake" "${configure[@]}" "${cmake_flags[@]}" >"$work/configure.log" 2>&1 || fail "configure: $(cat "$work/configure.log")"
targets=(orvex_c_host)
if ((have_rules)); then targets+=(orvex_host); fi
"$cmake" --build "$work/host" --parallel 8 --target "${targets[@]}" >"$work/build.log" 2>&1 ||
  fail "build: $(tail -40 "$work/build.log")"
check_output "$work/host/orvex_c_host" "$example/expected_c.out"

if ((!have_rules)); then
  echo "the engine has no rules yet: the rule-based host is not checked"
  exit 77
fi
(cd "$example" && check_output "$work/host/orvex_host" "$example/expected.out" orders.clp)
echo "example hosts give the expected output"
