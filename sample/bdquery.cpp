// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
// bdquery: ask the Bluetooth daemon on the system bus one question and
// print the answer as text lines.

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <dbus/dbus.h>
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#define BLUEZ_SERVICE "org.bluez"
#define MANAGER_PATH "/org/bluez/Manager"
#define MANAGER_INTERFACE "org.bluez.Manager"
#define CONTROLLER "Controller"
#define DEVICE_NAME_MAX 7

// hci_lmtostr writes its text into a buffer of this size without checking.
#define LM_TEXT_SIZE 50

static DBusConnection *conn;
// The library's message when init could not connect, for the user.
static char *bus_failure;
// Standard output is a terminal: text from the daemon is shown safely.
static int on_terminal;
// Standard output's buffer into a pipe or a file, 64 KiB, a pipe's usual
// capacity; static, as the last flush runs at exit.
static char stdout_buffer[1 << 16];

static void cmd_name(const char *dev, int argc, char **argv);
static void cmd_con(const char *dev, int argc, char **argv);

static const struct {
	const char *cmd;
	void (*func)(const char *dev, int argc, char **argv);
	const char *doc;
} command[] = {
	{ "name", cmd_name, "get the remote name" },
	{ "con", cmd_con, "Display active connections" },
	{ NULL, NULL, NULL }
};

static const struct option main_options[] = {
	{ "help", 0, NULL, 'h' },
	{ "device", 1, NULL, 'i' },
	{ NULL, 0, NULL, 0 }
};

// Link-mode bits in the order hci_lmtostr names them.
static const struct {
	unsigned int bit;
	const char *str;
} link_mode_names[] = {
	{ HCI_LM_ACCEPT, "ACCEPT" },
	{ HCI_LM_MASTER, "CENTRAL" },
	{ HCI_LM_AUTH, "AUTH" },
	{ HCI_LM_ENCRYPT, "ENCRYPT" },
	{ HCI_LM_TRUSTED, "TRUSTED" },
	{ HCI_LM_RELIABLE, "RELIABLE" },
	{ HCI_LM_SECURE, "SECURE" },
	{ 0, NULL }
};

static void print_help(void)
{
	puts("Client used to send D-BUS messages to the hcid\n"
	     "\tbdquery <option> <command>\n"
	     "Options:\n"
	     "\t--help  -h                          Display all available commands\n"
	     "\t-i dev                              HCI device. eg: hci0, hci1\n"
	     "Commands:\n"
	     "\tname  <bdaddr>                      Show the remote device name\n"
	     "\tcon                                 Show active connections");
}

// One line on standard error, "bdquery: " and the text. What is pending on
// standard output goes out first, so that both streams into one pipe keep
// the order in which the lines were made.
static void print_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void print_failure(const char *format, ...)
{
	va_list args;

	fflush(stdout);
	fputs("bdquery: ", stderr);
	va_start(args, format);
	vfprintf(stderr, format, args);
	va_end(args);
}

// Runs at every exit: output that could not be written is a failure.
// A reader that closed the pipe early wanted no more, so that ends quietly
// with the status the run already has: a failed run stays failed.
static void check_stdout(void)
{
	if (fflush(stdout) == 0 && !ferror(stdout))
		return;
	if (errno == EPIPE)
		return;
	fprintf(stderr, "bdquery: write error on standard output: %s\n", strerror(errno));
	_exit(1);
}

// A closed standard stream gets /dev/null opened read-only in its place:
// the bus socket must never take its number (output would go into the
// bus), and writes to it fail, so check_stdout reports them.
static void hold_standard_fds(void)
{
	int fd;

	for (fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) < 0)
			break;
}

int init(void)
{
	DBusError error;

	memset(&error, 0, sizeof(error));
	dbus_error_init(&error);
	conn = dbus_bus_get(DBUS_BUS_SYSTEM, &error);
	if (!dbus_error_is_set(&error))
		return 0;

	syslog(LOG_ERR, "Get BUS error:(%s,%s)\n", error.name, error.message);
	bus_failure = strdup(error.message);
	dbus_error_free(&error);
	return -1;
}

// Text from the daemon. Into a pipe or a file it goes out exactly as
// received, as scripts expect it. On a terminal each control character is
// written as '?', C0 (0x00-0x1F), DEL and C1 (U+0080-U+009F, two bytes in
// UTF-8), so that a remote device cannot drive the user's terminal with
// its name.
static void put_reply_text(const char *text)
{
	const unsigned char *p;

	if (!on_terminal) {
		fputs(text, stdout);
		return;
	}
	for (p = (const unsigned char *)text; *p; p++) {
		if (*p < 0x20 || *p == 0x7f)
			putchar('?');
		else if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
			putchar('?');
			p++;
		} else
			putchar(*p);
	}
}

