# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# Helpers shared by the shell tests and scripts/ci; sourced (bash), never run.

# The same environment on every machine, as the harness gives the programs
# it runs: a locale that every system has, whatever the builder's (one that
# is set but not installed makes every shell warn on standard error), no
# preloaded library and no POSIXLY_CORRECT.
export LC_ALL=C LANG=C
unset LD_PRELOAD POSIXLY_CORRECT

failures=0

# fail MESSAGE...: reports one failure; the test goes on and ends with
# finish.
fail()
{
	echo "FAIL: $*"
	failures=$((failures + 1))
}

# finish NAME SUCCESS...: ends the test: with status 1 and the number of
# failures, or with status 0 and the line "NAME: SUCCESS".
finish()
{
	local name=$1
	shift
	if [ $failures -ne 0 ]; then
		echo "$name: $failures failures"
		exit 1
	fi
	echo "$name: $*"
	exit 0
}

# ctest_names CTEST BUILD_DIR [CTEST_ARG...]: the names of the tests that
# ctest lists in BUILD_DIR, one a line.
ctest_names()
{
	local ctest=$1 build=$2
	shift 2
	"$ctest" --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# wait_for TENTHS COMMAND...: runs COMMAND every tenth of a second until
# it succeeds, at most TENTHS times; succeeds when it did.
wait_for()
{
	local tries=$1
	shift
	until "$@"; do
		tries=$((tries - 1))
		[ "$tries" -gt 0 ] || return 1
		sleep 0.1
	done
}

# temp_dir NAME: a new directory NAME.XXXXXX under TMPDIR (else /tmp).
temp_dir()
{
	mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX"
}

# installed_files PREFIX COMPONENT...: the files that an install into
# PREFIX puts there for those components (the list installed_files), as
# paths relative to PREFIX, sorted. zsh completion goes to
# vendor-completions under /usr, as Debian's packages install it, and to
# site-functions under any other prefix, where zsh searches.
installed_files()
{
	local pattern zsh_dir=site-functions
	[ "${1%/}" != /usr ] || zsh_dir=vendor-completions
	shift
	pattern=$(IFS='|'; echo "$*")
	awk -v re="^($pattern)\$" -v zsh="$zsh_dir" '
		!/^#/ && NF == 2 && $1 ~ re { sub(/@ZSH_COMPLETIONS@/, zsh, $2); print $2 }' \
		"$(dirname "${BASH_SOURCE[0]}")/installed_files" | sort
}

# shows_compiler_line LOG: LOG, a build log, holds a line that compiles a
# C++ source, with the compiler named as CMake runs it: c++ or g++, by its
# path or not, with or without a GNU triplet and a version
# (/usr/bin/c++, /usr/bin/x86_64-linux-gnu-g++, g++-16).
shows_compiler_line()
{
	grep -Eq '(^|&& )(/[^ ]*/)?([a-z0-9_]+-)*[cg]\+\+(-[0-9.]+)? .* -c [^ ]+\.cpp$' "$1"
}

# junit_counts FILE...: "PASSED FAILED SKIPPED", summed over ctest's JUnit
# files (ctest --output-junit); disabled tests count as skipped.
junit_counts()
{
	awk '
		/<testsuite[ >]/ { head = 1 }
		head {
			rest = $0
			while (match(rest, /(tests|failures|skipped|disabled)="[0-9]+"/)) {
				split(substr(rest, RSTART, RLENGTH), kv, /="|"/)
				n[kv[1]] += kv[2]
				rest = substr(rest, RSTART + RLENGTH)
			}
			if ($0 ~ />/)
				head = 0
		}
		END {
			skipped = n["skipped"] + n["disabled"]
			print n["tests"] - n["failures"] - skipped, n["failures"] + 0, skipped
		}' "$@"
}

# junit_cases STATUS FILE...: each test of ctest's JUnit files whose status
# is STATUS (fail, notrun, disabled), as its name alone on a line, then its output.
junit_cases()
{
	local status=$1
	shift
	awk -v want="$status" '
		function text(s) {
			gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
			gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
			return s
		}
		/^\t<testcase / {
			match($0, / name="[^"]*"/); name = text(substr($0, RSTART + 7, RLENGTH - 8))
			match($0, / status="[^"]*"/); shown = substr($0, RSTART + 9, RLENGTH - 10) == want
			if (shown)
				print name
			next
		}
		/^\t<\/testcase>/ { shown = 0; next }
		# Newer ctest writes an empty <properties/> into each case.
		shown && !/^\t\t<(skipped|failure|properties\/>)/ && !/^<\/system-out>$/ {
			line = $0
			sub(/^\t\t<system-out>/, "", line); sub(/<\/system-out>$/, "", line)
			print "    " text(line)
		}' "$@"
}
