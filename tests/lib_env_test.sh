#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The environment that lib.sh gives a shell test, as the programs that the
# test starts see it, whatever the caller's: the C locale, no preloaded
# library, no POSIXLY_CORRECT, and everything else as the caller had it.
#
#   lib_env_test.sh
set -uo pipefail
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh
source "$lib"

# sees CALLER WANT...: a program started after lib.sh is sourced, in a
# shell that env started with the changes CALLER (words for env), has each
# NAME=VALUE of WANT once, and no NAME at all where WANT says -NAME.
sees()
{
	local caller=$1 want got
	shift
	# shellcheck disable=SC2086
	got=$(env $caller bash --norc --noprofile -c 'source "$1" && env' _ "$lib" 2>/dev/null) ||
		{ fail "[$caller]: the shell that sourced lib.sh failed"; return; }
	for want; do
		case $want in
		-*) ! grep -q "^${want#-}=" <<<"$got" || fail "[$caller]: ${want#-} reaches the programs: $(grep "^${want#-}=" <<<"$got")" ;;
		*) [ "$(grep -c "^${want%%=*}=" <<<"$got")" = 1 ] && grep -qxF "$want" <<<"$got" ||
			fail "[$caller]: want $want, the programs see [$(grep "^${want%%=*}=" <<<"$got" | tr '\n' ' ')]" ;;
		esac
	done
}

sees "-u LC_ALL -u LANG -u POSIXLY_CORRECT -u LD_PRELOAD" LC_ALL=C LANG=C -POSIXLY_CORRECT -LD_PRELOAD
sees "POSIXLY_CORRECT=1 LD_PRELOAD=/nonexistent/preload.so LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8" \
	LC_ALL=C LANG=C -POSIXLY_CORRECT -LD_PRELOAD
sees "LIB_ENV_TEST_WORD=kept" LIB_ENV_TEST_WORD=kept LC_ALL=C
finish lib_env "the programs of a shell test see the C locale, no preload and no POSIXLY_CORRECT"
