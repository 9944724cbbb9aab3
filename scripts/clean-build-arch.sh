# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# Sourced by scripts/clean-build: its builds for other architectures.
#
#   --cross ARCH          cross-built for ARCH (dpkg-buildpackage -a) with
#                         the suite run under qemu-user
#   --cross-nocheck ARCH  cross-built for ARCH without the suite
#   --cross-static ARCH   the static tools cross-built for ARCH, and every
#                         case of the native suite that runs the tools run
#                         on them
#
# The options may be given several times, and all their
# architectures share one system of this machine's architecture. There the
# tree is also built natively: the tools of each cross-built package (its
# .debs unpacked) run the command-line, name, con and output cases of that
# native build's suite, and the demo, whose output must be the native
# tools' byte for byte. qemu-user-static comes from the system's suite; its
# binfmt_misc entries, which are the machine's and not the namespace's, are
# registered with the fix-binary flag from inside the system and removed on
# every way out. Each run of the suite is listed in OUTDIR/suites, a
# package build by its log and a run on the native harness by its JUnit
# file; the packages and logs of ARCH go into OUTDIR/ARCH.

cross=() cross_nocheck=() cross_static=()
# The cases run against a cross-built package's tools by this machine's
# harness: the suite's tests of the command line, the name and con
# commands and the output, and what the tools link.
tool_cases='^(Bdquery/CommandLine\.|BusTest\.|Busear\.|ConTest\.|Con/|Output/|Words/|Linkage\.)'
# The cases that do not run the tools that the harness is given, left out
# for the static tools: the simulated daemon's and the checkers' own, the
# preloaded library's (for this machine's tools), the default build's
# linkage, the scripts' that run the build's own tools, and valgrind's.
not_tool_cases='^(hcid_sim\.|Checker\.|Calls/|Linkage\.|doc\.|completion\.|install\.|package\.)|_valgrind( |$)'
# Names of this run's binfmt_misc entries, so that only those are removed.
binfmt_prefix=clean-build-$$-

# arch_option OPTION ARCH: takes one of the options above.
arch_option()
{
	case $1 in
	--cross) cross+=("$2") ;;
	--cross-nocheck) cross_nocheck+=("$2") ;;
	--cross-static) cross_static+=("$2") ;;
	*)
		echo "$me: unknown option $1" >&2
		return 2
		;;
	esac
}

# What arch_option took, checked and handed to the namespaces as words
# (arrays do not pass through the environment).
arch_options_taken()
{
	local words
	if [ -z "${cross[*]}${cross_nocheck[*]}${cross_static[*]}" ]; then
		echo "$me: no architecture to build for" >&2
		return 2
	fi
	words=${cross[*]} && unset cross && cross=$words
	words=${cross_nocheck[*]} && unset cross_nocheck && cross_nocheck=$words
	words=${cross_static[*]} && unset cross_static && cross_static=$words
	export cross cross_nocheck cross_static tool_cases not_tool_cases binfmt_prefix
}

# Removes this run's binfmt_misc entries; run outside the namespaces, in a
# mount namespace of its own, so that the machine's mounts stay as found.
unregister_binfmt()
{
	unshare --mount --propagation private sh -c '
		mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || exit 0
		for entry in /proc/sys/fs/binfmt_misc/"$1"*; do
			[ ! -e "$entry" ] || echo -1 >"$entry"
		done' sh "$binfmt_prefix"
}

