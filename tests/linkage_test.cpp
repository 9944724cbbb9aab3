// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// What the built tools ask of the dynamic loader, read from their ELF
// headers, of whichever class and byte order they are: in the default
// build bdquery needs the shared libdbus and libbluetooth, busear neither,
// both the C library and, on some architectures, the loader, and nothing
// else; the static build needs no program interpreter and no shared
// library at all. Both are position-independent, so that their addresses
// are randomised.

#include "harness.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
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

// The fields of one ELF class, as read from an image in the byte order
// it was written in, whatever this machine's.
template <class Ehdr, class Phdr, class Shdr, class Dyn>
Linkage read_linkage_of_class(const std::string &img, bool swapped)
{
	auto field = [swapped](auto v) {
		if (swapped) {
			unsigned char *bytes = reinterpret_cast<unsigned char *>(&v);
			std::reverse(bytes, bytes + sizeof v);
		}
		return v;
	};
	// Copies a table entry out of the image; zeros when it lies outside.
	auto entry = [&](auto &out, size_t table, size_t i) {
		memset(&out, 0, sizeof out);
		size_t off = table + i * sizeof out;
		if (off + sizeof out <= img.size())
			memcpy(&out, img.data() + off, sizeof out);
	};
	Linkage linkage;
	Ehdr eh;
	entry(eh, 0, 0);
	linkage.position_independent = field(eh.e_type) == ET_DYN;
	for (size_t i = 0; i < field(eh.e_phnum); ++i) {
		Phdr ph;
		entry(ph, field(eh.e_phoff), i);
		if (field(ph.p_type) == PT_INTERP && field(ph.p_offset) < img.size())
			linkage.interpreter = img.c_str() + field(ph.p_offset);
	}
	for (size_t i = 0; i < field(eh.e_shnum); ++i) {
		Shdr dyn;
		entry(dyn, field(eh.e_shoff), i);
		if (field(dyn.sh_type) != SHT_DYNAMIC)
			continue;
		Shdr str;
		entry(str, field(eh.e_shoff), field(dyn.sh_link));
		size_t strings = field(str.sh_offset);
		for (size_t k = 0; k < field(dyn.sh_size) / sizeof(Dyn); ++k) {
			Dyn d;
			entry(d, field(dyn.sh_offset), k);
			if (field(d.d_tag) == DT_NULL)
				break;
			if (field(d.d_tag) == DT_NEEDED && strings + field(d.d_un.d_val) < img.size())
				linkage.needed.insert(img.c_str() + strings + field(d.d_un.d_val));
		}
	}
	return linkage;
}

// Reads the linkage of an ELF file of either class and byte order (the
// tools of another architecture, say), or fails the test.
Linkage read_linkage(const std::string &path)
{
	const std::string img = read_file(path);
	if (img.size() < EI_NIDENT || memcmp(img.data(), ELFMAG, SELFMAG) != 0) {
		ADD_FAILURE() << path << " is not an ELF file";
		return {};
	}
	const uint16_t probe = 1;
	const unsigned char here = *reinterpret_cast<const unsigned char *>(&probe) == 1 ? ELFDATA2LSB : ELFDATA2MSB;
	const unsigned char order = img[EI_DATA];
	if (order != ELFDATA2LSB && order != ELFDATA2MSB) {
		ADD_FAILURE() << path << " has no known byte order: " << int(order);
		return {};
	}
	switch (img[EI_CLASS]) {
	case ELFCLASS32:
		return read_linkage_of_class<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Dyn>(img, order != here);
	case ELFCLASS64:
		return read_linkage_of_class<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Dyn>(img, order != here);
	}
	ADD_FAILURE() << path << " has no known ELF class: " << int(img[EI_CLASS]);
	return {};
}

TEST(Linkage, WhatEachToolNeedsAtStart)
{
	struct Case {
		const char *tool;
		std::string path;
		std::set<std::string> needed;  // in the default build
	};
	const Case cases[] = {
		{ "bdquery", bdquery_path(), { "libdbus-1.so.3", "libbluetooth.so.3", "libc.so.6" } },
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
		// Where the loader provides symbols that a tool takes (the stack
		// guard on arm64), it is needed as well, under the name of the
		// interpreter's file.
		got.needed.erase(got.interpreter.substr(got.interpreter.rfind('/') + 1));
		std::set<std::string> want = c.needed;
#if defined(TOOLS_SANITIZED) && defined(__clang__)
		// Clang links its sanitizer run time into the program, and with it
		// the libraries that run time needs, and only those.
		want.insert({ "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1" });
#elif defined(TOOLS_SANITIZED)
		// GCC's sanitizer build adds its run-time libraries, and only those.
		want.insert({ "libasan.so.8", "libubsan.so.1" });
#endif
		EXPECT_EQ(got.needed, want);
#endif
	}
}

}  // namespace
