// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// A program with one deliberate fault of the kind named by its argument,
// so that the suite can show that the checker it runs the tools under
// (valgrind through TOOL_WRAPPER, or the sanitizers) reports such faults.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char *volatile kept;

// The only pointer to the block is overwritten: a definite leak.
__attribute__((noinline)) static void leak(void)
{
	kept = (char *)malloc(64);
	kept[0] = 1;
	kept = NULL;
}

int main(int argc, char **argv)
{
	char *volatile p;
	volatile char c;
	volatile int shift;

	if (argc != 2)
		return 2;
	p = (char *)malloc(8);
	p[0] = 0;
	if (strcmp(argv[1], "none") == 0) {
		free(p);
		return 0;
	}
	if (strcmp(argv[1], "leak") == 0) {
		free(p);
		leak();
		puts("");
		return 0;
	}
	if (strcmp(argv[1], "overflow") == 0) {
		c = p[8];
		free(p);
		return 0;
	}
	if (strcmp(argv[1], "use-after-free") == 0) {
		free(p);
		c = p[0];
		return 0;
	}
	if (strcmp(argv[1], "shift") == 0) {
		free(p);
		shift = 32 + argc - 2;
		c = (char)(1 << shift);
		return 0;
	}
	(void)c;
	free(p);
	return 2;
}
