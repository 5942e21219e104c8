/*
 * Runs the real program as a child process and collects its exit status, standard output and
 * standard error for the tests. A run gets its own scratch directory for the streams, which goes
 * away when the results have been read into strings. The terminal variant builds on the plain one:
 * it passes a pseudo-terminal's path as standard output and gathers what arrives there in a
 * thread.
 */
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace teleslice::testing {

namespace {

std::filesystem::path MakeUniqueDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "teleslice-cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the string returned below is the
    // real path.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a scratch directory";
    return pattern;
}

}  // namespace

ScratchDirectory::ScratchDirectory() : path_(MakeUniqueDirectory()) {}

ScratchDirectory::~ScratchDirectory() {
    // With an error code remove_all reports a failed removal without throwing; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
    // The system lists entries in no particular order; sorting lets tests compare them with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that is empty or cannot be opened gives an empty string either way.
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ComposeIn(const ScratchDirectory& dir, const std::string& text, const std::string& stem) {
    WriteFile(dir / (stem + ".txt"), text);
    const auto composed = RunTeleslice({"compose", dir / (stem + ".txt"), "-o", dir / (stem + ".t42")});
    EXPECT_EQ(composed.status, 0) << composed.err;
    return dir / (stem + ".t42");
}

// With throughPipe the input must be set, since it is read without a check. Without any input the
// program reads /dev/null and meets the end at once.
ProgramResult RunTeleslice(const std::vector<std::string>& args, const std::optional<std::string>& input,
                           bool throughPipe, const std::optional<std::string>& stdoutPath) {
    // Files for the output streams: nothing can fill up and block.
    ScratchDirectory io;
    const std::string in = input && !throughPipe ? io / "stdin" : "/dev/null";
    if (input && !throughPipe) WriteFile(in, *input);
    int pipeFds[2] = {-1, -1};
    if (throughPipe && ::pipe(pipeFds) != 0) ADD_FAILURE() << "no pipe";
    const std::string out = stdoutPath ? *stdoutPath : io / "stdout";
    const std::string err = io / "stderr";

    std::vector<std::string> argv = {TELESLICE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers are taken once argv is complete, because adding a string could move the others
    // and leave them dangling.
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int inFd = ::open(in.c_str(), O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 127 is what a shell gives for a command it cannot run.
        if (inFd < 0 || outFd < 0 || errFd < 0) ::_exit(127);
        ::dup2(throughPipe ? pipeFds[0] : inFd, STDIN_FILENO);
        // If the child kept its copy of the writing end, its standard input would never come to an
        // end.
        if (throughPipe) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    if (throughPipe) {
        ::close(pipeFds[0]);
        // The program may stop reading early; a write to a closed pipe must not kill the test.
        ::signal(SIGPIPE, SIG_IGN);
        const std::string& bytes = *input;
        // A write may take fewer bytes than offered, so the next one goes on from where it
        // stopped.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(pipeFds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(pipeFds[1]);
    }
    ProgramResult result;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << TELESLICE_PROGRAM;
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Output sent to a path of the caller's is left for the caller to read.
    if (!stdoutPath) result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

ProgramResult RunTelesliceOnTerminal(const std::vector<std::string>& args) {
    int master = -1;
    int slave = -1;
    // Raw mode keeps the terminal from turning each newline into a carriage return and a newline.
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    // Read as it is written, so that the program never waits on a full
    // terminal; the read ends once no one holds the terminal open.
    std::string out;
    std::thread reader([master, &out] {
        char buffer[4096];
        // Once the other side is closed, Linux makes this read fail rather than return 0; the
        // condition ends the loop for both.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    });
    ProgramResult result = RunTeleslice(args, std::nullopt, false, std::string(::ttyname(slave)));
    ::close(slave);
    // The slave has to be closed before this join, or the read would go on waiting. The join in
    // turn comes before out is used, as the thread writes to it until then.
    reader.join();
    ::close(master);
    result.out = out;
    return result;
}

std::string SampleCapturePath() { return std::string(TELESLICE_SAMPLE_DIR) + "/sample.vbi"; }
std::string SamplePacketsPath() { return std::string(TELESLICE_SAMPLE_DIR) + "/pages.t42"; }
std::string SourcePath(const std::string& relative) { return std::string(TELESLICE_SOURCE_DIR) + "/" + relative; }

}  // namespace teleslice::testing