# Runs inside the namespaces, called by inside() once the system is made;
# uses its variables (root, source, dsc, out, jobs) and in_root and step.
arch_builds()
{
	local a
	# The system is thrown away: dpkg need not sync each file it unpacks.
	echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
	mkdir "$root/build"
	cp "$source"/* "$root/build/"
	in_root useradd --create-home builder
	in_root chown -R builder:builder /build
	: >"$out/suites"
	foreign_system
	native_harness
	for a in $cross; do
		package_for "$a" check
		try_tools "$a"
	done
	for a in $cross_nocheck; do
		package_for "$a" nocheck
		try_tools "$a"
	done
	for a in $cross_static; do
		static_tools "$a"
	done
}

# arch_value ARCH VARIABLE: dpkg-architecture's VARIABLE for ARCH, without
# its warning that the system's compiler is not ARCH's.
arch_value()
{
	in_root dpkg-architecture -a"$1" -q"$2" 2>/dev/null
}

as_builder()
{
	chroot --userspec=builder:builder "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/builder \
		LANG=C.UTF-8 "$@"
}

# failed LOG WHAT: the end of LOG and what failed, on stderr.
failed()
{
	tail -n 60 "$1" >&2
	echo "$me: $2 failed; the whole log is $1" >&2
	return 1
}

# build_deps ARCH check|nocheck: the Build-Depends for a build for ARCH
# (empty: the system's own), with or without the suite's.
build_deps()
{
	local a=$1 options=()
	[ -z "$a" ] || options+=(-a"$a")
	[ "$2" = check ] || options+=(-Pcross,nocheck)
	step "installing the Build-Depends ${a:+for $a }of $dsc"
	in_root apt-get build-dep -y --no-install-recommends "${options[@]}" "/build/$dsc" \
		>>"$out/build-deps.log" 2>&1 || failed "$out/build-deps.log" "installing the Build-Depends"
}

# qemu's name for a GNU CPU, where the two differ.
qemu_cpu()
{
	case $1 in
	powerpc64le) echo ppc64le ;;
	*) echo "$1" ;;
	esac
}

# The packages that cross-build for ARCH: crossbuild-essential-ARCH, or
# where the release has none (loong64 in sid) what it would pull in; and
# the C++ run-time library, for the simulated daemon and the tests
# (apt-get build-dep -a does not pull it in).
cross_packages()
{
	local a=$1 gnu
	if in_root apt-cache show "crossbuild-essential-$a" >/dev/null 2>&1; then
		echo "crossbuild-essential-$a"
	else
		gnu=$(arch_value "$a" DEB_HOST_GNU_TYPE) || {
			echo "$me: dpkg-architecture knows no $a" >&2
			return 1
		}
		echo "gcc-$gnu g++-$gnu libc6-dev:$a"
	fi
	echo "libstdc++6:$a"
}

# The foreign architectures added to the system, their compilers, the
# Build-Depends of each build, and qemu-user registered for each.
foreign_system()
{
	local archs a packages qemu conf entry registered=
	archs=$(printf '%s\n' $cross $cross_nocheck $cross_static | sort -u)
	for a in $archs; do
		in_root dpkg --add-architecture "$a"
	done
	# dpkg-architecture names each one's GNU type for cross_packages.
	{ in_root apt-get update && in_root apt-get install -y --no-install-recommends dpkg-dev; } \
		>"$out/build-deps.log" 2>&1 || failed "$out/build-deps.log" "installing dpkg-dev"
	# In sid qemu-user-static is a name that qemu-user-binfmt provides
	# (with qemu-user's static emulators), and apt takes that.
	step "qemu-user-static and the cross compilers for" $archs
	packages=$(for a in $archs; do cross_packages "$a" || exit; done) || return
	in_root apt-get install -y --no-install-recommends qemu-user-static $packages \
		>>"$out/build-deps.log" 2>&1 || failed "$out/build-deps.log" "installing qemu-user-static and the compilers"
	build_deps "" check
	for a in $(printf '%s\n' $cross $cross_static | sort -u); do
		build_deps "$a" check
	done
	for a in $cross_nocheck; do
		build_deps "$a" nocheck
	done

	mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc" || {
		echo "$me: binfmt_misc cannot be mounted: no foreign program can run here" >&2
		return 1
	}
	for a in $archs; do
		qemu=$(qemu_cpu "$(arch_value "$a" DEB_HOST_GNU_CPU)")
		# armel and armhf both run on qemu-arm: one entry serves both.
		case " $registered " in *" $qemu "*) continue ;; esac
		registered+=" $qemu"
		conf=/usr/lib/binfmt.d/qemu-$qemu.conf
		if [ ! -f "$root$conf" ]; then
			echo "$me: qemu-user-static has no $conf for $a" >&2
			return 1
		fi
		entry=$binfmt_prefix$qemu
		# Written from inside the system, which the interpreter's path
		# names; with F the kernel opens it now, so that it runs in any
		# root.
		in_root sh -c 'awk -F: -v OFS=: -v name="$1" "$2" "$3" >/proc/sys/fs/binfmt_misc/register' sh "$entry" \
			'/^:/ { $2 = name; if ($8 !~ /F/) $8 = $8 "F"; print }' "$conf"
		grep -q '^flags: .*F' "$root/proc/sys/fs/binfmt_misc/$entry" || {
			echo "$me: the binfmt_misc entry $entry for $a is not there with the fix-binary flag" >&2
			return 1
		}
	done
}

# The tree built natively, with its suite, and its tools installed into
# /build/native: the harness and the output that the other architectures'
# tools must give.
native_harness()
{
	step "the tree built for $(in_root dpkg --print-architecture) as a plain user, the harness and the demo's output"
	as_builder sh -c "cd /build && dpkg-source -x '$dsc' src && cmake -S src -B harness &&
		cmake --build harness -j$jobs && cmake --install harness --prefix /build/native/usr" \
		>"$out/harness.log" 2>&1 || failed "$out/harness.log" "the native build"
	demo native
}

# demo DIR: the demo on the simulated daemon and runner that /build/DIR/usr
# holds, both streams in /build/DIR/demo.out and .err.
demo()
{
	local usr=/build/$1/usr
	as_builder sh -c "$usr/bin/hcid-sim-bus $usr/share/bdquery/demo.fixture /build/src/scripts/demo-session \
		$usr/bin >/build/$1/demo.out 2>/build/$1/demo.err"
}

# package_for ARCH check|nocheck: dpkg-buildpackage for ARCH, natively or
# cross, with or without the suite, as a plain user; the packages and the
# log in OUTDIR/ARCH.
package_for()
{
	local a=$1 options=(-us -uc -B) build_options="parallel=$jobs" with=", with the suite"
	[ "$a" = "$(in_root dpkg --print-architecture)" ] || options+=(-a"$a")
	if [ "$2" = nocheck ]; then
		options+=(-Pcross,nocheck)
		build_options+=" nocheck"
		with=
	fi
	mkdir -p "$out/$a"
	step "dpkg-buildpackage ${options[*]} as a plain user$with"
	as_builder env DEB_BUILD_OPTIONS="$build_options" sh -c "mkdir /build/$a && cd /build/$a &&
		dpkg-source -x '../$dsc' src && cd src && dpkg-buildpackage ${options[*]}" \
		>"$out/$a/build.log" 2>&1 || failed "$out/$a/build.log" "the build for $a"
	find "$root/build/$a" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.changes' -o -name '*.buildinfo' \) \
		-exec cp -t "$out/$a" {} +
	[ "$2" = nocheck ] || echo "$out/$a/build.log" >>"$out/suites"
}

# unpack_tools ARCH: the packages built for ARCH unpacked into /build/ARCH.
unpack_tools()
{
	local deb
	for deb in "$root/build/$1"/*.deb; do
		case $deb in *-dbgsym_*) continue ;; esac
		as_builder dpkg-deb -x "/build/$1/${deb##*/}" "/build/$1"
	done
}

