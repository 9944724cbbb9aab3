// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
/* floor: the least a client can do to ask the Bluetooth daemon one
 * question: one process, one bus connection, one call, and the answer
 * printed with nothing around it. The benchmark measures bdquery against it.
 *
 *   floor PATH Connections
 *   floor PATH RemoteName ADDRESS
 */
#include <stdio.h>
#include <string.h>

#include <dbus/dbus.h>

static void print_records(DBusMessageIter *iter)
{
	DBusMessageIter array, rec;
	dbus_uint16_t handle, state;
	const char *addr;
	unsigned char type, out;
	dbus_uint32_t lm;

	dbus_message_iter_recurse(iter, &array);
	while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
		dbus_message_iter_recurse(&array, &rec);
		dbus_message_iter_get_basic(&rec, &handle);
		dbus_message_iter_next(&rec);
		dbus_message_iter_get_basic(&rec, &addr);
		dbus_message_iter_next(&rec);
		dbus_message_iter_get_basic(&rec, &type);
		dbus_message_iter_next(&rec);
		dbus_message_iter_get_basic(&rec, &out);
		dbus_message_iter_next(&rec);
		dbus_message_iter_get_basic(&rec, &state);
		dbus_message_iter_next(&rec);
		dbus_message_iter_get_basic(&rec, &lm);
		printf("%u %s %u %u %u %#x\n", handle, addr, type, out, state, lm);
		dbus_message_iter_next(&array);
	}
}

int main(int argc, char **argv)
{
	DBusConnection *conn;
	DBusMessage *call, *reply;
	DBusMessageIter iter;
	DBusError err;
	const char *sig, *name;

	if (argc < 3 || (argc < 4 && strcmp(argv[2], "RemoteName") == 0) ||
	    !dbus_validate_path(argv[1], NULL) || !dbus_validate_member(argv[2], NULL) ||
	    (argc > 3 && !dbus_validate_utf8(argv[3], NULL))) {
		fprintf(stderr, "floor: usage: floor PATH Connections | floor PATH RemoteName ADDRESS\n");
		return 2;
	}

	dbus_error_init(&err);
	conn = dbus_bus_get(DBUS_BUS_SYSTEM, &err);
	if (dbus_error_is_set(&err)) {
		fprintf(stderr, "floor: %s\n", err.message);
		return 1;
	}
	call = dbus_message_new_method_call("org.bluez", argv[1], "org.bluez.Manager", argv[2]);
	if (!call || (argc > 3 && !dbus_message_append_args(call, DBUS_TYPE_STRING, &argv[3],
							    DBUS_TYPE_INVALID))) {
		fprintf(stderr, "floor: out of memory\n");
		return 1;
	}
	reply = dbus_connection_send_with_reply_and_block(conn, call, -1, &err);
	if (dbus_error_is_set(&err)) {
		fprintf(stderr, "floor: %s: %s\n", err.name, err.message);
		return 1;
	}

	sig = dbus_message_get_signature(reply);
	dbus_message_iter_init(reply, &iter);
	if (strcmp(sig, "s") == 0) {
		dbus_message_iter_get_basic(&iter, &name);
		puts(name);
	} else if (strncmp(sig, "a(qsyyqu", 8) == 0) {
		/* The six fields it prints; any after them are not read. */
		print_records(&iter);
	} else {
		fprintf(stderr, "floor: unexpected reply signature \"%s\"\n", sig);
		return 1;
	}
	/* Released as bdquery releases them, so that a leak checker finds none. */
	dbus_message_unref(call);
	dbus_message_unref(reply);
	return fflush(stdout) == 0 ? 0 : 1;
}
