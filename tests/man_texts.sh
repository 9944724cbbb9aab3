#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The rendered manual pages show the tools' own texts as the tools print
# them, so that a word that mdoc takes for a macro and swallows fails.
# Blanks, tabs and line breaks count as one blank. And the device-name
# limit that bdquery(1) states is the one the tool keeps.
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

# The device-name limit that bdquery(1) states, each time it states it, is
# the tool's: a name of that many characters is taken, one more refused
# with nothing on standard output.
limits=$(render bdquery.1 | grep -oE 'device name (may have at most|longer than) [0-9]+ characters' | grep -oE '[0-9]+')
[ "$(wc -w <<<"$limits")" -ge 2 ] || { echo "FAIL: bdquery.1 states the device-name limit fewer than twice"; failures=$((failures + 1)); }
for limit in $limits; do
	count=$((count + 1))
	name=$(printf "%${limit}s" "" | tr ' ' a)
	taken=$("$bdquery" -i "$name" con 2>&1)
	refused_out=$("$bdquery" -i "${name}a" con 2>/dev/null)
	refused_err=$("$bdquery" -i "${name}a" con 2>&1 >/dev/null)
	if [[ $taken != "Using device: $name"$'\n'* || -n $refused_out || $refused_err != "bdquery: "*"$limit characters" ]]; then
		printf 'FAIL: bdquery.1 states a limit of %s characters; bdquery took %s characters with [%s], %s with [%s%s]\n' \
			"$limit" "$limit" "$taken" "$((limit + 1))" "$refused_out" "$refused_err"
		failures=$((failures + 1))
	fi
done

echo "$count texts, $failures failed"
[ "$failures" -eq 0 ]
