// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright 2026 The bdquery developers
//
// The cases that need a mount namespace with private mounts leave nothing
// in TMPDIR. Where the system cannot give one, they skip, each with a reason
// that names the failed step and its errno; their other cases still run.
// Three such systems are made here for the suite's own programs: a plain
// chroot whose / is not a mount point, as a package builder makes one (no
// /etc/hosts in it either); root without CAP_SYS_ADMIN, as in a container;
// and one whose policy denies mount().

#include "harness.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

enum class Kind { here, plain_chroot, no_cap_sys_admin, mount_denied, file_system_mount_denied };

struct System {
	const char *name;
	Kind kind;
	// What every skip's reason ends with; none: every case passes.
	const char *cause;
};

const System systems[] = {
	{ "here", Kind::here, nullptr },
	{ "plain_chroot", Kind::plain_chroot,
	  "but making / private failed: Invalid argument (/ is not a mount point, as in a plain chroot)" },
	{ "no_cap_sys_admin", Kind::no_cap_sys_admin, "but unshare(CLONE_NEWNS) failed: Operation not permitted" },
	{ "mount_denied", Kind::mount_denied, "but making / private failed: Permission denied" },
	// The mounts can be made private, so the cases run; a later mount
	// fails them, with its reason, and they still leave nothing.
	{ "file_system_mount_denied", Kind::file_system_mount_denied, nullptr },
};

struct Program {
	const char *name;
	const char *path;
	const char *filter;  // the cases that need the namespace
	// What each case's failure says where mounting a file system is
	// denied; none: not run there (namespace_cases()).
	const char *denied;
};

const Program programs[] = {
	{ "nobus", NOBUS_TEST_PATH, "*", "log capture failed: mounting /dev: Permission denied" },
	{ "system_bus", SYSTEM_BUS_TEST_PATH, "*", "system bus session failed: mounting /run: Permission denied" },
	{ "transport", TRANSPORT_TEST_PATH, "Transport.TcpWithCookieAnswersAsAUnixSocket", nullptr },
};

// What the chroot holds of the system: these directories of /, bound in,
// and the symbolic links among them as links (a merged /usr). /proc too, as
// a package builder mounts it: a sanitized program reads its own maps.
bool brought_in(const std::string &name)
{
	return name == "usr" || name == "etc" || name == "dev" || name == "proc" || name == "bin" ||
	       name == "sbin" || name.rfind("lib", 0) == 0;
}

void PrintTo(const System &s, std::ostream *os)
{
	*os << s.name;
}

void PrintTo(const Program &p, std::ostream *os)
{
	*os << p.name;
}

// Runs argv as run() does, from a child that first calls setup (which may
// fail()): what setup changes of the process stays with the child.
RunResult run_in_child(const std::function<void()> &setup, const std::vector<std::string> &argv,
		       const RunOptions &options)
{
	TempDir out("namespace-skip-out");
	pid_t pid = fork();
	if (pid < 0)
		fail(std::string("fork: ") + strerror(errno));
	if (pid == 0) {
		try {
			setup();
			write_result(out.path() + "/run", run(argv[0], { argv.begin() + 1, argv.end() }, options));
		} catch (const std::exception &e) {
			write_file(out.path() + "/failure", e.what());
			_exit(1);
		}
		_exit(0);
	}
	auto [wstatus, killed] = wait_within(pid, 60000);
	std::string failure = read_file(out.path() + "/failure");
	if (killed || !failure.empty() || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
		fail("the child that runs " + argv[0] + " failed: " + (failure.empty() ? "no reason given" : failure));
	return read_result(out.path() + "/run");
}

// Denies mount() to this process and its children with EACCES, as a
// security module's policy may where unsharing the mounts is allowed: every
// mount, or with file_systems_only those without flags (a new file system;
// changing propagation, a bind or a proc with its flags still pass).
void deny_mounts(bool file_systems_only)
{
	// The low half of the 64-bit flags argument.
	const unsigned flags_low = offsetof(struct seccomp_data, args[3]) +
				   (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
	struct sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mount, 0, 3),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_low),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, (unsigned char)(file_systems_only ? 1 : 0)),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog program = { (unsigned short)(sizeof(filter) / sizeof(filter[0])), filter };
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) < 0)
		fail(std::string("installing the seccomp filter: ") + strerror(errno));
}

