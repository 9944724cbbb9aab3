#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# scripts/debian-build with sbuild, mmdebstrap, curl and, as root, the
# user tools stubbed, in a copy of the scripts whose scripts/package lays
# out a tiny package: the frozen snapshot's Valid-Until, one tarball per
# release and architecture, a failed sbuild or suite failing the build,
# the demo of a foreign architecture compared byte for byte, and the
# fresh system's order (the demo before anything else is installed).
#
#   debian_build_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: debian_build_test.sh SOURCE_DIR}
tmp=$(temp_dir debian-build-test)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
# The stubbed builds' results and source packages are the test's own, not
# those of the CI run that runs the suite.
unset BDQUERY_JUNIT_DIR BDQUERY_PACKAGED

# The copy: the script, what it calls of tests/, and stubs for the rest.
tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/tests" "$tmp/bin"
cp "$src/scripts/debian-build" "$src/scripts/demo-session" "$tree/scripts/"
cp "$src/tests/package_build_suite.sh" "$src/tests/lib.sh" "$tree/tests/"
mkdir -p "$tree/debian/tests"
cp "$src/debian/tests/control" "$tree/debian/tests/"
printf '#!/bin/sh\necho http://mirror.invalid/debian/\n' >"$tree/scripts/debian-mirror"
chmod +x "$tree/scripts/debian-mirror"
# scripts/package OUTDIR: the source package and this machine's packages,
# whose hcid-sim-bus prints the demo's reference output.
cat >"$tree/scripts/package" <<'STUB'
#!/bin/sh
set -e
echo "scripts/package" >>"$TMPDIR/calls"
mkdir -p "$1" && cd "$1"
echo dsc >bdquery_0.1.0.dsc && echo tar >bdquery_0.1.0.tar.xz
for p in bdquery bdquery-sim; do
	mkdir -p root/DEBIAN root/usr/bin
	printf 'Package: %s\nVersion: 0.1.0\nArchitecture: all\nMaintainer: m <m@invalid>\nDescription: d\n' $p \
		>root/DEBIAN/control
	[ $p = bdquery ] ||
		printf '#!/bin/sh\nprintf "reference out\\n"; printf "reference err\\n" >&2\n' >root/usr/bin/hcid-sim-bus
	chmod -R +x root/usr/bin
	dpkg-deb -b root ${p}_0.1.0_all.deb >/dev/null
	rm -r root
done
STUB
chmod +x "$tree/scripts/package"
# scripts/build DIR OPTION...: the harness, when none is given.
printf '#!/bin/sh\necho "scripts/build $*" >>"$TMPDIR/calls"\nmkdir -p "$1"\n' >"$tree/scripts/build"
chmod +x "$tree/scripts/build"

# The calls of every stub, one a line, in $tmp/calls; their settings
# (sbuild gets no environment) in $tmp/settings.
stub()
{
	{
		echo '#!/bin/bash'
		echo "echo \"\$(basename \"\$0\") \$*\" >>'$tmp/calls'; source '$tmp/settings'"
		cat
	} >"$tmp/bin/$1"
	chmod +x "$tmp/bin/$1"
}
# curl: the Release file, with STUB_VALID_UNTIL as its Valid-Until; a
# package list (to standard output) without crossbuild-essential for
# STUB_NO_CROSS.
stub curl <<'STUB'
out=
while [ $# -gt 1 ]; do [ "$1" = -o ] && out=$2; shift; done
if [ -z "$out" ]; then
	for a in arm64 s390x loong64; do
		[ "$a" = "${STUB_NO_CROSS:-}" ] || printf 'Package: crossbuild-essential-%s\n\n' $a
	done | xz
	exit
fi
{ echo "Suite: test"; [ -z "${STUB_VALID_UNTIL:-}" ] || echo "Valid-Until: $STUB_VALID_UNTIL"; } >"$out"
STUB
# mmdebstrap: a tarball for a file name; for /dev/null the fresh system,
# whose hooks run in turn on the stubbed chroot (STUB_FRESH_STATUS its
# status).
stub mmdebstrap <<'STUB'
target=${@: -2:1}
# The extract variant: qemu-user's emulators, or a directory of libraries.
if [[ " $* " == *" --variant=extract "* ]]; then
	mkdir -p "$target/usr/share/qemu/binfmt.d" "$target/usr/bin"
	for cpu in aarch64 s390x loongarch64 ppc64le; do
		echo ":qemu-$cpu:M::magic:mask:/usr/bin/qemu-$cpu:OCP" >"$target/usr/share/qemu/binfmt.d/qemu-$cpu.conf"
	done
	exit
fi
if [ "$target" != /dev/null ]; then
	# As under a strict umask.
	(umask 077 && echo tarball >"$target")
	exit
fi
for a; do
	case $a in
	--customize-hook=copy-in*)
		eval "set -- ${a#--customize-hook=copy-in}"
		while [ $# -gt 1 ]; do
			echo "copied in: $(basename "$1"): $(cd "$1" && ls | tr '\n' ' ')"
			[ "$(basename "$1")" != root ] || sed 's/^/root cases: /' "$1/cases"
			shift
		done >>"$(dirname "$0")/../calls"
		;;
	--customize-hook=copy-out*)
		eval "set -- ${a#--customize-hook=copy-out}"
		# The cases as root, with STUB_ROOT_SKIP one that skipped, with
		# STUB_ROOT_MORE one more than sbuild skipped.
		mkdir -p "${@: -1}/junit"
		if [ -n "${STUB_ROOT_MORE:-}" ]; then
			echo '<testsuite tests="2" failures="0" disabled="0" skipped="0"><testcase name="A" status="run"/><testcase name="B" status="run"/></testsuite>'
		elif [ -n "${STUB_ROOT_SKIP:-}" ]; then
			printf '<testsuite tests="2" failures="0" disabled="0" skipped="1">\n\t<testcase name="A" status="run">\n'
			printf '\t</testcase>\n\t<testcase name="B" status="notrun">\n\t\t<skipped message="x"/>\n'
			printf '\t\t<system-out>needs root: x</system-out>\n\t</testcase>\n</testsuite>\n'
		else
			echo '<testsuite tests="1" failures="0" disabled="0" skipped="0"><testcase name="A" status="run"/></testsuite>'
		fi >"${@: -1}/junit/suite.xml"
		;;
	--customize-hook=*) sh -c "${a#--customize-hook=}" exec /nonexistent-root || exit ;;
	esac