// The error line, "[DBUS] reply error:(NAME,MESSAGE)".
static void print_reply_error(const DBusError *error)
{
	fputs("[DBUS] reply error:(", stdout);
	put_reply_text(error->name);
	putchar(',');
	put_reply_text(error->message);
	fputs(")\n", stdout);
}

// The object path for dev, or a refusal on stderr when the bus would not
// take it (libdbus aborts on an invalid path). A slash inside dev would
// still give a valid path, but to another object than a device's.
static int build_path(char *path, size_t size, const char *dev)
{
	snprintf(path, size, "%s/%s/%s", MANAGER_PATH, dev, CONTROLLER);
	if (!strchr(dev, '/') && dbus_validate_path(path, NULL))
		return 0;
	print_failure("invalid device name (use ASCII letters, digits and underscores)\n");
	return -1;
}

static void cmd_name(const char *dev, int argc, char **argv)
{
	char path[64];
	DBusMessage *message = NULL;
	DBusMessage *reply = NULL;
	DBusError error;
	DBusMessageIter iter;
	const char *bdaddr;
	const char *name;

	memset(&error, 0, sizeof(error));

	if (argc < 2) {
		print_failure("name: missing <bdaddr>\n");
		goto failed;
	}
	bdaddr = argv[1];
	if (!dbus_validate_utf8(bdaddr, NULL)) {
		print_failure("name: <bdaddr> is not valid UTF-8\n");
		goto failed;
	}
	if (build_path(path, sizeof(path), dev) < 0)
		goto failed;

	message = dbus_message_new_method_call(BLUEZ_SERVICE, path, MANAGER_INTERFACE, "RemoteName");
	if (!message) {
		print_failure("out of memory\n");
		goto failed;
	}
	printf("%s,%s,%s, %s\n", path, MANAGER_INTERFACE, "RemoteName", bdaddr);

	dbus_message_iter_init_append(message, &iter);
	dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &bdaddr);

	dbus_error_init(&error);
	reply = dbus_connection_send_with_reply_and_block(conn, message, -1, &error);
	if (dbus_error_is_set(&error)) {
		print_reply_error(&error);
		dbus_error_free(&error);
		goto failed;
	}

	if (!dbus_message_iter_init(reply, &iter) ||
	    dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
		print_failure("name: unexpected reply signature \"%s\" (expected \"s\")\n",
			dbus_message_get_signature(reply));
		goto failed;
	}
	dbus_message_iter_get_basic(&iter, &name);
	fputs("name: ", stdout);
	put_reply_text(name);
	putchar('\n');

failed:
	if (message)
		dbus_message_unref(message);
	if (reply)
		dbus_message_unref(reply);
}

// Length of the text hci_lmtostr gives for lm, terminator excluded.
static size_t link_mode_text_length(unsigned int lm)
{
	size_t len = (lm & HCI_LM_MASTER) ? 0 : strlen("PERIPHERAL ");
	int i;

	for (i = 0; link_mode_names[i].str; i++)
		if (lm & link_mode_names[i].bit)
			len += strlen(link_mode_names[i].str) + 1;
	return len;
}

// The same text as hci_lmtostr, built in buf, for values whose text would
// overrun the library's buffer.
static void link_mode_text(unsigned int lm, char *buf)
{
	int i;

	buf[0] = '\0';
	if (!(lm & HCI_LM_MASTER))
		strcat(buf, "PERIPHERAL ");
	for (i = 0; link_mode_names[i].str; i++)
		if (lm & link_mode_names[i].bit) {
			strcat(buf, link_mode_names[i].str);
			strcat(buf, " ");
		}
}

