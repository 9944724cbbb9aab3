// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// Runs the fuzz target once on each file named, as libFuzzer does with a
// file: a plain build checks the seeds and the reproducers this way.
//
//   fixture_replay FILE...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: fixture_replay FILE...\n");
		return 2;
	}
	for (int i = 1; i < argc; i++) {
		std::ifstream in(argv[i], std::ios::binary);
		std::ostringstream text;
		text << in.rdbuf();
		if (!in) {
			fprintf(stderr, "fixture_replay: cannot read %s\n", argv[i]);
			return 2;
		}
		std::string bytes = text.str();
		LLVMFuzzerTestOneInput((const uint8_t *)bytes.data(), bytes.size());
		printf("%s: as it should be\n", argv[i]);
	}
	return 0;
}
