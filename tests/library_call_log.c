/* SPDX-License-Identifier: GPL-2.0-or-later
 * Copyright 2026 The bdquery developers
 *
 * Preloaded into bdquery by bdquery_library_calls_test: writes one line
 * into the file named by CALL_LOG for each of these calls that bdquery
 * itself makes:
 * - its blocking call: "timeout T" with the timeout it passes, then "call
 *   answered" or "call failed" when the call returns;
 * - dbus_message_unref: "unref sent" for the message it sent, "unref reply"
 *   for the reply it got, "unref other" for anything else;
 * - syslog: "syslog PRIORITY TEXT", the text as formatted with each
 *   newline written as \n; bdquery's go to this file instead of the
 *   system log;
 * - with COUNT_WRITES set, at exit, "writes N": the write system calls
 *   of the whole run, standard output flushed, less those of this
 *   library. The C library's own calls cannot be interposed, so the
 *   kernel's count (/proc/self/io) is taken; "writes unknown" where it
 *   has none.
 * Calls made inside the libraries (libdbus's own hello on connecting, its
 * own releases) are not the program's and are not written. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <dbus/dbus.h>

static DBusMessage *sent, *reply;
/* The write system calls of this library, left out of the count. */
static long own_writes;

static void log_line(const char *line)
{
	const char *path = getenv("CALL_LOG");
	int fd;

	if (!path)
		return;
	fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	own_writes += 2;
	if (write(fd, line, strlen(line)) < 0 || write(fd, "\n", 1) < 0) {
		/* The test finds the line missing. */
	}
	close(fd);
}

/* The process's write system calls so far, -1 where the kernel does not
 * say. */
static long write_calls(void)
{
	FILE *io = fopen("/proc/self/io", "r");
	char line[64];
	long n = -1;

	if (!io)
		return -1;
	while (n < 0 && fgets(line, sizeof(line), io))
		if (sscanf(line, "syscw: %ld", &n) != 1)
			n = -1;
	fclose(io);
	return n;
}

static long writes_at_start;

__attribute__((constructor)) static void count_writes_from_here(void)
{
	writes_at_start = write_calls();
}

/* Runs after the program's own exit handlers. */
__attribute__((destructor)) static void log_write_count(void)
{
	long now;
	char line[48];

	if (!getenv("COUNT_WRITES"))
		return;
	fflush(stdout);
	now = write_calls();
	if (now < 0 || writes_at_start < 0)
		snprintf(line, sizeof(line), "writes unknown");
	else
		snprintf(line, sizeof(line), "writes %ld", now - writes_at_start - own_writes);
	log_line(line);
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
	char line[32];

	if (!in_main_program(__builtin_return_address(0)))
		return next(connection, message, timeout_milliseconds, error);
	snprintf(line, sizeof(line), "timeout %d", timeout_milliseconds);
	log_line(line);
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

/* "syslog ", the priority, a blank, the text with \n for each newline. */
static void log_syslog(int priority, const char *format, va_list args)
{
	char *text, *line, *out;
	const char *p;

	if (vasprintf(&text, format, args) < 0)
		return;
	line = malloc(strlen(text) * 2 + 32);
	if (line) {
		out = line + sprintf(line, "syslog %d ", priority);
		for (p = text; *p; p++) {
			if (*p == '\n') {
				*out++ = '\\';
				*out++ = 'n';
			} else
				*out++ = *p;
		}
		*out = '\0';
		log_line(line);
	}
	free(line);
	free(text);
}

static void syslog_from(const void *caller, int priority, const char *format, va_list args)
{
	if (in_main_program(caller))
		log_syslog(priority, format, args);
	else
		vsyslog(priority, format, args);
}

void syslog(int priority, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	syslog_from(__builtin_return_address(0), priority, format, args);
	va_end(args);
}

/* What syslog becomes in a program built with _FORTIFY_SOURCE. */
void __syslog_chk(int priority, int flag, const char *format, ...)
{
	va_list args;

	(void)flag;
	va_start(args, format);
	syslog_from(__builtin_return_address(0), priority, format, args);
	va_end(args);
}
