#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright 2026 The bdquery developers
# The rendered manual pages show the tools' own texts as the tools print
# them, so that a word that mdoc takes for a macro and swallows fails.
# Blanks, tabs and line breaks count as one blank. And bdquery(1) shows
# the device-name limit that the tool keeps.
#
# hcid-sim(1) gives the largest numbers that hcid-sim takes, as its
# refusals of the next ones state them.
#
#   man_texts.sh DOC_DIR BDQUERY BUSEAR HCID_SIM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
doc=${1:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR HCID_SIM}
bdquery=${2:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR HCID_SIM}
busear=${3:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR HCID_SIM}
hcid_sim=${4:?usage: man_texts.sh DOC_DIR BDQUERY BUSEAR HCID_SIM}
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

# The device-name limit, found by trying names of growing length: a name
# of that many characters is taken, one more refused with nothing on
# standard output and a message that gives the limit; bdquery(1) says
# "N characters" of it.
takes() { [[ $("$bdquery" -i "$(printf "%${1}s" "" | tr ' ' a)" con 2>&1) == "Using device: "*$'\n'* ]]; }
low=1 high=2
while takes "$high" && [ "$high" -lt 65536 ]; do
	low=$high high=$((high * 2))
done
while [ $((high - low)) -gt 1 ]; do
	mid=$(((low + high) / 2))
	if takes "$mid"; then low=$mid; else high=$mid; fi
done
limit=$low
count=$((count + 1))
name=$(printf "%$((limit + 1))s" "" | tr ' ' a)
refused_out=$("$bdquery" -i "$name" con 2>/dev/null)
refused_err=$("$bdquery" -i "$name" con 2>&1 >/dev/null)
if ! takes 1 || [ -n "$refused_out" ] || [[ $refused_err != "bdquery: "*"$limit characters" ]]; then
	printf 'FAIL: bdquery takes device names of at most %s characters; one more gave [%s%s]\n' \
		"$limit" "$refused_out" "$refused_err"
	failures=$((failures + 1))
elif [[ " $(render bdquery.1) " != *" $limit characters"* ]]; then
	echo "FAIL: bdquery takes device names of at most $limit characters; bdquery.1 does not say \"$limit characters\""
	failures=$((failures + 1))
fi

# hcid-sim's bounds: the records of a reply, a delay's milliseconds, the
# delays of a rule; each refusal names the bound, which hcid-sim(1) shows.
many_delays=$(for _ in $(seq 1000); do printf 'delay 1 '; done)
for action in 'records 999999999' 'delay 999999999 records 1' "${many_delays}records 1"; do
	count=$((count + 1))
	said=$("$hcid_sim" --print "$action" 2>&1 >/dev/null)
	bound=$(grep -oE '(from 0 to|more than) [0-9]+' <<<"$said" | grep -oE '[0-9]+$')
	if [ -z "$bound" ]; then
		echo "FAIL: hcid-sim --print '${action:0:30}...' named no bound: [$said]"
		failures=$((failures + 1))
	elif [[ " $(render hcid-sim.1) " != *[!0-9]"$bound"[!0-9]* ]]; then
		echo "FAIL: hcid-sim takes at most $bound ([$said]); hcid-sim.1 does not show that number"
		failures=$((failures + 1))
	fi
done

echo "$count texts, $failures failed"
[ "$failures" -eq 0 ]