# same_demo ARCH: the demo on the tools unpacked for ARCH, whose standard
# output and error (kept in OUTDIR/ARCH) must be /build/native's byte for
# byte.
same_demo()
{
	local a=$1 stream
	demo "$a"
	cp "$root/build/$a/demo.out" "$root/build/$a/demo.err" "$out/$a/"
	for stream in out err; do
		if ! cmp -s "$root/build/native/demo.$stream" "$root/build/$a/demo.$stream"; then
			diff -u "$root/build/native/demo.$stream" "$root/build/$a/demo.$stream" | sed "s/^/$me: /" >&2 || true
			echo "$me: $a: the demo's standard $stream differs from the native tools'" >&2
			return 1
		fi
	done
}

# try_tools ARCH: the packaged tools of ARCH unpacked, the native harness's
# tool cases and the demo run on them.
try_tools()
{
	local a=$1 usr=/build/$1/usr
	unpack_tools "$a"
	step "$a: the tools' cases on the native harness, and the demo"
	as_builder env BDQUERY_PROGRAM="$usr/bin/bdquery" BUSEAR_PROGRAM="$usr/bin/busear" \
		HCID_SIM_PROGRAM="$usr/bin/hcid-sim" ctest --test-dir /build/harness -V -j"$jobs" --no-tests=error \
		-R "$tool_cases" -E '_valgrind( |$)' --output-junit "/build/$a/tools.xml" \
		>"$out/$a/tools.log" 2>&1 || failed "$out/$a/tools.log" "the tool cases for $a"
	cp "$root/build/$a/tools.xml" "$out/$a/"
	echo "$out/$a/tools.xml" >>"$out/suites"
	same_demo "$a"
}

