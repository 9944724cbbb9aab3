// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// What bdquery prints, and what the simulated daemon logs for its calls,
// as the tests expect them.
#pragma once

#include "records.h"

#include <string>

inline const std::string bdquery_usage =
	"Client used to send D-BUS messages to the hcid\n"
	"\tbdquery <option> <command>\n"
	"Options:\n"
	"\t--help  -h                          Display all available commands\n"
	"\t-i dev                              HCI device. eg: hci0, hci1\n"
	"Commands:\n"
	"\tname  <bdaddr>                      Show the remote device name\n"
	"\tcon                                 Show active connections\n";

inline std::string object_path(const std::string &dev)
{
	return "/org/bluez/Manager/" + dev + "/Controller";
}

inline std::string device_line(const std::string &dev)
{
	return "Using device: " + dev + "\n";
}

inline std::string name_request(const std::string &dev, const std::string &addr)
{
	return object_path(dev) + ",org.bluez.Manager,RemoteName, " + addr + "\n";
}

inline std::string con_request(const std::string &dev)
{
	return object_path(dev) + ",org.bluez.Manager,Connections\n";
}

// The daemon's log line of a call; strings are logged quoted, with control
// bytes escaped, so logged_addr is the address in that form.
inline std::string name_call(const std::string &dev, const std::string &logged_addr)
{
	return object_path(dev) + "\torg.bluez.Manager\tRemoteName\ts\t\"" + logged_addr + "\"";
}

inline std::string con_call(const std::string &dev)
{
	return object_path(dev) + "\torg.bluez.Manager\tConnections\t\t";
}

// The refusal of a reply whose signature the command does not read.
inline std::string name_signature_refused(const std::string &sig)
{
	return "bdquery: name: unexpected reply signature \"" + sig + "\" (expected \"s\")\n";
}

inline std::string con_signature_refused(const std::string &sig)
{
	return "bdquery: con: unexpected reply signature \"" + sig + "\" (expected \"" + connections_signature + "\")\n";
}
