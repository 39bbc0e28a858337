// Start-up of kestrin against a minimal Qt Widgets program built in the same tree: wall time
// from starting the process to its first painted frame, and the process's peak resident
// memory. Both programs run alternately in the same run and under the same platform plugin;
// the figures are medians over the runs.
//
//   FirstFrameBench [runs]      (default 9; QT_QPA_PLATFORM is offscreen without a display)
//
// The first frame counted is the first one painted after the root gate took the window. Start-up
// shows the gate (on its progress page) before it restores a stored session, so that frame
// does not include the credential store or the backend; the process is closed right after it.
// Measure an optimised build (the demo or release preset) for figures worth comparing.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Sample
{
    double firstFrameMs = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

Sample runOnce(const std::string &program, const std::vector<std::string> &extraEnvironment)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        std::perror(program.c_str());
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);

    Sample sample;
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
        if (sample.firstFrameMs == 0 && output.find("first frame") != std::string::npos)
            sample.firstFrameMs
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                      .count();
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    sample.peakKiB = usage.ru_maxrss;
    sample.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (sample.firstFrameMs == 0) {
        std::fprintf(stderr, "%s: no first frame reported (exit %d)\n", program.c_str(), sample.exitCode);
        std::exit(1);
    }
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    QTemporaryDir dataHome; // keeps the console's local log out of the user's folders
    std::vector<std::string> environment = {
        "KESTRIN_REPORT_FIRST_FRAME=1", "XDG_DATA_HOME=" + QDir(dataHome.path()).absolutePath().toStdString(),
        "XDG_CONFIG_HOME=" + QDir(dataHome.path()).absolutePath().toStdString(), // no remembered window
    };
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("platform: %s, runs: %d\n",
                platform ? platform : (std::getenv("DISPLAY") ? "xcb" : "offscreen"), runs);

    // One warm-up each, so that neither pays for a cold file cache alone.
    runOnce(KESTRIN_PROGRAM, environment);
    runOnce(MINIMAL_PROGRAM, environment);

    std::vector<double> kestrinMs, minimalMs, kestrinKiB, minimalKiB;
    for (int run = 0; run < runs; ++run) {
        const Sample kestrin = runOnce(KESTRIN_PROGRAM, environment);
        const Sample minimal = runOnce(MINIMAL_PROGRAM, environment);
        if (kestrin.exitCode != 0 || minimal.exitCode != 0) {
            std::fprintf(stderr, "exit codes: kestrin %d, minimal %d\n", kestrin.exitCode, minimal.exitCode);
            return 1;
        }
        kestrinMs.push_back(kestrin.firstFrameMs);
        minimalMs.push_back(minimal.firstFrameMs);
        kestrinKiB.push_back(static_cast<double>(kestrin.peakKiB));
        minimalKiB.push_back(static_cast<double>(minimal.peakKiB));
    }

    const double timeRatio = median(kestrinMs) / median(minimalMs);
    const double memoryRatio = median(kestrinKiB) / median(minimalKiB);
    std::printf("%-22s %12s %12s %8s %6s\n", "", "kestrin", "minimal", "ratio", "goal");
    std::printf("%-22s %10.1f ms %9.1f ms %7.2fx %5.1fx %s\n", "time to first frame", median(kestrinMs),
                median(minimalMs), timeRatio, 1.3, timeRatio <= 1.3 ? "met" : "MISSED");
    std::printf("%-22s %9.1f MiB %8.1f MiB %7.2fx %5.1fx %s\n", "peak resident memory",
                median(kestrinKiB) / 1024, median(minimalKiB) / 1024, memoryRatio, 1.3,
                memoryRatio <= 1.3 ? "met" : "MISSED");
    return 0;
}
