// bdquery when its standard output cannot take the lines: a full device or
// a closed descriptor is a failure (one stderr line, status 1, never a
// quiet 0), while a reader that stops early ends the tool quietly, with
// status 0 and no signal, as it does any filter.

#include "harness.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// The first matching rule answers.
const std::string fixture =
	"hci1 Connections * records 20000\n"
	"hci2 Connections * error org.bluez.Error.Failed \"Not ready\"\n"
	"* Connections * records 3\n"
	"* RemoteName * reply s \"Headset\"\n";

enum class Sink { full, closed };

struct Case {
	const char *label;
	std::vector<std::string> args;
	Sink sink;
	std::string err;
	int status;
};

const std::string full = "bdquery: write error on standard output: No space left on device\n";
const std::string closed = "bdquery: write error on standard output: Bad file descriptor\n";

const std::vector<Case> cases = {
	{ "con_to_full", { "con" }, Sink::full, full, 1 },
	{ "many_records_to_full", { "-i", "hci1", "con" }, Sink::full, full, 1 },
	{ "name_to_full", { "name", "00:11:22:33:44:55" }, Sink::full, full, 1 },
	{ "error_line_to_full", { "-i", "hci2", "con" }, Sink::full, full, 1 },
	{ "usage_to_full", { "-h" }, Sink::full, full, 1 },
	{ "nothing_written_to_full", { "foo" }, Sink::full, "", 0 },
	{ "con_closed", { "con" }, Sink::closed, closed, 1 },
	{ "many_records_closed", { "-i", "hci1", "con" }, Sink::closed, closed, 1 },
	{ "name_closed", { "name", "00:11:22:33:44:55" }, Sink::closed, closed, 1 },
	{ "usage_closed", { "-h" }, Sink::closed, closed, 1 },
	{ "nothing_written_closed", { "foo" }, Sink::closed, "", 0 },
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class LostOutput : public BusTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LostOutput, ReportedOnceWithStatus1)
{
	const Case &c = GetParam();
	bus.start_daemon(fixture);
	RunOptions options;
	if (c.sink == Sink::full)
		options.stdout_path = "/dev/full";
	else
		options.close_stdout = true;
	options.timeout_ms = 120000;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.signal, 0);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.err, c.err);
	// The call itself went out and was answered as usual: no output
	// went into the bus connection instead.
	bool command = c.args.back() == "con" || c.args[0] == "name";
	EXPECT_EQ(bus.calls().size(), command ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Output, LostOutput, testing::ValuesIn(cases),
			 [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// ---- A reader that goes away early ----

struct PipeCase {
	const char *label;
	std::vector<std::string> args;
	std::string reader;  // the command on the reading end
	std::string out;     // what the reader passed on
};

const std::vector<PipeCase> pipe_cases = {
	{ "head_of_many_records", { "-i", "hci1", "con" }, "head -n 1", "Using device: hci1\n" },
	{ "reader_reads_nothing", { "-i", "hci1", "con" }, "true", "" },
	{ "name_to_reader_reading_nothing", { "name", "00:11:22:33:44:55" }, "true", "" },
	{ "usage_to_reader_reading_nothing", { "-h" }, "true", "" },
};

void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.label; }

class ClosedPipe : public BusTest, public ::testing::WithParamInterface<PipeCase> {};

TEST_P(ClosedPipe, EndsQuietly)
{
	const PipeCase &c = GetParam();
	bus.start_daemon(fixture);
	// bash runs the tool (under the suite's wrapper) into the reader and
	// keeps the tool's own exit status: 128 + N when signal N ended it.
	std::string status_file = bus.dir() + "/status";
	RunOptions options;
	options.wrapper = { "bash", "-c",
			    "\"$0\" \"$@\" | " + c.reader + "; echo ${PIPESTATUS[0]} >" + status_file };
	for (const std::string &w : tool_wrapper())
		options.wrapper.push_back(w);
	options.timeout_ms = 120000;
	RunResult r = bus.bdquery(c.args, options);
	SCOPED_TRACE(testing::Message() << r);

	std::ifstream in(status_file);
	int tool_status = -1;
	ASSERT_TRUE(in >> tool_status) << "bash did not report the tool's status";
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(tool_status, 0) << "above 128: ended by signal " << tool_status - 128;
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Output, ClosedPipe, testing::ValuesIn(pipe_cases),
			 [](const testing::TestParamInfo<PipeCase> &info) { return std::string(info.param.label); });

}  // namespace
