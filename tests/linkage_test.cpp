// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// What the built tools ask of the dynamic loader, read from their ELF
// headers: the default build needs the shared libdbus and the C library and
// nothing else; the static build needs no program interpreter and no shared
// library at all. Both are position-independent, so that their addresses
// are randomised.

#include "harness.h"

#include <elf.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Linkage {
	std::string interpreter;    // the PT_INTERP path, empty when there is none
	std::set<std::string> needed;  // the DT_NEEDED entries
	bool position_independent = false;  // ET_DYN, loadable at any address
};

// Reads the linkage of a 64-bit ELF file, or fails the test.
Linkage read_linkage(const std::string &path)
{
	const std::string img = read_file(path);
	Linkage linkage;
	if (img.size() < sizeof(Elf64_Ehdr) || memcmp(img.data(), ELFMAG, SELFMAG) != 0 ||
	    img[EI_CLASS] != ELFCLASS64) {
		ADD_FAILURE() << path << " is not a 64-bit ELF file";
		return linkage;
	}
	Elf64_Ehdr eh;
	memcpy(&eh, img.data(), sizeof eh);
	linkage.position_independent = eh.e_type == ET_DYN;
	// Copies a table entry out of the image; zeros when it lies outside.
	auto entry = [&](auto &out, size_t table, size_t i) {
		memset(&out, 0, sizeof out);
		size_t off = table + i * sizeof out;
		if (off + sizeof out <= img.size())
			memcpy(&out, img.data() + off, sizeof out);
	};
	for (size_t i = 0; i < eh.e_phnum; ++i) {
		Elf64_Phdr ph;
		entry(ph, eh.e_phoff, i);
		if (ph.p_type == PT_INTERP && ph.p_offset < img.size())
			linkage.interpreter = img.c_str() + ph.p_offset;
	}
	for (size_t i = 0; i < eh.e_shnum; ++i) {
		Elf64_Shdr dyn;
		entry(dyn, eh.e_shoff, i);
		if (dyn.sh_type != SHT_DYNAMIC)
			continue;
		Elf64_Shdr str;
		entry(str, eh.e_shoff, dyn.sh_link);
		for (size_t k = 0; k < dyn.sh_size / sizeof(Elf64_Dyn); ++k) {
			Elf64_Dyn d;
			entry(d, dyn.sh_offset, k);
			if (d.d_tag == DT_NULL)
				break;
			if (d.d_tag == DT_NEEDED && str.sh_offset + d.d_un.d_val < img.size())
				linkage.needed.insert(img.c_str() + str.sh_offset + d.d_un.d_val);
		}
	}
	return linkage;
}

TEST(Linkage, WhatEachToolNeedsAtStart)
{
	struct Case {
		const char *tool;
		std::string path;
		std::set<std::string> needed;  // in the default build
	};
	const Case cases[] = {
		{ "bdquery", bdquery_path(), { "libdbus-1.so.3", "libc.so.6" } },
		{ "busear", busear_path(), { "libc.so.6" } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.tool);
		Linkage got = read_linkage(c.path);
		EXPECT_TRUE(got.position_independent);
#ifdef TOOLS_STATIC
		EXPECT_EQ(got.interpreter, "");
		EXPECT_EQ(got.needed, std::set<std::string>{});
#else
		EXPECT_NE(got.interpreter, "");
		std::set<std::string> want = c.needed;
#ifdef TOOLS_SANITIZED
		// The sanitizer build adds its run-time libraries, and only those.
		want.insert({ "libasan.so.8", "libubsan.so.1" });
#endif
		EXPECT_EQ(got.needed, want);
#endif
	}
}

}  // namespace