// A plain chroot in a new directory under TMPDIR: the system's programs and
// this build bound in, the chroot's own TMPDIR empty. The binds are made by
// a child in a mount namespace of its own, its mounts private, so they never
// exist outside it; removing the directory rmdirs what they were bound on,
// which cannot remove anything bound there.
class PlainChroot {
public:
	PlainChroot() : root_(make_temp_dir("namespace-skip-root")) {}
	~PlainChroot()
	{
		std::error_code ec;
		fs::remove_all(root_ + tmp, ec);
		std::sort(made_.begin(), made_.end());
		for (auto p = made_.rbegin(); p != made_.rend(); p++)
			if (::remove((root_ + *p).c_str()) < 0 && errno != ENOENT)
				ADD_FAILURE() << "cannot remove " << root_ << *p << ": " << strerror(errno);
		if (rmdir(root_.c_str()) < 0)
			ADD_FAILURE() << "cannot remove " << root_ << ": " << strerror(errno);
	}
	PlainChroot(const PlainChroot &) = delete;
	PlainChroot &operator=(const PlainChroot &) = delete;

	// The chroot's TMPDIR, as a path inside it.
	static constexpr const char *tmp = "/chroot-tmp";
	std::string tmp_outside() const { return root_ + tmp; }

	// Runs argv in the chroot with its TMPDIR; the binds are made and
	// gone with the child that runs it.
	RunResult run_inside(const std::vector<std::string> &argv)
	{
		make(tmp, false);
		std::vector<std::pair<std::string, std::string>> binds;  // from, to
		for (const auto &entry : fs::directory_iterator("/")) {
			std::string name = entry.path().filename().string();
			if (!brought_in(name))
				continue;
			if (entry.is_symlink())
				make_link("/" + name, fs::read_symlink(entry.path()));
			else if (entry.is_directory())
				binds.push_back({ "/" + name, make("/" + name, false) });
		}
		for (std::string dir : { std::string(PROJECT_SOURCE_DIR), std::string(PROJECT_BINARY_DIR) })
			binds.push_back({ dir, make(dir, true) });
		// No host names and no name server, as debootstrap leaves it.
		for (const char *file : { "/etc/hosts", "/etc/resolv.conf" })
			if (access(file, F_OK) == 0)
				binds.push_back({ "/dev/null", file });

		RunOptions options;
		options.env["TMPDIR"] = tmp;
		options.wrapper = { "chroot", root_ };
		auto bind = [&] {
			if (unshare(CLONE_NEWNS) < 0)
				fail(std::string("unshare: ") + strerror(errno));
			if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
				fail(std::string("making / private: ") + strerror(errno));
			for (const auto &[from, to] : binds)
				if (mount(from.c_str(), (root_ + to).c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
					fail("binding " + from + ": " + strerror(errno));
		};
		return run_in_child(bind, argv, options);
	}

private:
	// Makes the directory path inside the chroot, with its parents when
	// parents is set; each one made is removed again. Returns path.
	std::string make(const std::string &path, bool parents)
	{
		std::string at;
		for (const auto &part : fs::path(path).relative_path()) {
			at += "/" + part.string();
			if (mkdir((root_ + at).c_str(), 0755) == 0)
				made_.push_back(at);
			else if (errno != EEXIST || !parents)
				fail("mkdir " + root_ + at + ": " + strerror(errno));
		}
		return path;
	}
	void make_link(const std::string &path, const std::string &target)
	{
		if (symlink(target.c_str(), (root_ + path).c_str()) < 0)
			fail("symlink " + root_ + path + ": " + strerror(errno));
		made_.push_back(path);
	}

	std::string root_;
	std::vector<std::string> made_;  // inside the chroot
};

std::vector<std::string> entries(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &entry : fs::directory_iterator(dir))
		names.push_back(entry.path().filename().string());
	return names;
}

class NamespaceCases : public ::testing::TestWithParam<std::tuple<System, Program>> {};

TEST_P(NamespaceCases, EndAsTheSystemLetsThemWithTheCauseAndLeaveNothing)
{
	const auto &[system, program] = GetParam();
	std::vector<std::string> argv = { program.path, std::string("--gtest_filter=") + program.filter };
	RunResult r;
	std::vector<std::string> left;
	if (system.kind == Kind::plain_chroot) {
		// Making the chroot needs what it lacks.
		SKIP_UNLESS_PRIVATE_MOUNTS("a private mount namespace to bind the system into a chroot");
		PlainChroot chroot;
		r = chroot.run_inside(argv);
		left = entries(chroot.tmp_outside());
	} else {
		RunOptions options;
		if (system.kind == Kind::no_cap_sys_admin) {
			SKIP_UNLESS_ROOT("root without CAP_SYS_ADMIN");
			// Neither inherited nor in the bounding set: not in the
			// program's capabilities, although it runs as root.
			options.wrapper = { "setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin" };
		} else {
			// Where the mounts can be unshared, that they are.
			SKIP_UNLESS_PRIVATE_MOUNTS("a private mount namespace, as the cases do");
		}
		TempDir tmp("namespace-skip-tmp");
		options.env["TMPDIR"] = tmp.path();
		if (system.kind == Kind::mount_denied || system.kind == Kind::file_system_mount_denied) {
			bool file_systems_only = system.kind == Kind::file_system_mount_denied;
			r = run_in_child([&] { deny_mounts(file_systems_only); }, argv, options);
		} else
			r = run(argv[0], { argv.begin() + 1, argv.end() }, options);
		left = entries(tmp.path());
	}
	// The program's output, shown on a failure, with its skips renamed:
	// ctest takes a test whose output holds gtest's skip mark for skipped.
	RunResult shown = r;
	const std::string mark = std::string("[  ") + "SKIPPED ]";
	for (size_t at = shown.out.find(mark); at != std::string::npos; at = shown.out.find(mark, at))
		shown.out.replace(at, mark.size(), "[  skipped ]");
	SCOPED_TRACE(testing::Message() << shown);
	EXPECT_EQ(left, std::vector<std::string>{});

	// Every case that ran failed with the denied mount's reason; or
	// passed; or skipped with a reason of one line that ends in the cause.
	std::vector<std::string> lines = split_lines(r.out);
	auto starting = [&](const std::string &start) {
		return std::count_if(lines.begin(), lines.end(),
				     [&](const std::string &l) { return l.rfind(start, 0) == 0; });
	};
	long runs = starting("[ RUN      ] ");
	EXPECT_GT(runs, 0);
	if (system.kind == Kind::file_system_mount_denied && program.denied) {
		EXPECT_TRUE(exited(r, 1));
		EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
					[denied = program.denied](const std::string &l) {
						return l.find(denied) != std::string::npos;
					}),
			  runs);
		EXPECT_NE(r.out.find("[  FAILED  ] " + std::to_string(runs) + " test"), std::string::npos);
		return;
	}
	EXPECT_TRUE(exited(r, 0));
	if (!system.cause) {
		EXPECT_EQ(starting("[       OK ] "), runs);
		return;
	}
	long reasons = 0;
	const std::string end = std::string(", ") + system.cause;
	for (size_t i = 1; i < lines.size(); i++) {
		const std::string &l = lines[i];
		bool skipped = lines[i - 1].size() > 9 && lines[i - 1].substr(lines[i - 1].size() - 9) == ": Skipped";
		if (skipped && l.rfind("needs ", 0) == 0 && l.size() > end.size() &&
		    l.substr(l.size() - end.size()) == end)
			reasons++;
	}
	EXPECT_EQ(reasons, runs);
	// Each case's mark, and the summary's line and list; not written out
	// whole here, where a failure would show it to ctest.
	const std::string skip_mark = std::string("[  ") + "SKIPPED ] ";
	EXPECT_EQ(starting(skip_mark), 2 * runs + 1);
}

// Every system with every program, but a program that mounts no file
// system of its own where only such mounts are denied: the TCP case mounts
// its /etc overlay, so there it only fails as the other programs do.
std::vector<std::tuple<System, Program>> namespace_cases()
{
	std::vector<std::tuple<System, Program>> cases;
	for (const System &system : systems)
		for (const Program &program : programs)
			if (system.kind != Kind::file_system_mount_denied || program.denied)
				cases.emplace_back(system, program);
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Harness, NamespaceCases, testing::ValuesIn(namespace_cases()),
			 [](const testing::TestParamInfo<NamespaceCases::ParamType> &info) {
				 return std::string(std::get<0>(info.param).name) + "_" +
					std::get<1>(info.param).name;
			 });

}  // namespace
