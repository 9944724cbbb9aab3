#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# What a user of scripts/debian-build, scripts/debian-tarball and
# scripts/sbuild-ids meets before and around the real builds (those take
# minutes, and run in CI): the usage refusals and their status 2, a shared
# product that is missing named with the command that makes it, a suite
# that the mirror does not serve (its 404 page is no Release file), an
# expired Release file, and no temporary directory left after a failure or
# a SIGTERM. The mirror is a small one on 127.0.0.1; sbuild, mmdebstrap
# and the mirror's apt sources are stubs.
#
#   debian_build_test.sh SOURCE_DIR
# shellcheck disable=SC2015 # a case fails when either check does
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=${1:?usage: debian_build_test.sh SOURCE_DIR}
tmp=$(temp_dir debian-build-test)
server=
trap '[ -z "$server" ] || kill "$server"; rm -rf "$tmp"' EXIT
unset BDQUERY_JUNIT_DIR BDQUERY_PACKAGED BDQUERY_TARBALLS
# This machine's architecture, and one that the builds take as foreign.
native=$(dpkg --print-architecture)
foreign=i386
[ "$native" != i386 ] || foreign=amd64

# The mirror: sid, whose Release file is past its Valid-Until, trixie,
# valid until 2100, and a server's page of 200 for a suite it lacks.
mirror=$tmp/mirror
mkdir -p "$mirror/dists/sid" "$mirror/dists/trixie" "$mirror/dists/soft404"
printf 'Origin: Debian\nSuite: unstable\nCodename: sid\nValid-Until: Sat, 01 Jan 2000 00:00:00 UTC\n' >"$mirror/dists/sid/Release"
printf 'Origin: Debian\nSuite: stable\nCodename: trixie\nValid-Until: Fri, 01 Jan 2100 00:00:00 UTC\n' \
	>"$mirror/dists/trixie/Release"
printf '<html><body>Not here</body></html>\n' >"$mirror/dists/soft404/Release"
# A server of that directory on 127.0.0.1, in perl (perl-base is in
# every Debian system): each file, or 404 with a page of its own.
cat >"$tmp/server.pl" <<'EOF'
use strict;
use IO::Socket::INET;
my $server = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 16, ReuseAddr => 1)
	or die "no socket: $!";
$| = 1;
print "port ", $server->sockport, "\n";
while (my $c = $server->accept) {
	my $request = <$c> // '';
	while (my $line = <$c>) { last if $line =~ /^\r?\n$/; }
	my ($path) = $request =~ m{^GET (/[^ ?]*)};
	my $file = defined $path && $path !~ /\.\./ ? "$ARGV[0]$path" : '';
	if ($file ne '' && -f $file && open(my $f, '<', $file)) {
		local $/;
		my $body = <$f>;
		print $c "HTTP/1.0 200 OK\r\nContent-Length: ", length($body), "\r\n\r\n", $body;
	} else {
		my $body = "<html><body>404 Not Found</body></html>\n";
		print $c "HTTP/1.0 404 Not Found\r\nContent-Length: ", length($body), "\r\n\r\n", $body;
	}
	close $c;
}
EOF
: >"$tmp/server.log"
perl "$tmp/server.pl" "$mirror" >>"$tmp/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
	port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$tmp/server.log")
	[ -z "$port" ] || break
	sleep 0.1
done
[ -n "$port" ] || { fail "the mirror did not start: $(cat "$tmp/server.log")"; finish debian_build_test.sh; }

# Stubs: the apt sources name that mirror; mmdebstrap makes its target
# with its options in it; sbuild (whose environment debian-build clears)
# prints the log that STUB_LOG names and leaves the autopkgtest summary
# that STUB_SUMMARY names, or fails, or with a file "wait" beside it says
# it started and waits;
# id says a plain user, or root with STUB_ROOT.
mkdir "$tmp/bin"
cat >"$tmp/bin/apt-get" <<EOF
#!/bin/sh
echo "http://127.0.0.1:$port/ sid"
EOF
cat >"$tmp/bin/mmdebstrap" <<'EOF'
#!/bin/sh
for a; do last2=$prev; prev=$a; done
echo "mmdebstrap $*" >"$last2"
EOF
cat >"$tmp/bin/sbuild" <<'EOF'
#!/bin/sh
# A build that passes: its log, and the autopkgtest's summary where asked.
if [ -n "${STUB_LOG:-}" ]; then
	cat "$STUB_LOG"
	[ -z "${STUB_SUMMARY:-}" ] || cp "$STUB_SUMMARY" autopkgtest.summary
	exit 0
fi
if [ -e "$(dirname "$0")/wait" ]; then
	: >"$(dirname "$0")/started"
	exec sleep 60
