# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# Included by the checks of the suite itself: the tests that ctest knows of
# in BUILD_DIR, as the JSON array `tests` and their number `count`. Fails
# when ctest fails or lists no test.
execute_process(COMMAND ${CTEST} --show-only=json-v1 WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE json RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "FAIL: ctest --show-only=json-v1 ended with status ${status}")
endif()
string(JSON tests GET "${json}" tests)
string(JSON count LENGTH "${tests}")
if(count EQUAL 0)
  message(FATAL_ERROR "FAIL: ctest lists no tests")
endif()
