#!/usr/bin/env bash
# Builds the packages of the checkout's commit twice with scripts/package and
# checks that every .deb is byte for byte the same. The two builds differ in
# all that must not matter: the directory of the clone and the current
# directory, the time (the second starts a minute after the first), the
# umask, the time zone, the locale and the user. The first runs as root
# without the test suite (nocheck); the second as the unprivileged user
# nobody with the suite, as an archive builds, where every test must pass
# and only those that need root may skip. On a difference it shows what
# diffoscope finds. Run by scripts/ci; needs root (to build as nobody).
#
#   reproducible_test.sh
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
me=reproducible_test.sh
source "$top/tests/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
	echo "$me: building as another user needs root" >&2
	exit 1
fi
"$top/scripts/install-deps" >/dev/null
commit=$(git -C "$top" rev-parse HEAD)
tmp=$(temp_dir reproducible-test)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT

# clone DIR: the commit checked out afresh in DIR, with the current umask.
clone()
{
	git clone -q --no-checkout "$top" "$1"
	git -C "$1" checkout -q "$commit"
}

started=$(date +%s)
echo "reproducible: first build, as root without the suite"
(
	umask 022
	clone "$tmp/one/bdquery"
	cd /
	TZ=UTC LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=nocheck "$tmp/one/bdquery/scripts/package" "$tmp/one/out" >/dev/null
)

wait=$((started + 61 - $(date +%s)))
[ $wait -le 0 ] || sleep $wait

echo "reproducible: second build, as nobody with the suite"
mkdir -p "$tmp/two/a/longer/path" "$tmp/two/home"
(
	umask 077
	clone "$tmp/two/a/longer/path/bdquery"
	mkdir "$tmp/two/out"
	chown -R nobody:nogroup "$tmp/two"
	cd "$tmp/two"
	# Kiritimati's time zone, 14 hours ahead of UTC, written out so that
	# it needs no time zone data.
	env -u DEB_BUILD_OPTIONS HOME="$tmp/two/home" TZ=LINT-14 LC_ALL=C \
		setpriv --reuid=nobody --regid=nogroup --clear-groups \
		"$tmp/two/a/longer/path/bdquery/scripts/package" "$tmp/two/out" >/dev/null
)

# The plain user's suite passed, and each test that did not run skipped
# for want of root.
"$top/tests/package_build_suite.sh" "$(echo "$tmp"/two/out/*.build)" ||
	fail "the suite of the build as nobody"

one=$(cd "$tmp/one/out" && ls -- *.deb)
two=$(cd "$tmp/two/out" && ls -- *.deb)
[ "$one" = "$two" ] || fail "the builds made other packages:"$'\n'"$one"$'\n'"and:"$'\n'"$two"
[ "$(wc -l <<<"$one")" -eq 4 ] || fail "expected four .debs, got: $one"
for deb in $one; do
	[ -f "$tmp/two/out/$deb" ] || continue
	if cmp -s "$tmp/one/out/$deb" "$tmp/two/out/$deb"; then
		echo "reproducible: $deb the same"
	else
		fail "$deb differs between the two builds:"
		diffoscope --text - "$tmp/one/out/$deb" "$tmp/two/out/$deb" | head -n 300 || true
	fi
done

finish reproducible "both builds made the same four packages"
