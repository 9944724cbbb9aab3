#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
#
# The source package holds the tree's sources and nothing else, whatever
# build trees the checkout has. On a copy of the tree's sources (the files
# git would take: none that .gitignore names) to which a file is added
# under each path that .gitignore names, as a build leaves them, the
# source package must hold exactly those sources, but the version control
# files that dpkg-source always leaves out:
# - built by dpkg-source from the tree, as sbuild builds it;
# - built by scripts/package (dpkg-buildpackage a stub that builds the
#   source package alone and a stand-in .deb), twice into an OUTDIR inside
#   the tree: the second holds nothing of the first.
#
#   source_package_test.sh SOURCE_DIR
set -uo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/lib.sh"
src=$(cd "${1:?usage: source_package_test.sh SOURCE_DIR}" && pwd)
tmp=$(temp_dir source-package-test)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/top" "$tmp/bin" "$tmp/sbuild" "$tmp/tmp" "$tmp/home"

# The sources: every file of the tree that git, in a repository of the
# test's own, finds untracked and not ignored; no git configuration of the
# caller's counts.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home GIT_CONFIG_NOSYSTEM=1
git init -q "$tmp/git"
git -C "$src" --git-dir="$tmp/git/.git" --work-tree=. ls-files --others --exclude-standard | sort >"$tmp/sources"
grep -qx CMakeLists.txt "$tmp/sources" || fail "git found no sources in $src"
tar -C "$src" -cf - -T "$tmp/sources" | tar -C "$tmp/top" -xf -
# What dpkg-source leaves out of every source package.
grep -v '^\.git' "$tmp/sources" >"$tmp/expected"

# A file under each path that .gitignore names: a glob's * as "x", a
# directory with a CMake cache in it.
while read -r pattern; do
	path=${pattern//\*/x}
	[[ $path != */ ]] || path=${path}CMakeCache.txt
	mkdir -p "$tmp/top/$(dirname "$path")"
	echo "left by a build" >"$tmp/top/$path"
done < <(grep -v '^#' "$src/.gitignore" | grep .)

# members TARBALL: its files, without the top directory, sorted.
members()
{
	tar -tf "$1" | grep -v '/$' | sed 's|^[^/]*/||' | sort
}

# same CASE TARBALL: the tarball's files are the sources.
same()
{
	local diff
	if [ ! -f "$2" ]; then
		fail "$1: no source tarball"
		return
	fi
	diff=$(members "$2" | diff "$tmp/expected" -) ||
		fail "$1: the source package's files differ from the tree's sources (< left out, > added):"$'\n'"$diff"
}

# As sbuild builds it from the tree.
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
(cd "$tmp/sbuild" && dpkg-source -b "$tmp/top") >"$tmp/sbuild.log" 2>&1 ||
	fail "dpkg-source -b failed: $(cat "$tmp/sbuild.log")"
same "dpkg-source from the tree" "$tmp/sbuild/bdquery_$version.tar.xz"

# scripts/package, with its installer a stub of the same name.
printf '#!/bin/sh\nexit 0\n' >"$tmp/top/scripts/install-deps"
cat >"$tmp/bin/dpkg-buildpackage" <<'EOF'
#!/bin/sh
# The source package, as dpkg-buildpackage builds it first, and a .deb.
set -e
tree=$PWD
cd ..
dpkg-source -b "$tree"
base=bdquery_$(dpkg-parsechangelog -S Version -l "$tree/debian/changelog")
deb=${base}_$(dpkg --print-architecture).deb
echo "a stand-in" >"$deb"
{
	echo Files:
	for f in "$base.dsc" "$base.tar.xz" "$deb"; do
		echo " 0123456789abcdef0123456789abcdef $(stat -c %s "$f") devel optional $f"
	done
} >"${deb%.deb}.changes"
EOF
chmod +x "$tmp/bin/dpkg-buildpackage"
for run in 1 2; do
	PATH=$tmp/bin:$PATH TMPDIR=$tmp/tmp "$tmp/top/scripts/package" "$tmp/top/doc/out" >"$tmp/package.out" 2>"$tmp/package.err" ||
		fail "scripts/package, run $run, failed: $(cat "$tmp/package.err")"
	same "scripts/package, run $run, into an OUTDIR deep in the tree" "$tmp/top/doc/out/bdquery_$version.tar.xz"
done
finish source-package "$(wc -l <"$tmp/expected") files in each source package, the tree's sources"
