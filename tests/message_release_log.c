// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
/* Preloaded into bdquery by bdquery_release_test: writes one line into the
 * file named by RELEASE_LOG when bdquery's blocking call returns ("call
 * answered" or "call failed"), and one for every dbus_message_unref that
 * bdquery makes: "unref sent" for the message it sent, "unref reply" for
 * the reply it got, "unref other" for anything else. Calls made inside
 * libdbus (its own hello on connecting, its own releases) are not the
 * program's and are not written. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <dbus/dbus.h>

static DBusMessage *sent, *reply;

static void log_line(const char *line)
{
	const char *path = getenv("RELEASE_LOG");
	int fd;

	if (!path)
		return;
	fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	if (write(fd, line, strlen(line)) < 0 || write(fd, "\n", 1) < 0) {
		/* The test finds the line missing. */
	}
	close(fd);
}

struct address_query {
	uintptr_t address;
	int found;
};

/* The loader lists the main program first: only that one is looked at. */
static int in_first_object(struct dl_phdr_info *info, size_t size, void *data)
{
	struct address_query *q = data;
	int i;

	(void)size;
	for (i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
		uintptr_t start = info->dlpi_addr + ph->p_vaddr;

		if (ph->p_type == PT_LOAD && q->address >= start && q->address < start + ph->p_memsz)
			q->found = 1;
	}
	return 1;
}

static int in_main_program(const void *address)
{
	struct address_query q = { (uintptr_t)address, 0 };

	dl_iterate_phdr(in_first_object, &q);
	return q.found;
}

DBusMessage *dbus_connection_send_with_reply_and_block(DBusConnection *connection, DBusMessage *message,
						       int timeout_milliseconds, DBusError *error)
{
	DBusMessage *(*next)(DBusConnection *, DBusMessage *, int, DBusError *) =
		(DBusMessage * (*)(DBusConnection *, DBusMessage *, int, DBusError *))
			dlsym(RTLD_NEXT, "dbus_connection_send_with_reply_and_block");

	if (!in_main_program(__builtin_return_address(0)))
		return next(connection, message, timeout_milliseconds, error);
	sent = message;
	reply = next(connection, message, timeout_milliseconds, error);
	log_line(reply ? "call answered" : "call failed");
	return reply;
}

void dbus_message_unref(DBusMessage *message)
{
	void (*next)(DBusMessage *) = (void (*)(DBusMessage *))dlsym(RTLD_NEXT, "dbus_message_unref");

	if (in_main_program(__builtin_return_address(0))) {
		if (message && message == sent)
			log_line("unref sent");
		else if (message && message == reply)
			log_line("unref reply");
		else
			log_line("unref other");
	}
	next(message);
}
