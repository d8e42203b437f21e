#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get and sudo (the PATH holds
# nothing else but grep and id): what it installs with and without --run, that it does nothing
# when all is present, and what a user other than root is told where there is no sudo.
# Needs root to run the script as another user (exit 77: skipped).
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/install-deps.sh"
[ "$(id -u)" -eq 0 ] || { echo "needs root to run the script as another user"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0755 "$work/bin" "$work/bin-sudo"
mkdir -m 0777 "$work/state"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
# dpkg-query -W -f='${Package}:${Status}\n' PACKAGE...: a line for each installed one; exit 1
# when one is missing, as for a package dpkg has never heard of.
code=0
for package; do
  [[ "$package" != -* ]] || continue
  echo "$package" >>"$FAKE_STATE/queried"
  if grep -qx -- "$package" "$FAKE_STATE/missing"; then
    code=1
  else
    echo "$package:install ok installed"
  fi
done
exit $code
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >>"$FAKE_STATE/calls"
STUB
cat >"$work/bin-sudo/sudo" <<'STUB'
#!/bin/bash
echo "sudo $1" >>"$FAKE_STATE/calls"
shift
exec "$@"
STUB
for tool in grep id; do ln -s "$(command -v $tool)" "$work/bin/$tool"; done
chmod 0755 "$work"/bin/* "$work"/bin-sudo/*

failures=0
fail() { echo "FAIL ($case): $*"; failures=$((failures + 1)); }
# run <user: root|nobody> <PATH> <missing packages> [script args...]: sets $code and $out
run() {
  local user=$1 path=$2 missing=$3
  shift 3
  : >"$work/state/queried"; : >"$work/state/calls"
  tr ' ' '\n' <<<"$missing" >"$work/state/missing"
  chmod 0666 "$work"/state/*
  local as=()
  [ "$user" = root ] || as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  set +e
  out=$("${as[@]}" /usr/bin/env -i PATH="$path" FAKE_STATE="$work/state" /bin/bash "$script" "$@" 2>&1)
  code=$?
  set -e
}
calls() { cat "$work/state/calls"; }

case="all present"
run root "$work/bin" ""
[ $code -eq 0 ] || fail "exit $code: $out"
[ -z "$(calls)" ] || fail "apt-get ran: $(calls)"

case="test tools missing"
run root "$work/bin" "tzdata tshark"
[ $code -eq 0 ] || fail "exit $code: $out"
grep -q "^apt-get update" "$work/state/calls" || fail "no update: $(calls)"
grep -qx "apt-get install -y -qq --no-install-recommends tzdata tshark (DEBIAN_FRONTEND=noninteractive)" \
  "$work/state/calls" || fail "install: $(calls)"

case="--run"
run root "$work/bin" "tzdata tshark" --run
[ $code -eq 0 ] || fail "exit $code: $out"
grep -qx "apt-get install -y -qq --no-install-recommends tzdata (DEBIAN_FRONTEND=noninteractive)" \
  "$work/state/calls" || fail "install: $(calls)"
for p in tshark xvfb stress-ng clang-format; do
  ! grep -qx "$p" "$work/state/queried" || fail "$p asked for"
done
for p in cmake g++ qt6-base-dev libpcap-dev python3; do
  grep -qx "$p" "$work/state/queried" || fail "$p not asked for"
done

case="unknown option"
run root "$work/bin" "" --everything
[ $code -eq 2 ] || fail "exit $code: $out"

case="user with sudo"
run nobody "$work/bin-sudo:$work/bin" "tzdata"
[ $code -eq 0 ] || fail "exit $code: $out"
grep -qx "sudo -E" "$work/state/calls" || fail "no sudo -E: $(calls)"

case="user without sudo"
run nobody "$work/bin" "libpcap-dev tzdata"
[ $code -eq 1 ] || fail "exit $code: $out"
[ -z "$(calls)" ] || fail "apt-get ran: $(calls)"
grep -q "command not found" <<<"$out" && fail "says: $out"
grep -q "there is no sudo" <<<"$out" || fail "does not say there is no sudo: $out"
grep -q "as root, run:" <<<"$out" || fail "does not say what to run as root: $out"
grep -q "apt-get install -y --no-install-recommends libpcap-dev tzdata" <<<"$out" ||
  fail "does not name the missing packages in the command: $out"

[ $failures -eq 0 ] && echo "install-deps.sh: all cases passed"
exit $((failures > 0))
