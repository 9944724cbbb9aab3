// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// busear: command-line front end of the signal listener. Any option found
// first on the command line, known or not, prints the usage text; nothing
// else is done.

#include <getopt.h>
#include <stdio.h>

static void print_help(void)
{
	puts("Client used to listen for signals\n"
	     "Usage:\n"
	     "\tbusear <option>\n"
	     "\t--help  -h                          Display all available commands\n"
	     "Usage sample:");
}

int main(int argc, char **argv)
{
	static const struct option long_options[] = {
		{ "help", 0, NULL, 'h' },
		{ NULL, 0, NULL, 0 }
	};

	// Only the first option is looked at; the rest of the line is left
	// unparsed, so it draws no diagnostic.
	if (getopt_long(argc, argv, "hdclipr:", long_options, NULL) == -1)
		return 0;

	print_help();
	return 0;
}
