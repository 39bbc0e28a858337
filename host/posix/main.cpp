// The POSIX host: no toolkit of its own. It locates data/app.so beside the executable,
// loads it and hands it the command line as UTF-8 texts.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string executableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return ".";
    std::string full(path, static_cast<std::size_t>(length));
    const auto slash = full.rfind('/');
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string library = executableDirectory() + "/data/app.so";
    void *handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "kestrin: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    using RunFunction = int (*)(int, const char *const *);
    auto run = reinterpret_cast<RunFunction>(dlsym(handle, "kestrin_app_run"));
    if (!run) {
        std::fprintf(stderr, "kestrin: %s has no entry point: %s\n", library.c_str(), dlerror());
        return 1;
    }
    // POSIX command lines are bytes; on the systems we support they are UTF-8 already.
    const int exitCode = run(argc, argv);
    // The library is not unloaded: Qt's static state is torn down with the process.
    return exitCode;
}
