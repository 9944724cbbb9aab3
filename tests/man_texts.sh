#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The rendered manual pages show the tools' own texts as the tools print
# them, so that a word that mdoc takes for a macro and swallows fails.
# Blanks, tabs and line breaks count as one blank.
#
#   man_texts.sh DOC_DIR BDQUERY BUSEAR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
doc=${1:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR}
bdquery=${2:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR}
busear=${3:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR}
tmp=$(temp_dir man-texts)
trap 'rm -rf "$tmp"' EXIT
failures=0 count=0

squeeze() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }
# mandoc marks bold and underlined text by overstriking with backspaces.
render() { mandoc -T ascii "$doc/$1" | sed "s/.\x08//g" | squeeze; }

# shows PAGE TEXT: the rendered PAGE holds TEXT.
shows()
{
	local page=$1 text
	text=$(printf '%s' "$2" | squeeze)
	count=$((count + 1))
	if [ -z "$text" ]; then
		echo "FAIL: $page: the tool printed nothing to look for"
		failures=$((failures + 1))
	elif [[ $(render "$page") != *"$text"* ]]; then
		printf 'FAIL: %s does not show [%s]\n' "$page" "$text"
		failures=$((failures + 1))
	fi
}

# The tools never reach a real bus here: the socket is one that does not
# exist, in the place of the library's default.
socket=$tmp/run/dbus/system_bus_socket
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket

shows bdquery.1 "$("$bdquery" -h | head -n 1)"
shows bdquery.1 "$("$bdquery" -i hci0 | head -n 1 | sed 's/hci0$/dev/')"
no_bus=$("$bdquery" con 2>&1 >/dev/null)
# The line with the library's message in its place, and that message as
# it reads for the default socket.
shows bdquery.1 "${no_bus%%: Failed*}: MESSAGE"
shows bdquery.1 "$(printf '%s' "${no_bus#*system bus: }" | sed "s|$tmp||")"
shows busear.1 "$("$busear" -h)"

echo "$count texts, $failures failed"
[ "$failures" -eq 0 ]