done
STUB
# unshare: for binfmt_misc, a holder of the entry that says it is
# registered (or STUB_BINFMT, if set) and removes it when its input ends.
stub unshare <<'STUB'
[[ " $* " == *binfmt_misc* ]] || exit 0
echo "binfmt_misc registration: ${@: -1}" >>"$(dirname "$0")/../calls"
echo "${STUB_BINFMT-registered}"
cat >/dev/null
# Late, as a real removal may be: the build waits for it.
sleep 0.5
echo "binfmt_misc entry removed" >>"$(dirname "$0")/../calls"
STUB
# ctest: the harness's cases, passed (STUB_CTEST_STATUS its status).
stub ctest <<'STUB'
echo "ctest's programs: $BDQUERY_PROGRAM $BUSEAR_PROGRAM ${HCID_SIM_PROGRAM:-} ${QEMU_LD_PREFIX:-}" >>"$(dirname "$0")/../calls"
[ -e "$BDQUERY_PROGRAM" ] || { echo "ctest: no $BDQUERY_PROGRAM"; exit 8; }
while [ $# -gt 1 ]; do [ "$1" = --output-junit ] && junit=$2; shift; done
echo '<testsuite tests="1" failures="0" disabled="0" skipped="0"><testcase name="A" status="run"/></testsuite>' >"$junit"
exit "${STUB_CTEST_STATUS:-0}"
STUB
# cmake, as the static tools' build in sbuild's system calls it.
stub cmake <<'STUB'
[ "$1" = --build ] || exit 0
mkdir -p "$2/sample"
for t in bdquery busear; do echo "${STUB_STATIC_MACHINE:-the machine}" >"$2/sample/$t"; done
STUB
# readelf: a program interpreter with STUB_INTERP; the machine a stubbed
# program's text names.
stub readelf <<'STUB'
if [ "$1" = -h ]; then
	echo "  Machine: $(cat "$2")"
elif [ -n "${STUB_INTERP:-}" ]; then
	echo "  INTERP"
fi
STUB
# id: root with STUB_ROOT=1, for the --host builds, which need it; a plain
# user with STUB_ROOT=no.
stub id <<'STUB'
case ${STUB_ROOT:-}$1 in
1-u) echo 0 ;;
1-un) echo root ;;
no-u) echo 1000 ;;
no-un) echo builder ;;
*) exec /usr/bin/id "$@" ;;
esac
STUB
stub chroot <<'STUB'
echo "package: the stubbed chroot"
exit "${STUB_FRESH_STATUS:-0}"
STUB
# sbuild: the packages in the current directory and a log with the suite's
# JUnit results (STUB_FAILURES failed cases); the finished-build commands
# run as sbuild runs them, on packages whose hcid-sim-bus prints
# STUB_DEMO_OUT and STUB_DEMO_ERR when it gets a fixture, a session and
# the tools' directory.
stub sbuild <<'STUB'
# The real one builds in a system with a /tmp of its own; this one in the
# test's directory.
export TMPDIR=$(cd "$(dirname "$0")/.." && pwd)
echo "sbuild's environment: HOME=$HOME DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-unset}" >>"$(dirname "$0")/../calls"
echo "sbuild's configuration: $(cat "$SBUILD_CONFIG")" >>"$(dirname "$0")/../calls"
arch=amd64 finished= nocheck=0
declare -A depends
for a; do
	case $a in
	--arch=*) arch=${a#--arch=} ;;
	--host=*) arch=${a#--host=} ;;
	--profiles=*nocheck*) nocheck=1 ;;
	--finished-build-commands=*) finished=${a#--finished-build-commands=} ;;
	esac
done
settings=$(cd "$(dirname "$0")/.." && pwd)/settings
echo "sbuild's finished-build commands: $finished" >>"$(dirname "$0")/../calls"
mkdir -p root/DEBIAN root/usr/bin root/usr/share/bdquery pkg/scripts
echo "the machine" >root/usr/bin/bdquery
echo "the machine" >root/usr/bin/busear
touch root/usr/share/bdquery/demo.fixture pkg/scripts/demo-session
chmod +x pkg/scripts/demo-session
cat >root/usr/bin/hcid-sim-bus <<EOF
#!/bin/bash
source '$settings'
[ \$# -eq 3 ] && [ -f "\$1" ] && [ -x "\$2" ] && [ -d "\$3" ] || { echo "hcid-sim-bus: given \$*" >&2; exit 2; }
echo "the demo's QEMU_LD_PREFIX=\${QEMU_LD_PREFIX-unset}" >>'$(dirname "$settings")/calls'
[ -z "\${STUB_DEMO_STATUS:-}" ] || exit "\$STUB_DEMO_STATUS"
printf "\${STUB_DEMO_OUT-reference out\\\\n}"; printf "\${STUB_DEMO_ERR-reference err\\\\n}" >&2
EOF
chmod +x root/usr/bin/hcid-sim-bus
depends=([bdquery]="libc6 (>= 2.34), libdbus-1-3 (>= 1.9) | libdbus-other, libbluetooth3"
	[bdquery-sim]="libc6 (>= 2.36), dbus-daemon")
for p in bdquery bdquery-sim; do
	printf 'Package: %s\nVersion: 0.1.0\nArchitecture: all\nMaintainer: m <m@invalid>\nDepends: %s\nDescription: d\n' \
		$p "${depends[$p]}" >root/DEBIAN/control
	dpkg-deb -b root "${p}_0.1.0_$arch.deb" >/dev/null
done
rm -r root
touch "bdquery_0.1.0_$arch.changes" "bdquery_0.1.0_$arch.buildinfo"
if [ $nocheck -eq 0 ]; then
echo '--- begin ctest JUnit results ---'
echo "<testsuite tests=\"3\" failures=\"${STUB_FAILURES:-0}\" disabled=\"0\" skipped=\"1\">"
echo '<testcase name="A" status="run"/>'
if [ "${STUB_FAILURES:-0}" -gt 0 ]; then
	echo '<testcase name="B" status="fail"><failure message="x"/></testcase>'
else
	echo '<testcase name="B" status="run"/>'
fi
# A case that needs root, named STUB_ROOT_CASE.
printf '\t<testcase name="%s  # GetParam() = 1" status="notrun">\n\t\t<skipped message="x"/>\n' \
	"${STUB_ROOT_CASE:-Root/Cases.Need/root_1}"
printf '\t\t<system-out>needs root: x</system-out>\n\t</testcase>\n'
echo '</testsuite>'
echo '--- end ctest JUnit results ---'
fi
# The autopkgtest, when the configuration asks for it: each test of
# debian/tests passes, but STUB_AUTOPKGTEST_FAIL.
summary=$(sed -n "s/.*--summary-file=\([^']*\)'.*/\1/p" "$SBUILD_CONFIG")
if [ -n "$summary" ] && grep -q '^$run_autopkgtest = 1; $autopkgtest_require_success = 1;' "$SBUILD_CONFIG"; then
	for t in demo installed-tools; do
		[ "$t" = "${STUB_AUTOPKGTEST_FAIL:-}" ] && echo "$t FAIL non-zero exit status 1" || echo "$t PASS"
	done >"$summary"
fi
if [ -n "$finished" ]; then
	finished=${finished//%SBUILD_BUILD_DIR/$PWD}
	sh -c "${finished//%SBUILD_PKGBUILD_DIR/$PWD/pkg}"
fi
exit "${STUB_SBUILD_STATUS:-0}"
STUB
# As root: the sbuild package's user, its subordinate ids and its files.
stub getent <<<'echo "sbuild:x:102:105::/var/lib/sbuild:/bin/bash"'
stub usermod </dev/null
stub chown </dev/null
stub runuser <<<'shift 3; exec "$@"'
stub dpkg-source <<<'mkdir -p "${@: -1}"'

# build NAME [SETTING...] -- [ARG...]: debian-build ARG... into $tmp/NAME
# with the stubs' SETTINGs (shell assignments), its output in
# $tmp/NAME.log, its calls in $tmp/NAME.calls; the exit status.
build()
{
	local name=$1 status=0
	shift
	: >"$tmp/settings"
	while [ "$1" != -- ]; do
		printf '%s\n' "$1" >>"$tmp/settings"
		shift
	done
	shift
	: >"$tmp/calls"
	PATH="$tmp/bin:$PATH" "$tree/scripts/debian-build" "$@" "$tmp/$name" >"$tmp/$name.log" 2>&1 || status=$?
	mv "$tmp/calls" "$tmp/$name.calls"
	return $status
}
export BDQUERY_TARBALLS=$tmp/tarballs
# This machine's release, whose suite as root other passes run, and another.
this=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# This machine's architecture, and one that the builds take as foreign.
native=$(dpkg --print-architecture)
foreign=i386
[ "$native" != i386 ] || foreign=amd64

# Usage: a missing or an option-like SUITE.
for args in "" "$this" "--arch" "--nonsense $this"; do
	# shellcheck disable=SC2086
	"$tree/scripts/debian-build" $args >"$tmp/out" 2>&1
	status=$?
	[ $status -eq 2 ] && grep -q '^debian-build: usage: ' "$tmp/out" ||
		fail "debian-build $args: status $status, $(cat "$tmp/out")"
done

# A Release file past its Valid-Until: apt is told not to check it, in the
# tarball and in the fresh system; one still valid, or without the field:
# apt checks.
for until in "Sat, 01 Jan 2000 00:00:00 UTC" "Fri, 01 Jan 2100 00:00:00 UTC" ""; do
	rm -rf "$BDQUERY_TARBALLS"
	build valid "STUB_VALID_UNTIL='$until'" -- $this || { cat "$tmp/valid.log"; fail "the build with Valid-Until [$until]"; }
	n=$(grep '^mmdebstrap ' "$tmp/valid.calls" | grep -c 'Acquire::Check-Valid-Until "false"')
	expected=0
	[[ $until != *2000* ]] || expected=2
	[ "$n" = $expected ] || fail "Valid-Until [$until]: $n of the mmdebstrap calls do not check it, expected $expected"
done

# One tarball per release and architecture: the second build of a release
# makes none; another release or architecture makes its own.
rm -rf "$BDQUERY_TARBALLS"
DEB_BUILD_OPTIONS=nocheck build first -- --autopkgtest $this || fail "the first $this build: $(cat "$tmp/first.log")"
build second -- $this || fail "the second $this build: $(cat "$tmp/second.log")"
build third -- other || fail "the other build: $(cat "$tmp/third.log")"
build fourth -- --arch $foreign $this || fail "the foreign build: $(cat "$tmp/fourth.log")"
for c in first:1 second:0 third:1 fourth:1; do
	n=$(grep '^mmdebstrap ' "$tmp/${c%:*}.calls" | grep -vc ' /dev/null ')
	[ "$n" = "${c#*:}" ] || fail "build ${c%:*}: $n tarballs made, expected ${c#*:}"
done
ls "$BDQUERY_TARBALLS"/*.tar | xargs -n 1 basename | sort >"$tmp/tarballs.list"
printf '%s\n' "$this-$native.tar" "$this-$foreign.tar" "other-$native.tar" |
	sort | cmp -s - "$tmp/tarballs.list" || fail "tarballs: $(cat "$tmp/tarballs.list")"
# With BDQUERY_PACKAGED, scripts/package runs for the first build only.
BDQUERY_PACKAGED=$tmp/packaged build packaged-first -- $this || fail "$(cat "$tmp/packaged-first.log")"
BDQUERY_PACKAGED=$tmp/packaged build packaged-second -- other || fail "$(cat "$tmp/packaged-second.log")"
[ "$(grep -c '^scripts/package$' "$tmp/packaged-first.calls" "$tmp/packaged-second.calls" "$tmp/first.calls" | paste -sd ' ')" = \
	"$tmp/packaged-first.calls:1 $tmp/packaged-second.calls:0 $tmp/first.calls:1" ] ||
	fail "scripts/package ran: $(grep -c '^scripts/package$' "$tmp"/packaged-*.calls "$tmp/first.calls")"
# sbuild's user reads the tarballs.
for t in "$BDQUERY_TARBALLS"/*.tar; do
	[ "$(stat -c %a "$t")" = 644 ] || fail "$t: mode $(stat -c %a "$t"), not readable by every user"
done
# sbuild gets none of the caller's environment: not its DEB_BUILD_OPTIONS,
# which could leave the suite out, nor its HOME with its ~/.sbuildrc.
got=$(grep "^sbuild's environment: " "$tmp/first.calls")
[[ $got == "sbuild's environment: HOME=$TMPDIR/debian-build."*"/home DEB_BUILD_OPTIONS=unset" ]] ||
	fail "sbuild ran with $got"
# --autopkgtest runs it in a system of the same tarball, as a plain user;
# without it, none runs.
grep -qF "sbuild's configuration: \$run_autopkgtest = 1; \$autopkgtest_require_success = 1; \$autopkgtest_root_args = '';" \
	"$tmp/first.calls" || fail "the autopkgtest's configuration: $(grep -A1 "^sbuild's configuration" "$tmp/first.calls")"
grep -qF "'--apt-upgrade', '--', 'unshare', '--tarball=$BDQUERY_TARBALLS/$this-$native.tar']" "$tmp/first.calls" ||
	fail "the autopkgtest's system: $(grep -A1 "^sbuild's configuration" "$tmp/first.calls")"
grep -q "^debian-build: $this: the autopkgtest passed: demo installed-tools$" "$tmp/first.log" ||
	fail "the autopkgtest's line: $(cat "$tmp/first.log")"
! grep -q 'run_autopkgtest' "$tmp/second.calls" || fail "a build without --autopkgtest ran it"
# OUTDIR holds sbuild's packages; the fresh system gets the checkout and
# them with the build log as the package pass reads them.
arch=$(dpkg --print-architecture)
for f in bdquery_0.1.0_$arch.deb bdquery_0.1.0_$arch.changes bdquery_0.1.0_$arch.buildinfo bdquery_0.1.0.dsc \
	build.log demo.log package.log; do
	[ -f "$tmp/first/$f" ] || fail "OUTDIR has no $f: $(ls "$tmp/first")"
done
got=$(grep '^copied in: ' "$tmp/first.calls")
[ "$got" = "copied in: checkout: 
copied in: built: bdquery-sim_0.1.0_$arch.deb bdquery_0.1.0.dsc bdquery_0.1.0.tar.xz bdquery_0.1.0_$arch.build bdquery_0.1.0_$arch.buildinfo bdquery_0.1.0_$arch.changes bdquery_0.1.0_$arch.deb " ] ||
	fail "the fresh system got: $got"
# The tarball is the one sbuild gets, and the build is sbuild's unshare mode.
grep -q "^mmdebstrap --variant=buildd --arch=$foreign " "$tmp/fourth.calls" ||
	fail "the foreign build's tarball: $(grep '^mmdebstrap' "$tmp/fourth.calls")"
grep -q "^sbuild .*--chroot-mode=unshare --chroot=$BDQUERY_TARBALLS/$this-$foreign.tar .*--arch=$foreign" \
	"$tmp/fourth.calls" || fail "the foreign build's sbuild: $(grep '^sbuild' "$tmp/fourth.calls")"
# The fresh system: minimal, the demo in it before install-deps.
grep -q '^mmdebstrap --variant=minbase .* /dev/null ' "$tmp/first.calls" || fail "no minimal fresh system"
fresh=$(grep '^chroot ' "$tmp/first.calls" | sed 's/.* sh -c //')
[ "$fresh" = "cd /srv/checkout && scripts/demo
cd /srv/checkout && scripts/install-deps && tests/package_test.sh --built /srv/built" ] ||
	fail "the fresh system ran: $fresh"
# Another release's fresh system runs the suite as root too, after the
# package pass, in a mount namespace of its own.
grep -q '^unshare ' "$tmp/first.calls" && fail "the suite as root ran on this machine's release"
grep -E '^(chroot|unshare) ' "$tmp/third.calls" | cut -d ' ' -f 1 | tr '\n' ' ' | grep -qx 'chroot chroot unshare ' ||
	fail "$(grep -E '^(chroot|unshare) ' "$tmp/third.calls")"
grep -q "^package_build_suite.sh: 1 passed, 0 failed, 0 skipped in suite.xml" "$tmp/third.log" ||
	fail "the cases as root were not read: $(cat "$tmp/third.log")"
# Only the case that skipped in sbuild, by its whole name, runs as root,
# as the step line says.
grep -qxF "debian-build: a fresh other: scripts/demo, then scripts/install-deps and the package pass, and the 1 cases that need root, as root" \
	"$tmp/third.log" || fail "the fresh system's step line: $(grep 'a fresh' "$tmp/third.log")"
grep -qxF "root cases: cd build && exec ctest --output-on-failure -j$(nproc) --no-tests=error --output-junit /srv/junit/suite.xml -R '^(Root/Cases\.Need/root_1)( |\$)'" \
	"$tmp/third.calls" || fail "the cases as root: $(grep '^root cases: ' "$tmp/third.calls")"
! grep -q '^mmdebstrap .* /dev/null ' "$tmp/fourth.calls" || fail "the foreign build made a fresh system"
grep -q "^debian-build: $foreign: the demo on the packaged tools gives the .* tools' output byte for byte" \
	"$tmp/fourth.log" || fail "the foreign build's demo: $(cat "$tmp/fourth.log")"

# What fails the build, with its message: sbuild, the suite, the fresh
# system, and a demo whose output differs by a byte or is missing.
fails=(
	"STUB_SBUILD_STATUS=1|$this|debian-build: sbuild failed"
	"STUB_FAILURES=1|$this|the suite of the build as a plain user"
	"STUB_FRESH_STATUS=1|$this|debian-build: the fresh system's demo, package pass or suite failed"
	"STUB_DEMO_OUT='reference out'|--arch $foreign $this|the demo's standard out differs"
	"STUB_DEMO_ERR='reference err\\n\\n'|--arch $foreign $this|the demo's standard err differs"
	"STUB_DEMO_OUT=|--arch $foreign $this|the demo printed nothing"
	"STUB_ROOT_SKIP=1|other|debian-build: other: the cases as root"
	"STUB_ROOT_MORE=1|other|debian-build: other: 2 cases ran as root, of the 1 that skipped in sbuild"
	"STUB_ROOT_CASE='Root/Case-1'|other|debian-build: a skipped case's name is more than letters, digits and _./: Root/Case-1"
	"STUB_AUTOPKGTEST_FAIL=installed-tools|--autopkgtest $this|debian-build: the autopkgtest installed-tools failed"
	"STUB_AUTOPKGTEST_FAIL=demo|--autopkgtest $this|debian-build: the autopkgtest demo failed"
)
for c in "${fails[@]}"; do
	IFS='|' read -r setting args message <<<"$c"
	# shellcheck disable=SC2086
	build failing "$setting" -- $args
	status=$?
	[ $status -ne 0 ] && grep -qF "$message" "$tmp/failing.log" ||
		fail "$setting: status $status, expected [$message] in: $(tail -n 5 "$tmp/failing.log")"
	rm -rf "$tmp/failing"
done

# --host: the cross build in this machine's tarball, with the suite or
# without it, then on this machine the demo and the harness's tool cases on
# the packaged tools, with the libraries their Depends name, and with
# --static the harness's cases on the static tools.
mkdir -p "$tmp/harness"
rm -rf "$BDQUERY_TARBALLS"
build cross STUB_ROOT=1 "STUB_VALID_UNTIL='Sat, 01 Jan 2000 00:00:00 UTC'" -- --host s390x --static --harness "$tmp/harness" sid ||
	fail "the s390x build: $(cat "$tmp/cross.log")"
build cross-nocheck STUB_ROOT=1 -- --host arm64 --nocheck --harness "$tmp/harness" sid ||
	fail "the arm64 build: $(cat "$tmp/cross-nocheck.log")"
grep -q "^sbuild .*--chroot=$BDQUERY_TARBALLS/sid-$native.tar .*--build=$native --host=s390x --profiles=cross " \
	"$tmp/cross.calls" || fail "the s390x sbuild: $(grep '^sbuild' "$tmp/cross.calls")"
grep -q "^sbuild .*--build=$native --host=arm64 --profiles=cross,nocheck " "$tmp/cross-nocheck.calls" ||
	fail "the arm64 sbuild: $(grep '^sbuild' "$tmp/cross-nocheck.calls")"
# With the suite, DEB_BUILD_OPTIONS is set, or sbuild makes it nocheck.
grep -q "^sbuild's environment: .* DEB_BUILD_OPTIONS=parallel=[0-9]*$" "$tmp/cross.calls" ||
	fail "the s390x build's $(grep "^sbuild's environment" "$tmp/cross.calls")"
grep -q "^sbuild's environment: .* DEB_BUILD_OPTIONS=nocheck$" "$tmp/cross-nocheck.calls" ||
	fail "the arm64 build's $(grep "^sbuild's environment" "$tmp/cross-nocheck.calls")"
# One tarball serves both, and qemu's entry goes after each build.
[ "$(grep -c '^mmdebstrap --variant=buildd' "$tmp/cross.calls" "$tmp/cross-nocheck.calls" | paste -sd ' ')" = \
	"$tmp/cross.calls:1 $tmp/cross-nocheck.calls:0" ] || fail "tarballs: $(grep -h '^mmdebstrap' "$tmp"/cross*.calls)"
for b in cross cross-nocheck; do
	grep -q '^binfmt_misc entry removed$' "$tmp/$b.calls" || fail "$b: the binfmt_misc entry was not removed"
	grep -q "^mmdebstrap --variant=extract --arch=[a-z0-9]* --include=base-files,dbus-daemon,libbluetooth3,libc6,libdbus-1-3 " \
		"$tmp/$b.calls" || fail "$b: the libraries: $(grep '^mmdebstrap --variant=extract' "$tmp/$b.calls")"
	grep -q "^debian-build: .*: the demo on the packaged tools gives the $native tools' output byte for byte" \
		"$tmp/$b.log" || fail "$b: the demo: $(cat "$tmp/$b.log")"
done
# The tool cases run the packaged tools with their libraries; the static
# tools need none.
# Every system of a frozen snapshot's release skips apt's date check.
n=$(grep -c '^mmdebstrap ' "$tmp/cross.calls")
[ "$n" = 3 ] && [ "$(grep '^mmdebstrap ' "$tmp/cross.calls" | grep -c 'Acquire::Check-Valid-Until "false"')" = 3 ] ||
	fail "of $n systems, not all skip the expired date: $(grep '^mmdebstrap ' "$tmp/cross.calls")"
# qemu's entry: a name of this run's own, the emulator, the fix-binary flag.
got=$(grep '^binfmt_misc registration: ' "$tmp/cross.calls" | sed "s|$TMPDIR/debian-build\.[^/]*|WORK|")
[[ $got =~ ^'binfmt_misc registration: :debian-build-'[0-9]+'-s390x:M::magic:mask:WORK/qemu/usr/bin/qemu-s390x:OCPF'$ ]] ||
	fail "qemu's $got"
# The demo finds the libraries for HOST.
got=$(grep "^the demo's " "$tmp/cross.calls" | sed "s|$TMPDIR/debian-build\.[^/]*|WORK|")
[ "$got" = "the demo's QEMU_LD_PREFIX=WORK/sysroot" ] || fail "$got"
# The static tools: built so, for HOST, in sbuild's system.
for word in -DBDQUERY_STATIC=ON -DCMAKE_CXX_COMPILER=s390x-linux-gnu-g++ -DCMAKE_C_COMPILER=s390x-linux-gnu-gcc \
	-DPKG_CONFIG_EXECUTABLE=/usr/bin/s390x-linux-gnu-pkg-config -DCMAKE_SYSTEM_PROCESSOR=s390x; do
	grep -q -e "$word" "$tmp/cross.calls" || fail "the static tools' build has no $word"
done
# The harness's results are read.
grep -q "^package_build_suite.sh: 1 passed, 0 failed, 0 skipped in static.xml" "$tmp/cross.log" ||
	fail "the static cases' results: $(cat "$tmp/cross.log")"
grep -q "^package_build_suite.sh: 1 passed, 0 failed, 0 skipped in tools.xml" "$tmp/cross-nocheck.log" ||
	fail "the tool cases' results: $(cat "$tmp/cross-nocheck.log")"
# ppc64el's emulator has a name of its own; without --harness, one is built.
build cross-ppc STUB_ROOT=1 -- --host ppc64el --nocheck sid || fail "the ppc64el build: $(cat "$tmp/cross-ppc.log")"
grep -q '^binfmt_misc registration: :debian-build-[0-9]*-ppc64le:.*/qemu-ppc64le:OCPF$' "$tmp/cross-ppc.calls" ||
	fail "ppc64el's $(grep '^binfmt_misc' "$tmp/cross-ppc.calls")"
grep -q "^scripts/build $TMPDIR/debian-build\.[^/]*/harness -DBUILD_TESTING=ON$" "$tmp/cross-ppc.calls" ||
	fail "the harness: $(grep '^scripts/build' "$tmp/cross-ppc.calls")"
# As a plain user, --host is refused: binfmt_misc needs root.
build plain-host STUB_ROOT=no -- --host s390x sid
status=$?
[ $status -eq 1 ] && grep -q '^debian-build: --host registers .*, which needs root$' "$tmp/plain-host.log" ||
	fail "a plain user's --host: status $status, $(cat "$tmp/plain-host.log")"
# A build with the suite has run the tool cases on its own.
grep -q "^ctest .* -R .*Bdquery/CommandLine" "$tmp/cross-nocheck.calls" ||
	fail "no tool cases: $(grep '^ctest' "$tmp/cross-nocheck.calls")"
programs=$(grep -h "^ctest's programs: " "$tmp/cross-nocheck.calls" "$tmp/cross.calls" | sed "s|$TMPDIR/debian-build\.[^/]*|WORK|g")
[ "$programs" = "ctest's programs: WORK/sysroot/usr/bin/bdquery WORK/sysroot/usr/bin/busear WORK/sysroot/usr/bin/hcid-sim WORK/sysroot
ctest's programs: WORK/static/bdquery WORK/static/busear  " ] || fail "the cases ran on: $programs"
grep -q "^ctest .* -E .*hcid_sim" "$tmp/cross.calls" || fail "the static cases: $(grep '^ctest' "$tmp/cross.calls")"
[ "$(grep -c '^ctest ' "$tmp/cross.calls")" = 1 ] || fail "the s390x build ran: $(grep '^ctest' "$tmp/cross.calls")"
[ "$(grep -c '^ctest ' "$tmp/cross-nocheck.calls")" = 1 ] || fail "without --static, the static cases ran"
[ -f "$tmp/cross-nocheck/tools.xml" ] || fail "the arm64 OUTDIR has no tools.xml: $(ls "$tmp/cross-nocheck")"
for f in static.xml demo.out bdquery_0.1.0_s390x.deb; do
	[ -f "$tmp/cross/$f" ] || fail "the s390x OUTDIR has no $f: $(ls "$tmp/cross")"
done
# A release without crossbuild-essential-ARCH: sbuild is told what it would
# pull in.
build cross-core STUB_ROOT=1 STUB_NO_CROSS=loong64 -- --host loong64 --harness "$tmp/harness" sid ||
	fail "the loong64 build: $(cat "$tmp/cross-core.log")"
grep -qF "sbuild's configuration: \$crossbuild_core_depends = { \"loong64\" => [\"gcc-loongarch64-linux-gnu:native\", \"g++-loongarch64-linux-gnu:native\", \"libc-dev:loong64\", \"libstdc++-dev:loong64\"] };" \
	"$tmp/cross-core.calls" || fail "loong64's $(grep "^sbuild's configuration" "$tmp/cross-core.calls")"
grep -qx "sbuild's configuration: 1;" "$tmp/cross.calls" || fail "s390x's $(grep "^sbuild's configuration" "$tmp/cross.calls")"

# What fails a cross build, with its message.
fails=(
	"STUB_BINFMT=|--host s390x|qemu-user's binfmt_misc entry for s390x cannot be registered"
	"STUB_BINFMT='no binfmt_misc'|--host s390x|cannot be registered: no binfmt_misc"
	"STUB_FAILURES=1|--host s390x|the suite of the build as a plain user"
	"STUB_DEMO_OUT=other|--host arm64 --nocheck|the demo's standard out differs"
	"STUB_CTEST_STATUS=1|--host arm64 --nocheck|the tool cases on the tools for arm64 failed"
	"STUB_DEMO_STATUS=1|--host arm64 --nocheck|the demo on the tools for arm64 failed"
	"STUB_STATIC_MACHINE=x86-64|--host arm64 --nocheck --static|the static bdquery is built for x86-64, not for the packaged one's"
	"STUB_INTERP=1|--host arm64 --nocheck --static|the static tools have a program interpreter"
)
for c in "${fails[@]}"; do
	IFS='|' read -r setting args message <<<"$c"
	# shellcheck disable=SC2086
	build failing STUB_ROOT=1 "$setting" -- $args --harness "$tmp/harness" sid
	status=$?
	[ $status -ne 0 ] && grep -qF "$message" "$tmp/failing.log" ||
		fail "$setting $args: status $status, expected [$message] in: $(tail -n 5 "$tmp/failing.log")"
	rm -rf "$tmp/failing"
done
# Usage: --host with --arch, the cross options without --host.
for args in "--host s390x --arch $foreign sid" "--autopkgtest --arch $foreign sid" "--autopkgtest --host s390x sid" "--nocheck sid" "--static sid" "--harness $tmp sid" "--host sid"; do
	# shellcheck disable=SC2086
	build usage STUB_ROOT=1 -- $args
	status=$?
	[ $status -eq 2 ] && grep -q '^debian-build: usage: ' "$tmp/usage.log" || fail "debian-build $args: status $status, $(cat "$tmp/usage.log")"
done

# A debian/tests/control that names no test is no passed autopkgtest.
cp "$tree/debian/tests/control" "$tmp/control"
echo "# nothing" >"$tree/debian/tests/control"
build no-tests -- --autopkgtest $this
status=$?
[ $status -ne 0 ] && grep -q '^debian-build: debian/tests/control names no test$' "$tmp/no-tests.log" ||
	fail "no autopkgtest: status $status, $(tail -n 3 "$tmp/no-tests.log")"
cp "$tmp/control" "$tree/debian/tests/control"

# As root, sbuild runs as the sbuild package's user, never as root.
if [ "$(id -u)" -eq 0 ]; then
	grep -q '^runuser -u sbuild -- env -i .* sbuild ' "$tmp/first.calls" ||
		fail "as root, sbuild ran as: $(grep 'sbuild --chroot' "$tmp/first.calls")"
else
	! grep -q '^runuser ' "$tmp/first.calls" || fail "as a plain user, sbuild ran through runuser"
fi

finish debian_build_test.sh "the builds ran and failed as they should"
