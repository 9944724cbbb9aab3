// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// The two socket-activation functions of libsystemd that libdbus's static
// archive refers to, for the static build (Debian ships no static
// libsystemd). libdbus calls them only for a "systemd:" listen address,
// which a bus daemon uses to take the sockets its service manager opened;
// a client connects and never listens, so bdquery never reaches them.
// They answer as libsystemd does when no socket was passed.

extern "C" {

// The number of sockets passed: none.
int sd_listen_fds(int /* unset_environment */)
{
	return 0;
}

// Whether fd is a socket of the given kind: no.
int sd_is_socket(int /* fd */, int /* family */, int /* type */, int /* listening */)
{
	return 0;
}

}