static void cmd_con(const char *dev, int argc, char **argv)
{
	char path[64];
	char lm_buf[128];
	DBusMessage *message = NULL;
	DBusMessage *reply = NULL;
	DBusError error;
	DBusMessageIter iter, array_iter_read, struct_iter_read;
	const char *signature;
	const char *pbdaddr;
	char *lm_str;
	dbus_uint16_t handle, state;
	unsigned char type, out;
	dbus_uint32_t link_mode;

	(void)argc;
	(void)argv;
	memset(&error, 0, sizeof(error));

	if (build_path(path, sizeof(path), dev) < 0)
		goto failed;

	message = dbus_message_new_method_call(BLUEZ_SERVICE, path, MANAGER_INTERFACE, "Connections");
	if (!message) {
		print_failure("out of memory\n");
		goto failed;
	}
	printf("%s,%s,%s\n", path, MANAGER_INTERFACE, "Connections");

	dbus_error_init(&error);
	reply = dbus_connection_send_with_reply_and_block(conn, message, -1, &error);
	if (dbus_error_is_set(&error)) {
		print_reply_error(&error);
		dbus_error_free(&error);
		goto failed;
	}

	// Every element of an array has one type, so one look at the
	// signature covers all records; fields past the sixth are not read.
	signature = dbus_message_get_signature(reply);
	if (strncmp(signature, "a(qsyyqu", 8) != 0) {
		print_failure("con: unexpected reply signature \"%s\" (expected \"a(qsyyqu)\")\n",
			signature);
		goto failed;
	}

	dbus_message_iter_init(reply, &iter);
	dbus_message_iter_recurse(&iter, &array_iter_read);
	while (dbus_message_iter_get_arg_type(&array_iter_read) == DBUS_TYPE_STRUCT) {
		dbus_message_iter_recurse(&array_iter_read, &struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &handle);
		dbus_message_iter_next(&struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &pbdaddr);
		dbus_message_iter_next(&struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &type);
		dbus_message_iter_next(&struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &out);
		dbus_message_iter_next(&struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &state);
		dbus_message_iter_next(&struct_iter_read);
		dbus_message_iter_get_basic(&struct_iter_read, &link_mode);

		lm_str = NULL;
		if (link_mode_text_length(link_mode) < LM_TEXT_SIZE) {
			lm_str = hci_lmtostr(link_mode);
			if (!lm_str) {
				print_failure("out of memory\n");
				goto failed;
			}
		} else
			link_mode_text(link_mode, lm_buf);
		// Long listings go into pipes: one printf per record there.
		if (on_terminal) {
			printf("\t%s %s ", out ? "<" : ">", type == ACL_LINK ? "ACL" : "SCO");
			put_reply_text(pbdaddr);
			printf(" handle %d state %d lm %s\n", handle, state, lm_str ? lm_str : lm_buf);
		} else
			printf("\t%s %s %s handle %d state %d lm %s\n", out ? "<" : ">",
			       type == ACL_LINK ? "ACL" : "SCO", pbdaddr, handle, state,
			       lm_str ? lm_str : lm_buf);
		bt_free(lm_str);
		if (ferror(stdout))
			goto failed;
		dbus_message_iter_next(&array_iter_read);
	}

failed:
	if (message)
		dbus_message_unref(message);
	if (reply)
		dbus_message_unref(reply);
}

int main(int argc, char *argv[])
{
	char dev[DEVICE_NAME_MAX + 1];
	int connected, opt, i;

	hold_standard_fds();
	// Long listings into a pipe or file go out in few large writes: the
	// C library takes the size only together with a buffer of our own.
	on_terminal = isatty(STDOUT_FILENO);
	if (!on_terminal)
		setvbuf(stdout, stdout_buffer, _IOFBF, sizeof(stdout_buffer));
	// A reader that went away shows as EPIPE to check_stdout.
	signal(SIGPIPE, SIG_IGN);
	atexit(check_stdout);
	strcpy(dev, "default");
	connected = init() == 0;

	while ((opt = getopt_long(argc, argv, "+i:h", main_options, NULL)) != -1) {
		switch (opt) {
		case 'i':
			if (strlen(optarg) > DEVICE_NAME_MAX) {
				print_failure("device name longer than %d characters\n", DEVICE_NAME_MAX);
				exit(0);
			}
			printf("Using device: %s\n", optarg);
			// The next option may draw the C library's message on
			// standard error: the device line goes out before it.
			fflush(stdout);
			strcpy(dev, optarg);
			break;
		default:
			print_help();
			exit(0);
		}
	}

	argc -= optind;
	argv += optind;
	if (argc < 1) {
		print_help();
		exit(0);
	}

	for (i = 0; command[i].cmd; i++) {
		if (strncmp(command[i].cmd, argv[0], 3) != 0)
			continue;
		if (!connected) {
			print_failure("no connection to the system bus: %s\n",
				      bus_failure ? bus_failure : "out of memory");
			return 1;
		}
		command[i].func(dev, argc, argv);
		break;
	}
	return 0;
}