# static_tools ARCH: the static tools cross-built for ARCH and the native
# harness's cases run on them; logs in OUTDIR/ARCH-static.
static_tools()
{
	local a=$1 dir=/build/$1-static gnu cpu
	gnu=$(arch_value "$a" DEB_HOST_GNU_TYPE)
	cpu=$(arch_value "$a" DEB_HOST_GNU_CPU)
	mkdir -p "$out/$a-static"
	step "$a: the static tools cross-built, the native harness's cases on them"
	as_builder sh -c "cmake -S /build/src -B $dir -DBDQUERY_STATIC=ON -DBUILD_TESTING=OFF \
		-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=$cpu -DCMAKE_C_COMPILER=$gnu-gcc \
		-DCMAKE_CXX_COMPILER=$gnu-g++ -DPKG_CONFIG_EXECUTABLE=/usr/bin/$gnu-pkg-config &&
		cmake --build $dir -j$jobs --target bdquery busear" \
		>"$out/$a-static/build.log" 2>&1 || failed "$out/$a-static/build.log" "the static build for $a"
	# The native harness cannot check their linkage; a program interpreter
	# would mean a dynamic link.
	if in_root readelf -l "$dir/sample/bdquery" "$dir/sample/busear" | grep -q INTERP; then
		echo "$me: $a: the static tools have a program interpreter" >&2
		return 1
	fi
	as_builder env BDQUERY_PROGRAM="$dir/sample/bdquery" BUSEAR_PROGRAM="$dir/sample/busear" \
		ctest --test-dir /build/harness -V -j"$jobs" --no-tests=error -E "$not_tool_cases" \
		--output-junit "$dir/suite.xml" >"$out/$a-static/suite.log" 2>&1 ||
		failed "$out/$a-static/suite.log" "the cases on the static tools for $a"
	cp "$root$dir/suite.xml" "$out/$a-static/"
	echo "$out/$a-static/suite.xml" >>"$out/suites"
}

# After the namespaces: each ctest run passed, and each test that did not
# run skipped for want of root; ctest's lines for the CI table.
arch_results()
{
	local log
	while read -r log; do
		"$top/tests/package_build_suite.sh" "$log" ||
			{ echo "$me: the suite in $log" >&2; return 1; }
	done <"$out/suites"
	echo "$me: $suite: built for" $cross $cross_nocheck ${cross_static:+$cross_static (static)} \
		"in $SECONDS s; runs of the suite, all passed: $(wc -l <"$out/suites"); packages and logs in $out"
}