fi
echo "sbuild: the build failed"
exit 1
EOF
cat >"$tmp/bin/id" <<'EOF'
#!/bin/sh
case ${STUB_ROOT:-}$1 in
1-u) echo 0 ;;
-u) echo 1000 ;;
-un) exec /usr/bin/id -un ;;
*) exec /usr/bin/id "$@" ;;
esac
EOF
chmod +x "$tmp/bin"/*
# sbuild keeps its environment clean: the stubs go on PATH.
export PATH=$tmp/bin:$PATH

# The shared products, as scripts/package and scripts/debian-tarball leave them.
products=$tmp/products
mkdir -p "$products/packaged"
echo dsc >"$products/packaged/bdquery_0.1.0.dsc"
echo tar >"$products/packaged/bdquery_0.1.0.tar.xz"
echo tarball >"$products/sid-$native.tar"

# run NAME ENV... -- COMMAND ARG...: COMMAND with the environment ENV,
# TMPDIR a new $tmp/NAME.tmp, its output in $tmp/NAME.out; its status.
run()
{
	local name=$1
	shift
	local env=()
	while [ "$1" != -- ]; do env+=("$1"); shift; done
	shift
	mkdir "$tmp/$name.tmp"
	env TMPDIR="$tmp/$name.tmp" "${env[@]}" "$@" >"$tmp/$name.out" 2>&1
}

# Usage: each refused with status 2 and a usage line.
refusals=(
	"debian-build|"
	"debian-build|sid"
	"debian-build|--arch sid"
	"debian-build|--nonsense sid $tmp/out"
	"debian-build|--host s390x --arch $foreign sid $tmp/out"
	"debian-build|--autopkgtest --arch $foreign sid $tmp/out"
	"debian-build|--autopkgtest --host s390x sid $tmp/out"
	"debian-build|--nocheck sid $tmp/out"
	"debian-build|--static sid $tmp/out"
	"debian-build|--harness $tmp sid $tmp/out"
	"debian-build|--host sid $tmp/out"
	"debian-build|sid -out"
	"debian-tarball|sid amd64"
	"debian-tarball|--arch amd64 sid file"
	"sbuild-ids|sbuild"
)
n=0
for c in "${refusals[@]}"; do
	IFS='|' read -r script args <<<"$c"
	n=$((n + 1))
	# shellcheck disable=SC2086
	run usage$n -- "$src/scripts/$script" $args
	status=$?
	[ $status -eq 2 ] && grep -q "^$script: usage: scripts/$script" "$tmp/usage$n.out" ||
		fail "$script $args: status $status, $(cat "$tmp/usage$n.out")"
done

# What fails at once, each with its line: a missing product, named with
# the command that makes it; a cross build as a plain user.
immediate=(
	"BDQUERY_PACKAGED=$tmp/none|sid|no source package in $tmp/none; make it with DEB_BUILD_OPTIONS=nocheck scripts/package $tmp/none"
	"BDQUERY_PACKAGED=$products/packaged BDQUERY_TARBALLS=$products|trixie|no tarball $products/trixie-$native.tar; make it with scripts/debian-tarball trixie $native $products/trixie-$native.tar"
	"BDQUERY_PACKAGED=$products/packaged BDQUERY_TARBALLS=$products|--arch $foreign sid|no tarball $products/sid-$foreign.tar; make it with scripts/debian-tarball sid $foreign $products/sid-$foreign.tar"
	"STUB_ROOT=|--host s390x sid|--host registers qemu-user's binfmt_misc entry, which needs root"
)
n=0
for c in "${immediate[@]}"; do
	IFS='|' read -r settings args message <<<"$c"
	n=$((n + 1))
	# shellcheck disable=SC2086
	run fails$n $settings -- "$src/scripts/debian-build" $args "$tmp/out$n"
	status=$?
	[ $status -eq 1 ] && [ "$(cat "$tmp/fails$n.out")" = "debian-build: $message" ] ||
		fail "debian-build $args with $settings: status $status, expected [$message], got [$(cat "$tmp/fails$n.out")]"
done

# The cases as root bind files of their own over /etc/subuid and
# /etc/subgid in a mount namespace; where there is none (a plain chroot),
# they skip, with the reason.
as_root=0 no_namespace=
if [ "$(/usr/bin/id -u)" -eq 0 ]; then
	if no_namespace=$(unshare --mount true 2>&1); then
		as_root=1
	else
		no_namespace=${no_namespace:-unshare --mount failed}
	fi
fi

# with-ids SUBUID SUBGID COMMAND...: COMMAND in a mount namespace where
# those files stand for /etc/subuid and /etc/subgid.
cat >"$tmp/bin/with-ids" <<'EOF'
#!/bin/sh
# shellcheck disable=SC2016 # for the shell of the namespace
exec unshare --mount sh -c 'mount --bind "$1" /etc/subuid && mount --bind "$2" /etc/subgid && shift 2 && exec "$@"' sh "$@"
EOF
chmod +x "$tmp/bin/with-ids"

# As root, sbuild's user without subordinate ids is refused at once, with
# the script that gives them.
if [ $as_root -eq 1 ]; then
	: >"$tmp/noids"
	run noids STUB_ROOT=1 -- with-ids "$tmp/noids" "$tmp/noids" "$src/scripts/debian-build" sid "$tmp/noids.out.d"
	status=$?
	[ $status -eq 1 ] && grep -qx "debian-build: the user sbuild has no subordinate ids; give them with scripts/sbuild-ids" \
		"$tmp/noids.out" || fail "no subordinate ids: status $status, $(cat "$tmp/noids.out")"
fi

# As root, sbuild-ids gives sbuild the 65536 ids above every range given so
# far, from 100000 on (files of the case's own bound over /etc/subuid and
# /etc/subgid in a mount namespace; usermod a stub that says what it got).
if [ $as_root -eq 1 ] && getent passwd sbuild >/dev/null; then
	printf '#!/bin/sh\necho "usermod $*"\n' >"$tmp/bin/usermod"
	chmod +x "$tmp/bin/usermod"
	ranges=(
	"||100000-165535"
	"u:100000:65536|u:100000:65536\nv:300000:1000|301000-366535"
	)
	n=0
	for c in "${ranges[@]}"; do
		IFS='|' read -r uids gids expected <<<"$c"
		n=$((n + 1))
		printf '%b' "${uids:+$uids\n}" >"$tmp/subuid$n"
		printf '%b' "${gids:+$gids\n}" >"$tmp/subgid$n"
		run ids$n STUB_ROOT=1 -- with-ids "$tmp/subuid$n" "$tmp/subgid$n" "$src/scripts/sbuild-ids"
		status=$?
		[ $status -eq 0 ] && grep -qx "usermod --add-subuids $expected --add-subgids $expected sbuild" "$tmp/ids$n.out" ||
			fail "sbuild-ids with the ranges [$uids] [$gids]: status $status, expected $expected: $(cat "$tmp/ids$n.out")"
	done
	rm "$tmp/bin/usermod"
fi

# The mirror's suites: one it lacks (404), one whose page is no Release
# file, one expired (apt is told, and the line says so), one valid; the
# tarball appears only for a suite the mirror serves, readable by all.
tarballs=(
	"typo|1|debian-tarball: no suite typo at http://127.0.0.1:$port/: E: Failed to fetch http://127.0.0.1:$port/dists/typo/Release 404 Not Found [IP: 127.0.0.1 $port]"
	"soft404|1|debian-tarball: no suite soft404 at http://127.0.0.1:$port/: its dists/soft404/Release is no Release file of soft404"
	"sid|0|debian-tarball: sid: the mirror's Release file expired on Sat, 01 Jan 2000 00:00:00 UTC (its Valid-Until); apt does not check that date"
	"trixie|0|"
)
for c in "${tarballs[@]}"; do
	IFS='|' read -r suite expected line <<<"$c"
	run "tarball-$suite" -- "$src/scripts/debian-tarball" "$suite" "$native" "$tmp/tarballs/$suite.tar"
	status=$?
	[ $status -eq "$expected" ] || fail "debian-tarball $suite: status $status, $(cat "$tmp/tarball-$suite.out")"
	[ -z "$line" ] || grep -qxF "$line" "$tmp/tarball-$suite.out" ||
		fail "debian-tarball $suite: no [$line] in: $(cat "$tmp/tarball-$suite.out")"
	if [ "$expected" -eq 0 ]; then
		[ "$(stat -c %a "$tmp/tarballs/$suite.tar" 2>&1)" = 644 ] ||
			fail "debian-tarball $suite: $(ls -l "$tmp/tarballs")"
		checks=1
		[ "$suite" != sid ] || checks=0
		grep -q '^mmdebstrap .*Acquire::Check-Valid-Until "false"' "$tmp/tarballs/$suite.tar"
		[ $? -eq $checks ] || fail "debian-tarball $suite: apt's date check: $(cat "$tmp/tarballs/$suite.tar")"
	else
		[ ! -e "$tmp/tarballs/$suite.tar" ] || fail "debian-tarball $suite left a tarball"
	fi
done
# shellcheck disable=SC2012 # names of our own
[ "$(ls -A "$tmp/tarballs" | paste -sd ' ')" = "sid.tar trixie.tar" ] ||
	fail "debian-tarball left beside its tarballs: $(ls -A "$tmp/tarballs")"

# sbuild's environment is cleared: the stubs' settings go in files.
# build_log NAME TEST:KIND...: a package build's log holding ctest's JUnit
# results of tests that pass (ok), skip for want of root (root) or skip
# for another reason (other).
build_log()
{
	local dir=$tmp/$1.ctest word
	shift
	mkdir "$dir"
	for word; do
		case ${word#*:} in
		ok) echo "add_test(${word%%:*} sh -c \"exit 0\")" ;;
		root) echo "add_test(${word%%:*} sh -c \"echo 'needs root: a reason'; exit 77\")" ;;
		other) echo "add_test(${word%%:*} sh -c \"echo 'no reason'; exit 77\")" ;;
		esac
		[ "${word#*:}" = ok ] || echo "set_tests_properties(${word%%:*} PROPERTIES SKIP_RETURN_CODE 77)"
	done >"$dir/CTestTestfile.cmake"
	ctest --test-dir "$dir" --output-junit "$dir/results.xml" >/dev/null
	{ echo '--- begin ctest JUnit results ---'; cat "$dir/results.xml"; echo '--- end ctest JUnit results ---'; } >"$dir.log"
}
# A build whose suite skipped a test without needing root fails; so does
# one whose autopkgtest did not pass (SKIP), each with its line.
shared=(BDQUERY_PACKAGED="$products/packaged" BDQUERY_TARBALLS="$products")
build_log badskip a:ok b:root s:other
printf '#!/bin/sh\nexport STUB_LOG=%s\nexec %s/sbuild "$@"\n' "$tmp/badskip.ctest.log" "$tmp/bin" >"$tmp/badskip.sbuild"
build_log goodsuite a:ok b:root
printf 'demo                 SKIP\ninstalled-tools      PASS\n' >"$tmp/summary"
printf '#!/bin/sh\nexport STUB_LOG=%s STUB_SUMMARY=%s\nexec %s/sbuild "$@"\n' "$tmp/goodsuite.ctest.log" "$tmp/summary" "$tmp/bin" \
	>"$tmp/autopkgtest-skip.sbuild"
chmod +x "$tmp"/*.sbuild
checked=(
	"badskip||package_build_suite.sh: s skipped without needing root"
	"badskip||debian-build: sid: the suite of the build as a plain user, in $tmp/badskip/build.log"
	"autopkgtest-skip|--autopkgtest|debian-build: the autopkgtest demo failed; its whole log: $tmp/autopkgtest-skip/build.log"
)
for c in "${checked[@]}"; do
	IFS='|' read -r name option line <<<"$c"
	rm -rf "$tmp/$name.tmp" "$tmp/sbuild-bin"
	mkdir "$tmp/sbuild-bin"
	ln -s "$tmp/$name.sbuild" "$tmp/sbuild-bin/sbuild"
	# shellcheck disable=SC2086
	run "$name" "${shared[@]}" PATH="$tmp/sbuild-bin:$PATH" -- "$src/scripts/debian-build" $option sid "$tmp/$name"
	status=$?
	[ $status -eq 1 ] && grep -qxF -- "$line" "$tmp/$name.out" ||
		fail "debian-build $option with a build that $name: status $status, no [$line] in: $(cat "$tmp/$name.out")"
done
rm -rf "$tmp/sbuild-bin"

# No temporary directory outlives a run: after sbuild failed, and after a
# SIGTERM to the run's process group while sbuild runs.
run sbuild-fails "${shared[@]}" -- "$src/scripts/debian-build" sid "$tmp/sbuild-fails"
status=$?
[ $status -eq 1 ] && grep -q "^debian-build: sbuild failed; its whole log: $tmp/sbuild-fails/build.log$" \
	"$tmp/sbuild-fails.out" || fail "a failed sbuild: status $status, $(cat "$tmp/sbuild-fails.out")"
[ -z "$(ls -A "$tmp/sbuild-fails.tmp")" ] || fail "a failed build left $(ls -A "$tmp/sbuild-fails.tmp")"
mkdir "$tmp/term.tmp"
touch "$tmp/bin/wait"
env TMPDIR="$tmp/term.tmp" "${shared[@]}" setsid "$src/scripts/debian-build" sid "$tmp/term" >"$tmp/term.out" 2>&1 &
build=$!
if wait_for 100 test -e "$tmp/bin/started"; then
	kill -TERM -- "-$build"
	wait "$build"
	status=$?
	[ $status -eq 143 ] || fail "a SIGTERM: status $status, $(cat "$tmp/term.out")"
	[ -z "$(ls -A "$tmp/term.tmp")" ] || fail "a SIGTERM left $(ls -A "$tmp/term.tmp")"
else
	kill -KILL -- "-$build"
	fail "sbuild did not start: $(cat "$tmp/term.out")"
fi

if [ -n "$no_namespace" ] && [ $failures -eq 0 ]; then
	echo "debian_build_test.sh: the cases as root need a private mount namespace, but: $no_namespace"
	exit 77
fi
finish debian_build_test.sh "what a user meets: refusals, missing products and suites, no temporary directory left"
