# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The CI passes, each declared once, for GNU make; scripts/ci runs it:
#
#   NAME.needs   the passes and products that make runs before it
#   NAME.user    root, or plain for a pass that runs the suite as a plain
#                user, where the cases that need root skip
#   NAME.checks  one line: what it checks (scripts/ci --list)
#   NAME.run     its command, run from the top of the checkout by
#                scripts/ci-pass
#
# A pattern (patterns) is a product with a part of its name as its
# argument, such as tarball-SUITE-ARCH; it runs as root.
#
# A product (the plain build, the source package, each system tarball) is
# made once, by a pass of its own, for the passes that need it. Make starts
# the passes in the order declared here, as soon as what they need is
# made: the longest first, so that no long pass is left alone at the end.
# scripts/ci sets logs (its build-ci) and products (a directory of the
# run's own, under TMPDIR, where sbuild's user can read it).

logs ?= build-ci
products ?= /nonexistent
debian_build = env BDQUERY_TARBALLS=$(products) BDQUERY_PACKAGED=$(products)/packaged scripts/debian-build
# What every pass of debian_build needs, besides its tarball.
debian_build_needs = source sbuild-ids

passes :=

# The products.
passes += build
build.user = root
build.checks = makes the plain build with its tests, in build, for the passes that use it
build.run = scripts/build build -DBUILD_TESTING=ON

passes += sbuild-ids
sbuild-ids.user = root
sbuild-ids.checks = gives the user sbuild subordinate ids, once, for the builds in sbuild's unshare mode
sbuild-ids.run = scripts/sbuild-ids

passes += source
source.user = root
source.checks = makes the source package and its packages without the suite (scripts/package), for the clean systems
source.run = env DEB_BUILD_OPTIONS=nocheck scripts/package $(products)/packaged

# A product of a pattern: tarball-SUITE-ARCH, named in a pass's needs.
patterns := tarball-%
tarball-%.checks = tarball-SUITE-ARCH: makes SUITE's buildd system tarball for ARCH, for the clean systems
tarball-%.run = scripts/debian-tarball $(subst -, ,$*) $(products)/$*.tar

# The cross builds in unstable, one pass each: the package cross-built by
# sbuild, then the demo and the tool cases on its tools under qemu-user.
# cross_ARCH is ARCH's debian-build options: with --nocheck the suite
# does not run in the build, with --static the static tools are built and
# checked too; both use the plain build's harness.
# The two that run the whole suite under qemu-user come first: they take
# longest.
cross_archs := loong64 s390x arm64 armhf ppc64el riscv64
cross_loong64 :=
cross_s390x := --static
cross_arm64 := --nocheck --static
cross_armhf := --nocheck
cross_ppc64el := --nocheck
cross_riscv64 := --nocheck

define cross_pass
passes += cross-$(1)
cross-$(1).needs = tarball-sid-amd64 $(debian_build_needs) $(if $(cross_$(1)),build)
cross-$(1).user = plain
cross-$(1).checks = the package cross-built for $(1) by sbuild in unstable, $(if $(filter --nocheck,$(cross_$(1))),without the suite; the tool cases on its tools under qemu-user,with the suite under qemu-user)$(if $(filter --static,$(cross_$(1))),; the static tools); the demo
cross-$(1).run = $(debian_build) --host $(1) $(cross_$(1)) $(if $(cross_$(1)),--harness build) sid $(logs)/clean/cross-$(1)
endef
$(foreach arch,$(cross_archs),$(eval $(call cross_pass,$(arch))))

passes += bookworm
bookworm.needs = tarball-bookworm-amd64 $(debian_build_needs)
bookworm.user = plain
bookworm.checks = the package built by sbuild with the suite in Debian 12, and its autopkgtest; then the demo and the package pass in a fresh Debian 12
bookworm.run = $(debian_build) --autopkgtest bookworm $(logs)/clean/bookworm

passes += trixie
trixie.needs = tarball-trixie-amd64 $(debian_build_needs)
trixie.user = plain
trixie.checks = the same in Debian 13 without the autopkgtest; in the fresh system the cases that skipped in sbuild, as root
trixie.run = $(debian_build) trixie $(logs)/clean/trixie

passes += sid
sid.needs = tarball-sid-amd64 $(debian_build_needs)
sid.user = plain
sid.checks = the same as trixie's in Debian unstable, with the autopkgtest
sid.run = $(debian_build) --autopkgtest sid $(logs)/clean/sid

passes += i386
i386.needs = tarball-bookworm-i386 $(debian_build_needs)
i386.user = plain
i386.checks = the package built by sbuild with the suite for i386 in Debian 12; the demo on its tools gives this machine's bytes
i386.run = $(debian_build) --arch i386 bookworm $(logs)/clean/i386

passes += sanitized
sanitized.user = root
sanitized.checks = the whole suite built by Clang with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, in build-clang-sanitize
sanitized.run = env CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 scripts/test build-clang-sanitize -DSANITIZE=ON

passes += plain
plain.needs = build
plain.user = root
plain.checks = the whole suite on the plain build, as the README runs it (scripts/test)
plain.run = scripts/test

passes += static
static.user = root
static.checks = the whole suite on the fully static build, in build-static; the tools print the same bytes
static.run = scripts/test build-static -DBDQUERY_STATIC=ON

passes += valgrind
valgrind.needs = build
valgrind.user = root
valgrind.checks = the cases that run the tools, each tool under valgrind memcheck (tests/valgrind_cases.sh)
valgrind.run = tests/valgrind_cases.sh build

passes += package
package.user = root
package.checks = the packages built without the suite, checked with lintian and blhc, installed, demonstrated and purged
package.run = env DEB_BUILD_OPTIONS=nocheck tests/package_test.sh $(logs)/debs

passes += piuparts
piuparts.needs = package
piuparts.user = root
piuparts.checks = both packages installed and purged by piuparts in a fresh system of this machine's release
piuparts.run = tests/piuparts.sh $(wildcard $(logs)/debs/*.changes)

passes += reprotest
reprotest.user = root
reprotest.checks = the packages built twice, the second time with reprotest's variations; every .deb the same
reprotest.run = tests/reprotest.sh

passes += fuzz
fuzz.user = root
fuzz.checks = the fixture parser fuzzed with libFuzzer and both sanitizers (tests/fuzz.sh)
fuzz.run = tests/fuzz.sh build-fuzz $(logs)/fuzz

passes += licence
licence.needs = source
licence.user = root
licence.checks = licensecheck finds the licence and the copyright holder in every file of the source package
licence.run = tests/licence_test.sh $(products)/packaged

include scripts/ci-rules.mk
